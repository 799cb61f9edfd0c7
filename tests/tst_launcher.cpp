// The one-file launcher's portable part: the only names it takes for its own, the marker and the
// leftover decision, the host decision with its messages, what it tells a person when it cannot
// start the program, joined paths, and the payload (pack.py's output read back, names Windows
// takes as one refused, and damaged payloads refused).
#include "launcher_core.h"
#include "launcher_messages.h"
#include "payload.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace kestrune::launcher;

// Checks the launcher's decisions as plain functions: names, markers, host facts and Windows error
// codes go in as values, and a decision or a text comes out, so no Windows is needed. The payload
// tests write bytes with write_payload or pack.py, read them back through one shared helper, and
// compare the files or the first error. Damaged payloads are made by patching single fields of a
// valid one, at offsets that follow the format's layout. The registration below lets std::string
// serve as a column type in the test tables.
Q_DECLARE_METATYPE(std::string)

namespace {

// Its 30 characters enter the field offsets worked out below, and it is the only program name the
// payloads and valid markers here carry.
const std::string PROGRAM = "VelquistCompatibilityCheck.exe";

// The files of a payload as unpacking gives them, or the first error.
std::vector<PayloadFile> unpacked(const std::string &bytes, QString *error = nullptr)
{
    // Reading happens in two stages: read_payload checks the structure and lists the entries, then
    // unpack_entry decodes one entry and reports its own problem. A fault in the data itself can
    // therefore appear only in the second stage.
    const Payload payload = read_payload(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    std::vector<PayloadFile> files;
    if (!payload.error.empty()) {
        if (error)
            *error = QString::fromStdString(payload.error);
        return files;
    }
    for (const PayloadEntry &entry : payload.entries) {
        std::string data;
        // The decoded bytes arrive in pieces and are gathered here, so data is complete only once
        // unpack_entry has returned without a problem.
        const std::string problem = unpack_entry(entry, [&](const std::uint8_t *piece, std::size_t size) {
            data.append(reinterpret_cast<const char *>(piece), size);
            return true;
        });
        if (!problem.empty()) {
            if (error)
                *error = QString::fromStdString(problem);
            // Files already decoded are dropped, so a caller sees either the whole payload or
            // nothing. An empty result alone does not prove a failure; the error text does.
            return {};
        }
        files.push_back({entry.path, data});
    }
    return files;
}

// Four different cases: a short program, an empty file, a long run of one byte under a name with a
// space, an apostrophe and a non-ASCII letter, and noise that hardly compresses. The order given
// is not the sorted one, as "LICENSES" comes before "Velquist" by bytes.
std::vector<PayloadFile> sample_files()
{
    std::string noise(200000, '\0');
    // A fixed seed and unsigned arithmetic that wraps at 2^32 give the same noise on each call.
    // The tests depend on that, since they call this function again to get the expected bytes.
    std::uint32_t state = 12345;
    for (char &c : noise) {
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        c = char(state >> 24);
    }
    return {{PROGRAM, "MZ program"},
            {"LICENSES/empty.txt", ""},
            {"kestrune/assets/Jörg O'Brien.svg", std::string(100000, 'a')},
            {"plugins/platforms/qwindows.dll", noise}};
}

// Offset of the first entry's size field in a payload written for sample-like files.
std::size_t first_size_offset(const std::string &firstPath)
{
    // The sum passes the magic, the 4-byte entry count, and two names with 2 bytes before each.
    // With PROGRAM as the first path this is 8 + 4 + 2 + 30 + 2 + 30 = 76.
    return PAYLOAD_MAGIC.size() + 4 + 2 + PROGRAM.size() + 2 + firstPath.size();
}

// Overwrites width bytes in place, lowest byte first, whatever the 32 in the name suggests:
// 0xdeadbeef with width 4 becomes ef be ad de, and the 64-bit sizes use width 8. The string must
// already reach at + width, because nothing is appended.
void put32(std::string &bytes, std::size_t at, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xff);
}

} // namespace

