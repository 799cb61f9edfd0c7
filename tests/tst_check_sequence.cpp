// The whole check sequence through the real runner, against the project's fake `adb` on PATH.
// Every case compares the complete list of checks.
#include "kestrune/preflight/check_sequence.h"
#include "kestrune/adb_locator.h"
#include "kestrune/app_root.h"
#include "kestrune/preflight/adb_parsers.h"
#include "kestrune/preflight/command_runner.h"
#include "kestrune/preflight/host_checks.h"

#include "fake_adb_scenario.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kestrune::preflight;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(kestrune::preflight::CheckList)
Q_DECLARE_METATYPE(kestrune::preflight::CommandTimeouts)

namespace {

const QString HEAD = u"List of devices attached\n"_s;
const QString NO_EMULATOR = u"No emulator is connected. Start an LDPlayer instance with local ADB enabled."_s;
const QString UNAUTHORIZED =
    u"ADB found an emulator but it is unauthorized or offline. Start LDPlayer, enable local ADB, and accept any authorization prompt."_s;
const QString NO_GAME = u"Game package not detected; install the game in this LDPlayer instance"_s;
const QString GAME = u"Doomsday: Last Survivors detected"_s;
const QString NO_CAPTURE = u"Could not capture a valid emulator screenshot"_s;
const QString ORIENTATION =
    u"Emulator setup and game installation were detected, but screen orientation needs confirmation. Open the game and rerun the check."_s;
const QString NONE_PASSED = u"No connected emulator passed all required checks"_s;

QByteArray png(quint32 width, quint32 height)
{
    QByteArray data = PNG_SIGNATURE + QByteArray("\0\0\0\x0dIHDR", 8);
    for (const quint32 value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            data += char((value >> shift) & 0xff);
    return data + QByteArray("\x08\x06\x00\x00\x00", 5) + QByteArray(4096, '\x11');
}

// What one emulator answers; the defaults pass every check.
struct Emulator {
    QString serial;
    QByteArray size = "Physical size: 960x540\n";
    QByteArray density = "Physical density: 160\n";
    QByteArray packagePath = "package:/data/app/~~x==/com.igg.android.doomsdaylastsurvivors-1/base.apk\n";
    int packageExit = 0;
    QByteArray capture = png(960, 540);
    int captureExit = 0;
    int sizeSleepMs = 0;
    int densitySleepMs = 0;
    int packageSleepMs = 0;
    int captureSleepMs = 0;
    QString lastToStart; // "size" or "density": after that query no command of the scan can start
};

void add(FakeAdbScenario &adb, const Emulator &emulator)
{
    const QStringList device{u"-s"_s, emulator.serial};
    const QStringList size = device + QStringList{u"shell"_s, u"wm"_s, u"size"_s};
    const QStringList density = device + QStringList{u"shell"_s, u"wm"_s, u"density"_s};
    adb.answer(size, emulator.size, 0, {}, emulator.sizeSleepMs);
    adb.answer(density, emulator.density, 0, {}, emulator.densitySleepMs);
    adb.answer(device + QStringList{u"shell"_s, u"pm"_s, u"path"_s, GAME_PACKAGE}, emulator.packagePath, emulator.packageExit,
               {}, emulator.packageSleepMs);
    adb.answer(device + QStringList{u"exec-out"_s, u"screencap"_s, u"-p"_s}, emulator.capture, emulator.captureExit, {},
               emulator.captureSleepMs);
    if (emulator.lastToStart == u"size")
        adb.retireAfter(size);
    else if (emulator.lastToStart == u"density")
        adb.retireAfter(density);
}

void listing(FakeAdbScenario &adb, const QList<Emulator> &emulators, const QString &extraLines = {})
{
    QString text = HEAD;
    for (const Emulator &emulator : emulators) {
        text += emulator.serial + u"\tdevice\n"_s;
        add(adb, emulator);
    }
    adb.answer({u"devices"_s}, (text + extraLines).toUtf8());
}

CheckList with_host(const CheckList &rest)
{
    return host_checks() + rest;
}

const Check CLIENT_FOUND{PASS, u"ADB client"_s, u"Found"_s};

Check connected(int count)
{
    return {PASS, u"Connected emulators"_s, QString::number(count)};
}

CheckList passing(int index, const QString &capture = u"960x540 PNG captured"_s)
{
    const QString label = u"Emulator %1"_s.arg(index);
    return {{PASS, label + u" profile"_s, u"960x540 at 160 DPI"_s},
            {PASS, label + u" game installation"_s, GAME},
            {PASS, label + u" screen capture"_s, capture}};
}

Check verdict_pass(int count)
{
    return {PASS, u"Compatibility result"_s, u"%1 emulator instance(s) passed the preflight checks"_s.arg(count)};
}

// For the cases where nothing should time out: the answers take milliseconds, but starting the
// fake client can take seconds on a loaded machine, under Wine most of all.
const CommandTimeouts AMPLE{60, 60, 60};

// A scan's surroundings without any adb client: PATH, the application root and the working
// directory are empty folders of its own (LOCALAPPDATA is left to the scenario, which unsets
// it). PATH and the working directory are put back by the scenario and cleanup().
class NoClientAround {
public:
    NoClientAround() : m_root(m_rootDir.path())
    {
        qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(m_pathDir.path())));
        QDir::setCurrent(m_work.path());
    }
    QString workPath(const QString &name) const { return m_work.filePath(name); }

    // A client in a fixed install place on drive C: of this machine, the one place a test cannot
    // empty; empty when there is none (always on other systems, where those names are relative).
    static QString fixedPlaceInUse()
    {
        for (const QString &candidate : kestrune::adb_locator::adb_candidates())
            if (candidate.startsWith(u"C:\\"_s, Qt::CaseInsensitive) && QDir::isAbsolutePath(candidate)
                && kestrune::adb_locator::is_regular_file(candidate))
                return candidate;
        return {};
    }

private:
    QTemporaryDir m_pathDir;
    QTemporaryDir m_rootDir;
    QTemporaryDir m_work;
    kestrune::ApplicationRootOverride m_root;
};

// Every command the runner is asked to run while it lives, as "SECONDS s: PROGRAM ARGUMENTS".
class CommandLog {
public:
    CommandLog()
    {
        m_previous = set_command_observer([this](const QStringList &command, int timeout) {
            m_lines << QString::number(timeout) + u" s: "_s + command.join(u' ');
        });
    }
    ~CommandLog() { set_command_observer(m_previous); }
    const QStringList &lines() const { return m_lines; }

private:
    CommandObserver m_previous;
    QStringList m_lines;
};

} // namespace

class TestCheckSequence : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void adb_stage_outcomes_data();
    void adb_stage_outcomes();
    void no_client_anywhere();
    void bare_adb_in_working_directory_is_found_but_not_run();
    void listing_time_out();
    void time_out_of_each_command_data();
    void time_out_of_each_command();
    void emulator_outcomes_data();
    void emulator_outcomes();
    void emulator_errors_data();
    void emulator_errors();
    void size_time_out_skips_the_rest_of_that_emulator();
    void time_out_message_keeps_the_serial_data();
    void time_out_message_keeps_the_serial();
    void several_emulators_in_order();
    void odd_serial_is_one_argument();

private:
    QString m_cwd;
};

void TestCheckSequence::initTestCase()
{
    m_cwd = QDir::currentPath();
}

void TestCheckSequence::cleanup()
{
    QDir::setCurrent(m_cwd);
}