class TestLauncher : public QObject {
    Q_OBJECT
private slots:
    void names();
    void others_files_are_never_the_launchers_data();
    void others_files_are_never_the_launchers();
    void leftover_decision_data();
    void leftover_decision();
    void host_answer_data();
    void host_answer();
    void trouble_told_data();
    void trouble_told();
    void extract_trouble_told_data();
    void extract_trouble_told();
    void paths_joined_once_data();
    void paths_joined_once();
    void payload_round_trip();
    void packer_output_is_read_back();
    void packer_refuses_names_windows_takes_as_one_data();
    void packer_refuses_names_windows_takes_as_one();
    void damaged_payload_refused_data();
    void damaged_payload_refused();
    void every_truncation_refused();
};

void TestLauncher::names()
{
    // The number is written as exactly 16 lowercase hex digits, padded with zeros, so a valid name
    // has a fixed length of 4 + 16 + 4 = 24 characters.
    QCOMPARE(reservation_name(0x0123456789abcdefull), std::string("vqc-0123456789abcdef.tmp"));
    QCOMPARE(reservation_name(0), std::string("vqc-0000000000000000.tmp"));
    QCOMPARE(folder_name("vqc-0123456789abcdef.tmp"), std::string("vqc-0123456789abcdef.tmp.d"));
    // What one function writes the other must recognise, also at the extremes: all zeros, leading
    // zeros, all ones and only the top bit set.
    for (const std::uint64_t random : {0ull, 1ull, 0xffffffffffffffffull, 0x8000000000000000ull})
        QVERIFY(is_reservation_name(reservation_name(random)));
}

void TestLauncher::others_files_are_never_the_launchers_data()
{
    QTest::addColumn<std::string>("name");
    // Near misses, each wrong in some respect: no hyphen, 15 or 17 digits, a letter past f, upper
    // case, text before or after. The last two have the right length, but hold a plus sign or a
    // space that a lenient number parser would accept.
    for (const char *name : {"vqcache.tmp", "VQCFFFFF.TMP", "vqc-session-lock.tmp", "vqc2003.tmp", "vqc2005.tmp",
                             "vqc1A2B.tmp", "vqc-0123456789ABCDEF.tmp", "vqc-0123456789abcde.tmp",
                             "vqc-0123456789abcdef0.tmp", "vqc-0123456789abcdeg.tmp", "vqc-0123456789abcdef.TMP",
                             "VQC-0123456789abcdef.tmp", "xvqc-0123456789abcdef.tmp", "vqc-0123456789abcdef.tmp.d",
                             "vqc-0123456789abcdef.tm", "vqc-+123456789abcdef.tmp", "vqc- 123456789abcdef.tmp"})
        QTest::newRow(name) << std::string(name);
}

void TestLauncher::others_files_are_never_the_launchers()
{
    QFETCH(std::string, name);
    QVERIFY(!is_reservation_name(name));
    // Not even with the marker in it, empty, unheld.
    QVERIFY(!leftover_program({name, true, true, marker(PROGRAM).size(), marker(PROGRAM)}));
}

void TestLauncher::leftover_decision_data()
{
    QTest::addColumn<bool>("plainFile");
    QTest::addColumn<bool>("heldByNobody");
    // The size is a column of its own, apart from the contents, so a row can claim a size that its
    // contents do not have.
    QTest::addColumn<qulonglong>("size");
    QTest::addColumn<std::string>("contents");
    QTest::addColumn<bool>("leftover");

    const std::string mark = marker(PROGRAM);
    QTest::newRow("the launcher's, unheld") << true << true << qulonglong(mark.size()) << mark << true;
    QTest::newRow("held by a running launcher") << true << false << qulonglong(mark.size()) << mark << false;
    QTest::newRow("a folder or a link") << false << true << qulonglong(mark.size()) << mark << false;
    // The literal is 0ull because QTest requires the exact column type; a plain 0 would be an int.
    QTest::newRow("empty, as GetTempFileName leaves it") << true << true << 0ull << std::string() << false;
    // The low 32 bits of this size equal the marker's size, so a comparison cut to 32 bits would
    // wrongly match.
    QTest::newRow("4 GiB past the marker's size") << true << true << qulonglong((1ull << 32) + mark.size()) << mark << false;
    QTest::newRow("a byte more") << true << true << qulonglong(mark.size() + 1) << mark + "x" << false;
    QTest::newRow("a byte less") << true << true << qulonglong(mark.size() - 1) << mark.substr(0, mark.size() - 1) << false;
    QTest::newRow("another program's content") << true << true << 5ull << std::string("hello") << false;
    // The marker is well formed and its size agrees; only the path it names, leading out of the
    // folder, makes it unacceptable.
    const std::string escaping = marker("../../Windows/evil.exe");
    QTest::newRow("a program outside its folder") << true << true << qulonglong(escaping.size()) << escaping << false;
    const std::string absolute = marker("C:/Windows/notepad.exe");
    QTest::newRow("a program on a drive") << true << true << qulonglong(absolute.size()) << absolute << false;
}