void TestCheckSequence::adb_stage_outcomes_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<CheckList>("expected");

    QTest::newRow("status 1, message trimmed")
        << QByteArray() << 1 << QByteArray(" \t error: cannot connect to daemon\r\n")
        << CheckList{CLIENT_FOUND, {FAIL, u"ADB response"_s, u"error: cannot connect to daemon"_s}};
    QTest::newRow("status 1, white space only")
        << QByteArray("List of devices attached\nemu\tdevice\n") << 1 << QByteArray(" \r\n\u3000\xe3\x80\x80")
        << CheckList{CLIENT_FOUND, {FAIL, u"ADB response"_s, u"ADB command failed"_s}};
    QTest::newRow("status 1, invalid UTF-8 replaced")
        << QByteArray() << 1 << QByteArray("bad \xff byte\n")
        << CheckList{CLIENT_FOUND, {FAIL, u"ADB response"_s, u"bad \ufffd byte"_s}};
    QTest::newRow("heading only") << HEAD.toUtf8() << 0 << QByteArray()
                                  << CheckList{CLIENT_FOUND, {FAIL, u"Connected emulator"_s, NO_EMULATOR}};
    QTest::newRow("only unauthorized") << (HEAD + u"emu\tunauthorized\n"_s).toUtf8() << 0 << QByteArray()
                                       << CheckList{CLIENT_FOUND, {FAIL, u"Connected emulator"_s, UNAUTHORIZED}};
    QTest::newRow("only offline") << (HEAD + u"emu\toffline\n"_s).toUtf8() << 0 << QByteArray()
                                  << CheckList{CLIENT_FOUND, {FAIL, u"Connected emulator"_s, UNAUTHORIZED}};
    QTest::newRow("other states only") << (HEAD + u"emu\tbootloader\nx\trecovery\n"_s).toUtf8() << 0 << QByteArray()
                                       << CheckList{CLIENT_FOUND, {FAIL, u"Connected emulator"_s, NO_EMULATOR}};
}

void TestCheckSequence::adb_stage_outcomes()
{
    QFETCH(QByteArray, out);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, err);
    QFETCH(CheckList, expected);
    FakeAdbScenario adb;
    adb.answer({u"devices"_s}, out, exitCode, err);
    QCOMPARE(run_checks(AMPLE), with_host(expected));
    QCOMPARE(adb.calls(), (QList<QStringList>{{u"devices"_s}}));
}

void TestCheckSequence::no_client_anywhere()
{
    FakeAdbScenario adb;
    NoClientAround around;
    if (const QString used = NoClientAround::fixedPlaceInUse(); !used.isEmpty())
        QSKIP(qPrintable(u"this machine has a client at "_s + used));
    QVERIFY(QDir().mkdir(u"adb"_s)); // a directory named adb does not count
    const CheckList checks = run_checks(AMPLE);
    QCOMPARE(checks, with_host({{FAIL, u"ADB client"_s,
                                 u"Not found. Install LDPlayer or Android platform-tools, then run this check again."_s}}));
    QCOMPARE(checks.size(), 3);
}

void TestCheckSequence::bare_adb_in_working_directory_is_found_but_not_run()
{
    // Found by the file test against the working directory, then run by a PATH search, which
    // does not find it: the client exists but cannot be started.
    FakeAdbScenario adb;
    NoClientAround around;
    if (const QString used = NoClientAround::fixedPlaceInUse(); !used.isEmpty())
        QSKIP(qPrintable(u"this machine has a client at "_s + used));
    QVERIFY(QFile::copy(adb.adbPath(), around.workPath(u"adb"_s)));
    const CheckList checks = run_checks(AMPLE);
    QCOMPARE(checks.size(), 4);
    QCOMPARE(checks[2], CLIENT_FOUND);
    QCOMPARE(checks[3].status, FAIL);
    QCOMPARE(checks[3].name, u"ADB response"_s);
    QVERIFY2(checks[3].detail.startsWith(u"Could not start adb"_s), qPrintable(checks[3].detail));
    QCOMPARE(adb.calls(), QList<QStringList>{});
}

void TestCheckSequence::listing_time_out()
{
    FakeAdbScenario adb;
    adb.answer({u"devices"_s}, HEAD.toUtf8(), 0, {}, 20000);
    const CheckList checks = run_checks({1, 10, 10});
    QCOMPARE(checks, with_host({CLIENT_FOUND, {FAIL, u"ADB response"_s, u"The command \"adb devices\" timed out after 1 second"_s}}));
}

void TestCheckSequence::time_out_of_each_command_data()
{
    QTest::addColumn<bool>("defaults");
    QTest::addColumn<CommandTimeouts>("timeouts");
    QTest::addColumn<QList<int>>("expected"); // listing, query, capture

    QTest::newRow("the scan's defaults") << true << CommandTimeouts{} << QList<int>{15, 15, 20};
    QTest::newRow("each kind to its own commands") << false << CommandTimeouts{11, 12, 13} << QList<int>{11, 12, 13};
}

void TestCheckSequence::time_out_of_each_command()
{
    // Instant answers: the time-outs are read from the runner's calls, never waited for.
    QFETCH(bool, defaults);
    QFETCH(CommandTimeouts, timeouts);
    QFETCH(QList<int>, expected);
    FakeAdbScenario adb;
    listing(adb, {Emulator{u"emu"_s}});
    CommandLog log;
    const CheckList checks = defaults ? run_checks() : run_checks(timeouts);
    QCOMPARE(checks.last(), verdict_pass(1));
    const QString device = adb.adbPath() + u" -s emu "_s;
    const auto line = [](int seconds, const QString &command) { return QString::number(seconds) + u" s: "_s + command; };
    QCOMPARE(log.lines(), (QStringList{line(expected[0], adb.adbPath() + u" devices"_s),
                                       line(expected[1], device + u"shell wm size"_s),
                                       line(expected[1], device + u"shell wm density"_s),
                                       line(expected[1], device + u"shell pm path "_s + GAME_PACKAGE),
                                       line(expected[2], device + u"exec-out screencap -p"_s)}));
}