void TestLauncher::leftover_decision()
{
    QFETCH(bool, plainFile);
    QFETCH(bool, heldByNobody);
    QFETCH(qulonglong, size);
    QFETCH(std::string, contents);
    QFETCH(bool, leftover);
    const auto program = leftover_program({"vqc-00000000deadbeef.tmp", plainFile, heldByNobody, size, contents});
    // The decision and the program name come back as one optional: empty means the file is left
    // alone, and a value is the program read from the marker.
    QCOMPARE(program.has_value(), leftover);
    if (leftover)
        QCOMPARE(*program, PROGRAM);
}

// The ability to run x64 programs is judged before the version, so 32-bit Windows 7 gets the
// 64-bit message and not the version one. The processor alone does not decide: ARM64 is accepted
// where it runs x64 programs.
void TestLauncher::host_answer_data()
{
    QTest::addColumn<int>("machine");
    QTest::addColumn<bool>("runsAmd64");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("build");
    QTest::addColumn<QString>("message"); // empty: the program runs

    const QString not64 = "Windows 64-bit: Windows; 64-bit Windows is required";
    const QString needed = "; Windows 10 version 1809 (build 17763) or later is required";
    QTest::newRow("x86 Windows 10") << int(MACHINE_I386) << false << 10 << 0 << 19045 << not64;
    QTest::newRow("x86 Windows 7") << int(MACHINE_I386) << false << 6 << 1 << 7601 << not64;
    QTest::newRow("ARM64 Windows 10, no x64") << int(MACHINE_ARM64) << false << 10 << 0 << 19041 << not64;
    QTest::newRow("ARM64 Windows 11, x64 off") << int(MACHINE_ARM64) << false << 10 << 0 << 22631 << not64;
    QTest::newRow("ARM64 Windows 11, x64") << int(MACHINE_ARM64) << true << 10 << 0 << 22631 << QString();
    QTest::newRow("x64 Windows 7") << int(MACHINE_AMD64) << true << 6 << 1 << 7601
                                   << "Windows version: Windows 7 (6.1, build 7601)" + needed;
    QTest::newRow("x64 Windows 8.1") << int(MACHINE_AMD64) << true << 6 << 3 << 9600
                                     << "Windows version: Windows 8.1 (6.3, build 9600)" + needed;
    QTest::newRow("x64 Windows 10 1507") << int(MACHINE_AMD64) << true << 10 << 0 << 10240
                                         << "Windows version: Windows 10 version 1507 (build 10240)" + needed;
    QTest::newRow("x64 Windows 10 1803") << int(MACHINE_AMD64) << true << 10 << 0 << 17134
                                         << "Windows version: Windows 10 version 1803 (build 17134)" + needed;
    // The first build accepted, 17763; build 17134 in the row above is refused.
    QTest::newRow("x64 Windows 10 1809") << int(MACHINE_AMD64) << true << 10 << 0 << 17763 << QString();
    QTest::newRow("x64 Windows 10 22H2") << int(MACHINE_AMD64) << true << 10 << 0 << 19045 << QString();
    QTest::newRow("x64 Windows 11") << int(MACHINE_AMD64) << true << 10 << 0 << 22000 << QString();
    // A higher major version passes even with build 100, so the build number counts only within
    // major version 10.
    QTest::newRow("x64 a later major version") << int(MACHINE_AMD64) << true << 11 << 0 << 100 << QString();
}