void TestCheckSequence::emulator_outcomes_data()
{
    QTest::addColumn<Emulator>("emulator");
    QTest::addColumn<CheckList>("expected");

    const Check profileOk{PASS, u"Emulator 1 profile"_s, u"960x540 at 160 DPI"_s};
    const Check gameOk{PASS, u"Emulator 1 game installation"_s, GAME};
    const Check gameMissing{FAIL, u"Emulator 1 game installation"_s, NO_GAME};
    const Check captureOk{PASS, u"Emulator 1 screen capture"_s, u"960x540 PNG captured"_s};
    const Check captureMissing{FAIL, u"Emulator 1 screen capture"_s, NO_CAPTURE};
    const Check none{FAIL, u"Compatibility result"_s, NONE_PASSED};
    const auto profileFail = [](const QString &detail) { return Check{FAIL, u"Emulator 1 profile"_s, detail}; };
    const auto serial = u"emulator-5554"_s;

    Emulator e{serial};
    QTest::newRow("all passing") << e << CheckList{profileOk, gameOk, captureOk, verdict_pass(1)};

    e = Emulator{serial};
    e.capture = png(540, 960);
    QTest::newRow("capture in the other orientation")
        << e << CheckList{profileOk, gameOk,
                          {WARNING, u"Emulator 1 screen capture"_s,
                           u"Captured 540x960; open the game in LDPlayer and rerun to confirm its active orientation"_s},
                          {WARNING, u"Compatibility result"_s, ORIENTATION}};

    e = Emulator{serial};
    e.size = "Physical size: 540x960\n";
    e.capture = png(540, 960);
    QTest::newRow("swapped size counts nowhere")
        << e << CheckList{profileFail(u"540x960 at 160 DPI"_s), gameOk,
                          {WARNING, u"Emulator 1 screen capture"_s,
                           u"Captured 540x960; open the game in LDPlayer and rerun to confirm its active orientation"_s},
                          none};

    e = Emulator{serial};
    e.size = "Physical size: 1920x1080\r\nOverride size: 960x540\r\n";
    e.density = "Physical density: 480\r\nOverride density: 160\r\n";
    QTest::newRow("override lines win") << e << CheckList{profileOk, gameOk, captureOk, verdict_pass(1)};

    e = Emulator{serial};
    e.size = "Physical size: 1280x720\n";
    e.density = "Physical density: 240\n";
    QTest::newRow("values read, not expected") << e << CheckList{profileFail(u"1280x720 at 240 DPI"_s), gameOk, captureOk, none};

    e = Emulator{serial};
    e.density = "Physical density: 0\n";
    QTest::newRow("zero density is a value") << e << CheckList{profileFail(u"960x540 at 0 DPI"_s), gameOk, captureOk, none};

    e = Emulator{serial};
    e.density = "error: closed\n";
    QTest::newRow("no density") << e << CheckList{profileFail(u"Could not read resolution or density"_s), gameOk, captureOk, none};

    e = Emulator{serial};
    e.size = "";
    QTest::newRow("no size") << e << CheckList{profileFail(u"Could not read resolution or density"_s), gameOk, captureOk, none};

    e = Emulator{serial};
    e.size = "Physical size: 000000000000000000000000960x540\n";
    e.density = "Physical density: 18446744073709551776\n";
    QTest::newRow("huge values shown in full, never equal")
        << e << CheckList{profileFail(u"960x540 at 18446744073709551776 DPI"_s), gameOk, captureOk, none};

    e = Emulator{serial};
    e.packagePath = "";
    QTest::newRow("pm path without package:") << e << CheckList{profileOk, gameMissing, captureOk, none};

    e = Emulator{serial};
    e.packageExit = 1;
    QTest::newRow("pm path fails though it printed package:") << e << CheckList{profileOk, gameMissing, captureOk, none};

    e = Emulator{serial};
    e.capture = png(1280, 720);
    QTest::newRow("capture of another size")
        << e << CheckList{profileOk, gameOk, {FAIL, u"Emulator 1 screen capture"_s, u"Captured 1280x720; expected 960x540"_s}, none};

    e = Emulator{serial};
    e.capture = png(0, 0);
    QTest::newRow("capture of 0x0")
        << e << CheckList{profileOk, gameOk, {FAIL, u"Emulator 1 screen capture"_s, u"Captured 0x0; expected 960x540"_s}, none};

    e = Emulator{serial};
    e.capture = "error: no screen\n";
    QTest::newRow("capture not a PNG") << e << CheckList{profileOk, gameOk, captureMissing, none};

    e = Emulator{serial};
    e.captureExit = 1;
    QTest::newRow("capture exits non-zero") << e << CheckList{profileOk, gameOk, captureMissing, none};
}

void TestCheckSequence::emulator_outcomes()
{
    QFETCH(Emulator, emulator);
    QFETCH(CheckList, expected);
    FakeAdbScenario adb;
    listing(adb, {emulator}, u"emulator-5556\toffline\n"_s);
    QCOMPARE(run_checks(AMPLE), with_host(CheckList{CLIENT_FOUND, connected(1)} + expected));
    const QStringList device{u"-s"_s, emulator.serial};
    QCOMPARE(adb.calls(), (QList<QStringList>{{u"devices"_s},
                                              device + QStringList{u"shell"_s, u"wm"_s, u"size"_s},
                                              device + QStringList{u"shell"_s, u"wm"_s, u"density"_s},
                                              device + QStringList{u"shell"_s, u"pm"_s, u"path"_s, GAME_PACKAGE},
                                              device + QStringList{u"exec-out"_s, u"screencap"_s, u"-p"_s}}));
}