void TestLauncher::host_answer()
{
    QFETCH(int, machine);
    QFETCH(bool, runsAmd64);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, build);
    QFETCH(QString, message);
    HostFacts facts;
    facts.nativeMachine = std::uint16_t(machine);
    facts.runsAmd64 = runsAmd64;
    facts.major = major, facts.minor = minor, facts.build = build;
    // The namespace is spelled out because the slot of the same name hides the function here.
    const HostAnswer answer = kestrune::launcher::host_answer(facts);
    QCOMPARE(QString::fromStdString(answer.message), message);
    // The flag and the text must agree: a host that is refused has a reason, and one that is
    // accepted has none.
    QCOMPARE(answer.runs, message.isEmpty());
}

// The same Windows error can mean different things by step: 5 while unpacking is a folder that
// could not be written, but 5 while starting points to blocked programs.
void TestLauncher::trouble_told_data()
{
    QTest::addColumn<QString>("step"); // "unpack" or "start": where the Windows error came
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("temp");
    QTest::addColumn<QString>("said"); // a part of the message

    const QString temp = "C:\\Users\\Zoë\\AppData\\Local\\Temp";
    QTest::newRow("disk full") << "unpack" << 112 << temp
                               << "there is not enough free space on drive C: to unpack it. Free some space on drive C: and "
                                  "start it again, or use the ZIP download of Velquist Compatibility Check instead.";
    // A second error code for a full disk gets the same advice, and the drive letter is shown in
    // upper case although the path has it in lower case.
    QTest::newRow("disk full, handle") << "unpack" << 39 << "d:\\t" << "Free some space on drive D: and start it again";
    QTest::newRow("quota") << "unpack" << 1295 << temp << "Free some space on drive C:";
    // A network path has no drive letter, so the message names the server and share and leaves out
    // the folders below them.
    QTest::newRow("disk full, network") << "unpack" << 112 << "\\\\server\\share\\temp"
                                        << "not enough free space on \\\\server\\share to unpack it";
    QTest::newRow("access denied unpacking") << "unpack" << 5 << temp
                                             << "it could not be unpacked into Windows' folder for temporary files (" + temp
                                                    + "). Start it again, or use the ZIP download";
    QTest::newRow("policy") << "start" << 1260 << temp
                            << "Windows did not allow it to run from Windows' folder for temporary files (" + temp
                                   + "); a security setting or antivirus software may block programs there. Use the ZIP download";
    QTest::newRow("antivirus") << "start" << 225 << temp << "antivirus software may block programs there";
    QTest::newRow("access denied starting") << "start" << 5 << temp << "may block programs there";
    QTest::newRow("not found") << "start" << 2 << temp << "Windows could not start it. Start it again, or use the ZIP download";
}

void TestLauncher::trouble_told()
{
    QFETCH(QString, step);
    QFETCH(int, error);
    QFETCH(QString, temp);
    QFETCH(QString, said);
    // The step picks the function that classifies the error; from there on the message depends on
    // the resulting Trouble, the folder and the detail.
    const Trouble trouble = step == "unpack" ? unpack_trouble(std::uint32_t(error)) : start_trouble(std::uint32_t(error));
    const Telling words = telling(trouble, temp.toStdString(), "detail (Windows error " + std::to_string(error) + ")");
    const QString message = QString::fromStdString(words.message);
    QVERIFY2(message.startsWith("Velquist Compatibility Check cannot start: "), qPrintable(message));
    QVERIFY2(message.contains(said), qPrintable(message));
    // The technical reason follows, on a line of its own in the box, in brackets on the one line.
    QCOMPARE(QString::fromStdString(words.box()), message + "\n\n(detail (Windows error " + QString::number(error) + "))");
    QCOMPARE(QString::fromStdString(words.line()), message + " (detail (Windows error " + QString::number(error) + "))");
    // One line must stay one line, so the line break used for the box may not appear here.
    QVERIFY(words.line().find('\n') == std::string::npos);
}