void TestCheckSequence::emulator_errors_data()
{
    QTest::addColumn<Emulator>("emulator");
    QTest::addColumn<CheckList>("expected"); // START_ERROR: the runner's message for the client that cannot start
    QTest::addColumn<int>("calls");          // how many of devices, size, density, pm path, capture ran

    const Check profileOk{PASS, u"Emulator 1 profile"_s, u"960x540 at 160 DPI"_s};
    const Check gameOk{PASS, u"Emulator 1 game installation"_s, GAME};
    const Check gameMissing{FAIL, u"Emulator 1 game installation"_s, NO_GAME};
    const Check captureOk{PASS, u"Emulator 1 screen capture"_s, u"960x540 PNG captured"_s};
    const Check captureMissing{FAIL, u"Emulator 1 screen capture"_s, NO_CAPTURE};
    const Check none{FAIL, u"Compatibility result"_s, NONE_PASSED};
    const auto profileFail = [](const QString &detail) { return Check{FAIL, u"Emulator 1 profile"_s, detail}; };
    const auto serial = u"emulator-5554"_s;
    const int slow = 20000; // well past the one-second time-outs of this table

    Emulator e{serial};
    e.densitySleepMs = slow;
    QTest::newRow("density times out after a good size")
        << e
        << CheckList{profileFail(u"The command \"adb -s emulator-5554 shell wm density\" timed out after 1 second"_s), none}
        << 3;

    e = Emulator{serial};
    e.lastToStart = u"size"_s;
    QTest::newRow("density cannot start after a good size") << e << CheckList{profileFail(u"START_ERROR"_s), none} << 2;

    e = Emulator{serial};
    e.packageSleepMs = slow;
    QTest::newRow("game query times out") << e << CheckList{profileOk, gameMissing, captureOk, none} << 5;

    e = Emulator{serial};
    e.lastToStart = u"density"_s;
    QTest::newRow("game query cannot start") << e << CheckList{profileOk, gameMissing, captureMissing, none} << 3;

    e = Emulator{serial};
    e.captureSleepMs = slow;
    QTest::newRow("capture times out") << e << CheckList{profileOk, gameOk, captureMissing, none} << 5;

    e = Emulator{serial};
    e.capture = "WARNING: linker: unused DT entry\n" + png(960, 540);
    QTest::newRow("text before the PNG signature") << e << CheckList{profileOk, gameOk, captureMissing, none} << 5;

    e = Emulator{serial};
    e.capture = png(960, 540).replace("\n", "\r\n");
    QTest::newRow("PNG with line ends rewritten") << e << CheckList{profileOk, gameOk, captureMissing, none} << 5;
}

void TestCheckSequence::emulator_errors()
{
    QFETCH(Emulator, emulator);
    QFETCH(CheckList, expected);
    QFETCH(int, calls);
    FakeAdbScenario adb;
    listing(adb, {emulator});
    const CheckList checks = run_checks({10, 1, 1});

    // The detail of a start error is the runner's own message for that client, as it is now.
    for (Check &check : expected) {
        if (check.detail != u"START_ERROR")
            continue;
        try {
            _run({adb.adbPath(), u"devices"_s});
            QFAIL("the client still starts");
        } catch (const CommandStartError &error) {
            check.detail = QString::fromUtf8(error.what());
        }
        QVERIFY2(check.detail.startsWith(u"Could not start "_s + adb.adbPath() + u": "_s), qPrintable(check.detail));
    }
    QCOMPARE(checks, with_host(CheckList{CLIENT_FOUND, connected(1)} + expected));
    const QStringList device{u"-s"_s, emulator.serial};
    const QList<QStringList> all{{u"devices"_s},
                                 device + QStringList{u"shell"_s, u"wm"_s, u"size"_s},
                                 device + QStringList{u"shell"_s, u"wm"_s, u"density"_s},
                                 device + QStringList{u"shell"_s, u"pm"_s, u"path"_s, GAME_PACKAGE},
                                 device + QStringList{u"exec-out"_s, u"screencap"_s, u"-p"_s}};
    QCOMPARE(adb.calls(), all.mid(0, calls));
}