void TestLauncher::extract_trouble_told_data()
{
    QTest::addColumn<int>("trouble");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    // The apostrophe, ampersand, semicolon and non-Latin characters must come through unchanged,
    // as the whole message is compared and not just a part.
    const QString folder = "D:\\Jörg's & Co; 東京";
    const QString into = "Velquist Compatibility Check was not extracted into " + folder;
    // With no usable folder argument there is nothing to name, so this message leaves out the
    // "into" part that the other rows share.
    QTest::newRow("usage") << int(ExtractTrouble::Usage) << QString()
                           << "Velquist Compatibility Check was not extracted: --extract needs one folder to extract into, "
                              "as in --extract \"C:\\Velquist Compatibility Check\".";
    QTest::newRow("exists") << int(ExtractTrouble::Exists) << folder
                            << into + ": it exists already. Name a folder that does not exist yet: it is created.";
    QTest::newRow("damaged") << int(ExtractTrouble::Damaged) << folder
                             << into + ": this download is damaged or incomplete. Download it again.";
    // The drive named is that of the folder asked for, here D:.
    QTest::newRow("disk full") << int(ExtractTrouble::DiskFull) << folder
                               << into + ": there is not enough free space on drive D:. Free some space on drive D: and try again.";
    QTest::newRow("other") << int(ExtractTrouble::Other) << folder
                           << into + ". Try again, or use the ZIP download of Velquist Compatibility Check instead.";
}

void TestLauncher::extract_trouble_told()
{
    QFETCH(int, trouble);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    // The table holds the enum as an int, and the cast turns it back; the last argument is the
    // technical reason, which line() puts in brackets.
    const Telling words = extract_telling(ExtractTrouble(trouble), folder.toStdString(), "why");
    QCOMPARE(QString::fromStdString(words.message), message);
    QCOMPARE(QString::fromStdString(words.line()), message + " (why)");
}

// One separator has to stand between the two parts: it is added when the base lacks one and not
// doubled when the base ends in one. A base ending in a colon gets it too, since "D:name" would
// mean a path relative to the drive's current folder.
void TestLauncher::paths_joined_once_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("joined");
    QTest::newRow("folder") << "C:\\Temp" << "C:\\Temp\\vqc.d";
    QTest::newRow("folder with separator") << "C:\\Temp\\" << "C:\\Temp\\vqc.d";
    QTest::newRow("drive root") << "D:\\" << "D:\\vqc.d";
    QTest::newRow("long form of a drive root") << "\\\\?\\D:\\" << "\\\\?\\D:\\vqc.d";
    QTest::newRow("share") << "\\\\server\\share" << "\\\\server\\share\\vqc.d";
    QTest::newRow("final path of a root") << "0000abcd:" << "0000abcd:\\vqc.d";
}

void TestLauncher::paths_joined_once()
{
    QFETCH(QString, base);
    QFETCH(QString, joined);
    QCOMPARE(QString::fromStdWString(join_path(base.toStdWString(), L"vqc.d")), joined);
}

void TestLauncher::payload_round_trip()
{
    const std::vector<PayloadFile> files = sample_files();
    const std::string bytes = write_payload(files, PROGRAM);
    QString error;
    const std::vector<PayloadFile> back = unpacked(bytes, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Checked before the loop, which indexes back by the positions of the sorted input.
    QCOMPARE(back.size(), files.size());
    // Sorted by the path's bytes, whatever order they were given in.
    std::vector<PayloadFile> sorted = files;
    // std::string compares its characters as unsigned bytes, so a UTF-8 letter such as ö sorts
    // after the ASCII ones, whether or not char is signed.
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        QCOMPARE(back[i].path, sorted[i].path);
        QVERIFY(back[i].data == sorted[i].data);
    }
    // The program's name is stored in the payload's header as well as among the entries, so it is
    // checked separately.
    QCOMPARE(read_payload(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()).program, PROGRAM);
}