void TestCheckSequence::size_time_out_skips_the_rest_of_that_emulator()
{
    FakeAdbScenario adb;
    Emulator slow{u"slow"_s};
    slow.sizeSleepMs = 20000;
    listing(adb, {slow, Emulator{u"fine"_s}});
    const CheckList checks = run_checks({10, 1, 10});
    QCOMPARE(checks, with_host(CheckList{CLIENT_FOUND, connected(2),
                                         {FAIL, u"Emulator 1 profile"_s,
                                          u"The command \"adb -s slow shell wm size\" timed out after 1 second"_s}}
                               + passing(2) + CheckList{verdict_pass(1)}));
    QCOMPARE(adb.calls().size(), 1 + 1 + 4);
    QCOMPARE(adb.calls()[2].at(1), u"fine"_s);
}

void TestCheckSequence::time_out_message_keeps_the_serial_data()
{
    QTest::addColumn<QString>("serial");
    // Placeholders that a message template also holds must reach the report as they are.
    QTest::newRow("%1 inside") << u"emu%1x"_s;
    QTest::newRow("%3 and %2 inside") << u"%3emu%2"_s;
}

void TestCheckSequence::time_out_message_keeps_the_serial()
{
    QFETCH(QString, serial);
    FakeAdbScenario adb;
    Emulator slow{serial};
    slow.sizeSleepMs = 20000;
    listing(adb, {slow});
    const CheckList checks = run_checks({10, 1, 10});
    QCOMPARE(checks.value(host_checks().size() + 2),
             (Check{FAIL, u"Emulator 1 profile"_s,
                    u"The command \"adb -s "_s + serial + u" shell wm size\" timed out after 1 second"_s}));
}

void TestCheckSequence::several_emulators_in_order()
{
    FakeAdbScenario adb;
    Emulator rotated{u"b"_s};
    rotated.capture = png(540, 960);
    Emulator noGame{u"c"_s};
    noGame.packagePath = "Error: package not found\n";
    listing(adb, {Emulator{u"a"_s}, rotated, noGame, Emulator{u"d"_s}});
    CheckList expected{CLIENT_FOUND, connected(4)};
    expected += passing(1);
    expected += {{PASS, u"Emulator 2 profile"_s, u"960x540 at 160 DPI"_s},
                 {PASS, u"Emulator 2 game installation"_s, GAME},
                 {WARNING, u"Emulator 2 screen capture"_s,
                  u"Captured 540x960; open the game in LDPlayer and rerun to confirm its active orientation"_s},
                 {PASS, u"Emulator 3 profile"_s, u"960x540 at 160 DPI"_s},
                 {FAIL, u"Emulator 3 game installation"_s, NO_GAME},
                 {PASS, u"Emulator 3 screen capture"_s, u"960x540 PNG captured"_s}};
    expected += passing(4);
    expected += verdict_pass(2); // a pass wins over a rotated capture
    QCOMPARE(run_checks(AMPLE), with_host(expected));
}

void TestCheckSequence::odd_serial_is_one_argument()
{
    FakeAdbScenario adb;
    // Blanks cannot stand in a listed serial (fields split at white space); the rest is what
    // a hostile device name could hold.
    const QString listed = u"127.0.0.1:5555;$(rm${IFS}-rf${IFS}x)\"q\"'\u00e9|&"_s;
    listing(adb, {Emulator{listed}});
    QCOMPARE(run_checks(AMPLE), with_host(CheckList{CLIENT_FOUND, connected(1)} + passing(1) + CheckList{verdict_pass(1)}));
    QCOMPARE(adb.calls()[1], (QStringList{u"-s"_s, listed, u"shell"_s, u"wm"_s, u"size"_s}));
}

QTEST_GUILESS_MAIN(TestCheckSequence)
#include "tst_check_sequence.moc"