void TestLauncher::packer_output_is_read_back()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("stage");
    for (const PayloadFile &file : sample_files()) {
        const QString path = folder + "/" + QString::fromStdString(file.path);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        // The file object ends with each turn of the loop, which flushes and closes the file
        // before the packer reads the folder.
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.data.data(), qint64(file.data.size()));
    }
    const QString packer = QStringLiteral(LAUNCHER_SOURCE_DIR "/pack.py");
    QProcess pack;
    // Needs Python 3 at this path on the machine running the tests. The arguments are the folder,
    // the program's name inside it and the file to write.
    pack.start("/usr/bin/python3", {packer, folder, QString::fromStdString(PROGRAM), dir.filePath("payload.bin")});
    QVERIFY2(pack.waitForFinished(60000), "pack.py did not end within 60 s");
    QVERIFY2(pack.exitCode() == 0, pack.readAllStandardError().constData());
    QFile packed(dir.filePath("payload.bin"));
    QVERIFY(packed.open(QIODevice::ReadOnly));
    const QByteArray bytes = packed.readAll();
    QString error;
    const auto back = unpacked(bytes.toStdString(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The same bytes as this side writes: one format, and deterministic.
    QVERIFY(bytes.toStdString() == write_payload(sample_files(), PROGRAM));

    // A link in the folder is refused, with the reason.
    QVERIFY(QFile::link(folder + "/LICENSES/empty.txt", folder + "/LICENSES/link.txt"));
    // A new output name, because payload.bin still exists from the first run and would spoil the
    // check that a refused run leaves no file.
    pack.start("/usr/bin/python3", {packer, folder, QString::fromStdString(PROGRAM), dir.filePath("payload2.bin")});
    QVERIFY(pack.waitForFinished(60000));
    QCOMPARE(pack.exitCode(), 1);
    QVERIFY2(pack.readAllStandardError().contains("is a link"), "pack.py refused the link without saying so");
    QVERIFY(!QFile::exists(dir.filePath("payload2.bin")));
}

void TestLauncher::packer_refuses_names_windows_takes_as_one_data()
{
    QTest::addColumn<QStringList>("files"); // beside the program
    QTest::addColumn<QString>("refused");   // a part of pack.py's reason; empty: packed

    // The names are compared by folder level as well as in full: "D/a.txt" and "d/b.txt" differ as
    // paths, but their folders would become one on Windows.
    QTest::newRow("ASCII case") << QStringList{"a.txt", "A.txt"} << "are the same name to Windows";
    QTest::newRow("accented case") << QStringList{"Ä.txt", "ä.txt"} << "are the same name to Windows";
    QTest::newRow("Greek case") << QStringList{"x/Σ", "x/σ"} << "are the same name to Windows";
    QTest::newRow("folders") << QStringList{"D/a.txt", "d/b.txt"} << "are the same name to Windows";
    QTest::newRow("file and folder") << QStringList{"D", "d/b.txt"} << "are the same name to Windows";
    QTest::newRow("deeper folders") << QStringList{"p/Ö/a", "p/ö/b"} << "are the same name to Windows";
    // Names that NTFS keeps apart: a full case mapping would take them as one.
    QTest::newRow("sharp s and ss") << QStringList{"ß.txt", "ss.txt", "SS/x"} << QString();
    QTest::newRow("ligature") << QStringList{"ﬀ", "FF.txt"} << QString();
}

void TestLauncher::packer_refuses_names_windows_takes_as_one()
{
    QFETCH(QStringList, files);
    QFETCH(QString, refused);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath("stage");
    // Rows whose names differ only in case need a file system that tells cases apart; otherwise
    // the second file would replace the first and the packer would find no clash. The program is
    // added since the packer is told its name.
    for (const QString &name : QStringList{QString::fromStdString(PROGRAM)} + files) {
        const QString path = folder + "/" + name;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(name.toUtf8());
    }
    QProcess pack;
    pack.start("/usr/bin/python3", {QStringLiteral(LAUNCHER_SOURCE_DIR "/pack.py"), folder, QString::fromStdString(PROGRAM),
                                    dir.filePath("payload.bin")});
    QVERIFY2(pack.waitForFinished(60000), "pack.py did not end within 60 s");
    const QString said = QString::fromUtf8(pack.readAllStandardError());
    if (refused.isEmpty()) {
        QVERIFY2(pack.exitCode() == 0, qPrintable(said));
        // Rows that expect success end here; the checks below are for refusals only.
        return;
    }
    QCOMPARE(pack.exitCode(), 1);
    QVERIFY2(said.contains(refused), qPrintable(said));
    QVERIFY(!QFile::exists(dir.filePath("payload.bin")));
}

void TestLauncher::damaged_payload_refused_data()
{
    QTest::addColumn<std::string>("bytes");
    QTest::addColumn<QString>("error"); // a part of the one sentence expected

    // Adds the program to the row's files, so that a missing program cannot be the reason for the
    // refusal. write_payload writes the bad names as given, which leaves it to the reader to
    // refuse them.
    const auto with = [](std::vector<PayloadFile> files) {
        files.push_back({PROGRAM, "MZ"});
        return write_payload(files, PROGRAM);
    };
    // Paths that leave the folder or mean something else to Windows: drive-relative names, device
    // names with or without an extension, a colon that opens an alternate stream, and trailing
    // dots or spaces, which Windows drops so that another file would be meant.
    for (const char *path : {"../evil.dll", "a/../../evil.dll", "/abs.dll", "C:/Windows/evil.dll", "C:evil.dll",
                             "a\\b.dll", "nul", "NUL.txt", "plugins/com1.dll", "lpt9", "con.", "a/./b",
                             "trailing.", "trailing ", "a//b", "stream.txt:hidden", "q?.txt", "conout$"})
        QTest::newRow(path) << with({{path, "x"}}) << "not a plain relative path";
    // The byte c3 opens a two-byte UTF-8 sequence, but a bracket cannot continue it.
    QTest::newRow("invalid UTF-8") << with({{"\xc3(.txt", "x"}}) << "not a plain relative path";
    // The two paths differ as bytes, so only a comparison that ignores case finds the repeat.
    QTest::newRow("one name twice, in two cases") << with({{"a.txt", "1"}, {"A.TXT", "2"}}) << "twice";
    QTest::newRow("a file and a folder") << with({{"a", "1"}, {"a/b", "2"}}) << "under a file";
    QTest::newRow("no such program") << write_payload({{"other.exe", "MZ"}}, PROGRAM) << "does not hold its program";
    QTest::newRow("another magic") << "VQCPAYL2" + with({}).substr(8) << "does not begin";

    const std::string whole = with({});
    // From this offset, 76 here, the entry holds its size in 8 bytes, its stored size in 8 and its
    // CRC in 4; the patches below reach them at +0, +8 and +16.
    const std::size_t size = first_size_offset(PROGRAM);
    std::string bigger = whole, smaller = whole, crc = whole, stored = whole, count = whole, unsorted;
    // The entry really holds the two bytes "MZ", so 3 promises too much, and 1 in the next patch
    // too little.
    put32(bigger, size, 3, 8);
    QTest::newRow("size too large") << bigger << "holds 2 bytes, not 3";
    put32(smaller, size, 1, 8);
    QTest::newRow("size too small") << smaller << "longer than its size";
    put32(crc, size + 16, 0xdeadbeef, 4);
    QTest::newRow("wrong CRC") << crc << "CRC";
    put32(stored, size + 8, 1000, 8);
    QTest::newRow("stored size past the end") << stored << "ends within the data";
    // The count follows the 8-byte magic. A count this large must be refused for not fitting the
    // payload's size.
    put32(count, 8, 0xffffffffu, 4);
    QTest::newRow("huge entry count") << count << "does not fit its size";
    QTest::newRow("bytes after the end") << whole + "junk" << "after its last entry";
    std::string damaged = whole;
    // Flips four bits near the end of the only entry. The row expects just the program's name in
    // the error, so it does not matter which check notices the damage.
    damaged[damaged.size() - 3] ^= 0x55;
    QTest::newRow("damaged stream") << damaged << PROGRAM.c_str();
}

void TestLauncher::damaged_payload_refused()
{
    QFETCH(std::string, bytes);
    QFETCH(QString, error);
    QString said;
    const auto files = unpacked(bytes, &said);
    QVERIFY2(files.empty(), "a damaged payload was unpacked");
    QVERIFY2(said.contains(error), qPrintable("said: " + said));
}

void TestLauncher::every_truncation_refused()
{
    const std::string bytes = write_payload(sample_files(), PROGRAM);
    // Cuts at each of the first 200 bytes, which takes in the header and the first entry's fields
    // (its size field starts at 64 and its CRC ends at 84), then steps by 997 to keep the run
    // short. The full length is never tried, as it would be valid.
    for (std::size_t length = 0; length < bytes.size(); length += (length < 200 ? 1 : 997)) {
        QString error;
        const auto files = unpacked(bytes.substr(0, length), &error);
        // Both conditions are needed: no files without an error would look like a payload that is
        // simply empty.
        QVERIFY2(files.empty() && !error.isEmpty(), qPrintable(QString("cut at %1 bytes").arg(length)));
    }
}

// Creates a QCoreApplication but no GUI, which is enough for the slots that run QProcess.
QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"
