// The window through whole scans: its states, the report, the status line, copying,
// the error path, and closing while a scan runs.
#include "kestrune/preflight/compatibility_window.h"
#include "kestrune/preflight/check_sequence.h"
#include "kestrune/preflight/host_checks.h"
#include "kestrune/preflight/report.h"

#include "fake_adb_scenario.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <atomic>
#include <stdexcept>

using namespace kestrune::preflight;
using namespace Qt::StringLiterals;

// Drives the real window with simulated mouse clicks and checks what a user would see. Most tests
// put their own scan function into the window: a gate holds the scan thread so the busy state can
// be inspected, then lets it finish, and the finished state is compared with the output of
// format_report. The last two tests keep the default scan and put a scripted adb behind it.
// Results cross from the scan thread to the GUI thread, so the tests poll for button changes
// instead of assuming the window is updated when the scan returns.
Q_DECLARE_METATYPE(kestrune::preflight::CheckList)

namespace {

const QString IDLE_STATUS = u"Start LDPlayer and open the game before running the check."_s;
const QString SCANNING_STATUS = u"Checking your PC and emulator\u2026"_s;

// A scan that waits until the test lets it finish, then returns the given checks.
struct Gate {
    // Written by the test thread and read by the scan thread, hence atomic.
    std::atomic<bool> open{false};
    // The returned function holds its own copy of the results but only a pointer to this gate, so
    // the gate has to stay alive until the scan has returned. Tests call wait() on the worker
    // before leaving for that reason.
    ScanWorker::CheckFunction scan(CheckList results)
    {
        return [this, results] {
            while (!open.load())
                QThread::msleep(5);
            return results;
        };
    }
};

// The click handler runs before this returns, so callers can check the scanning state on the very
// next line.
void click(QPushButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

// Qt Test runs the private slots as tests, except those ending in _data, which supply the rows for
// the slot of the same name.
class TestCompatibilityWindow : public QObject {
    Q_OBJECT
private slots:
    void layout_and_idle_state();
    void scan_states_and_results_data();
    void scan_states_and_results();
    void copy_and_second_scan();
    void error_becomes_one_check_data();
    void error_becomes_one_check();
    void real_scan_with_fake_adb();
    void close_during_scan_stops_the_command();
};

void TestCompatibilityWindow::layout_and_idle_state()
{
    CompatibilityWindow window;
    QCOMPARE(window.windowTitle(), u"Velquist Compatibility Check"_s);
    QCOMPARE(window.size(), QSize(720, 620));
    QCOMPARE(window.minimumSize(), QSize(0, 0));
    QCOMPARE(window.worker, nullptr);
    auto *layout = qobject_cast<QVBoxLayout *>(window.centralWidget()->layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(22, 18, 22, 18));
    QCOMPARE(layout->spacing(), 12);
    QCOMPARE(layout->count(), 5);
    auto *heading = qobject_cast<QLabel *>(layout->itemAt(0)->widget());
    auto *description = qobject_cast<QLabel *>(layout->itemAt(1)->widget());
    QVERIFY(heading && description);
    QCOMPARE(heading->text(), u"Check your setup before you buy"_s);
    QVERIFY(heading->wordWrap());
    QCOMPARE(heading->styleSheet(), u"font-size: 20pt; font-weight: bold;"_s);
    QCOMPARE(description->text(),
             u"Checks Windows, ADB, LDPlayer resolution and DPI, game installation, and screen capture. It requires no license, does not control the game, and does not upload diagnostic data."_s);
    QVERIFY(description->wordWrap());
    QCOMPARE(layout->itemAt(2)->widget(), window.status);
    QVERIFY(!window.status->wordWrap());
    QCOMPARE(layout->itemAt(3)->widget(), window.report);
    // Only the report, item 3, has a stretch factor, so it takes the spare height when the window
    // grows while the other rows keep theirs.
    for (int i = 0; i < layout->count(); ++i)
        QCOMPARE(layout->stretch(i), i == 3 ? 1 : 0);
    auto *buttons = qobject_cast<QHBoxLayout *>(layout->itemAt(4)->layout());
    QVERIFY(buttons);
    QCOMPARE(buttons->itemAt(0)->widget(), window.run_button);
    QCOMPARE(buttons->itemAt(1)->widget(), window.copy_button);
    QCOMPARE(window.run_button->text(), u"Run compatibility check"_s);
    QCOMPARE(window.run_button->property("variant").toString(), u"primary"_s);
    // Reading a dynamic property that was never set gives an invalid QVariant, which proves that
    // only the run button carries the styling variant.
    QVERIFY(!window.copy_button->property("variant").isValid());
    QVERIFY(window.report->isReadOnly());
    QCOMPARE(window.report->placeholderText(), u"Your local compatibility results will appear here."_s);

    // Idle
    QVERIFY(window.run_button->isEnabled());
    QVERIFY(!window.copy_button->isEnabled());
    QCOMPARE(window.copy_button->text(), u"Copy report"_s);
    QCOMPARE(window.status->text(), IDLE_STATUS);
    // Placeholder text is not part of the document, so an idle report still reads as empty.
    QVERIFY(window.report->toPlainText().isEmpty());
}

void TestCompatibilityWindow::scan_states_and_results_data()
{
    // A column of this type needs the metatype declaration at the top.
    QTest::addColumn<CheckList>("results");
    QTest::addColumn<QString>("status");

    // The warning comes first, yet the failure decides the status: severity counts, not position.
    QTest::newRow("fail and warning") << CheckList{{WARNING, u"a"_s, u"1"_s}, {FAIL, u"b"_s, u"2"_s}}
                                      << u"Some requirements need attention."_s;
    QTest::newRow("warning and pass") << CheckList{{PASS, u"a"_s, u"1"_s}, {WARNING, u"b"_s, u"2"_s}}
                                      << u"Setup appears compatible; review the warnings."_s;
    QTest::newRow("pass only") << CheckList{{PASS, u"a"_s, u"1"_s}} << u"Compatible setup detected."_s;
    // With no checks at all there is nothing to fail or warn about, so the status is the same as
    // for a pass.
    QTest::newRow("empty list") << CheckList{} << u"Compatible setup detected."_s;
    QTest::newRow("status compared exactly") << CheckList{{u"fail"_s, u"a"_s, u"1"_s}} << u"Compatible setup detected."_s;
}

void TestCompatibilityWindow::scan_states_and_results()
{
    QFETCH(CheckList, results);
    QFETCH(QString, status);
    CompatibilityWindow window;
    Gate gate;
    window.set_check_function(gate.scan(results));
    window.show();

    click(window.run_button);
    // Scanning
    QVERIFY(window.worker);
    QVERIFY(!window.run_button->isEnabled());
    QVERIFY(!window.copy_button->isEnabled());
    QCOMPARE(window.status->text(), SCANNING_STATUS);
    QVERIFY(window.report->toPlainText().isEmpty());

    // The gate is still closed here, so the spy is attached before the signal can be emitted.
    QSignalSpy done(window.worker, &ScanWorker::completed);
    gate.open = true;
    // The scan may finish between opening the gate and entering wait(), which would then miss the
    // signal and time out; the count covers that case.
    QVERIFY(done.wait(10000) || done.count() == 1);
    window.worker->wait();
    QTRY_VERIFY(window.run_button->isEnabled());
    // Results shown
    QVERIFY(window.copy_button->isEnabled());
    QCOMPARE(window.status->text(), status);
    QCOMPARE(window.report->toPlainText(), format_report(results));
}

void TestCompatibilityWindow::copy_and_second_scan()
{
    CompatibilityWindow window;
    // Characters that the text editor would turn into other characters.
    const CheckList first{{FAIL, u"odd"_s, u"a\r\nb\rc\u2028d\u2029e\u00a0f"_s}};
    const CheckList second{{PASS, u"ok"_s, u"fine"_s}};
    Gate gate;
    window.set_check_function(gate.scan(first));
    window.show();
    // Opened before the click, so this scan returns at its first look at the gate.
    gate.open = true;
    click(window.run_button);
    QTRY_VERIFY(window.copy_button->isEnabled());
    window.worker->wait();

    click(window.copy_button);
    // The clipboard must hold the formatted report itself. Text read back from the editor would
    // differ, for example with a plain space where the no-break space between e and f was.
    QCOMPARE(QGuiApplication::clipboard()->text(), format_report(first));
    QVERIFY(!QGuiApplication::clipboard()->text().endsWith(u'\n'));
    QCOMPARE(window.copy_button->text(), u"Copied"_s);

    Gate secondGate;
    window.set_check_function(secondGate.scan(second));
    click(window.run_button);
    // The previous report is cleared at the click; the label stays "Copied".
    QVERIFY(window.report->toPlainText().isEmpty());
    QCOMPARE(window.status->text(), SCANNING_STATUS);
    QVERIFY(!window.copy_button->isEnabled());
    QCOMPARE(window.copy_button->text(), u"Copied"_s);
    secondGate.open = true;
    QTRY_VERIFY(window.copy_button->isEnabled());
    window.worker->wait();
    QCOMPARE(window.copy_button->text(), u"Copied"_s);
    QCOMPARE(window.status->text(), u"Compatible setup detected."_s);
    click(window.copy_button);
    QCOMPARE(QGuiApplication::clipboard()->text(), format_report(second));
}

void TestCompatibilityWindow::error_becomes_one_check_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("line");
    QTest::newRow("error with a message") << 0 << u"[FAIL] Compatibility check: disk on fire"_s;
    QTest::newRow("error without a message") << 1 << u"[FAIL] Compatibility check: "_s;
    QTest::newRow("not a standard error") << 2 << u"[FAIL] Compatibility check: "_s;
}

void TestCompatibilityWindow::error_becomes_one_check()
{
    QFETCH(int, kind);
    QFETCH(QString, line);
    CompatibilityWindow window;
    // Kind 2 throws an int, which has no what(), so the window can only report an empty message.
    window.set_check_function([kind]() -> CheckList {
        if (kind == 0)
            throw std::runtime_error("disk on fire");
        if (kind == 1)
            throw std::runtime_error("");
        throw 42;
    });
    window.show();
    click(window.run_button);
    // The click has already disabled the button, so this waits for the scan to end and cannot pass
    // on the idle state.
    QTRY_VERIFY(window.run_button->isEnabled());
    window.worker->wait();
    // section() from field 1 keeps what follows the first colon and space: "disk on fire" for the
    // first row, an empty string for the other two.
    QCOMPARE(window.report->toPlainText(), format_report({{FAIL, u"Compatibility check"_s, line.section(u": "_s, 1)}}));
    QVERIFY(window.report->toPlainText().contains(u"\nNeeds attention\n\n"_s + line + u"\n\n"_s));
    QCOMPARE(window.status->text(), u"Some requirements need attention."_s);
    QVERIFY(window.copy_button->isEnabled());
}

void TestCompatibilityWindow::real_scan_with_fake_adb()
{
    FakeAdbScenario adb;
    adb.answer({u"devices"_s}, "List of devices attached\nemulator-5554\tdevice\n");
    const QStringList device{u"-s"_s, u"emulator-5554"_s};
    adb.answer(device + QStringList{u"shell"_s, u"wm"_s, u"size"_s}, "Physical size: 960x540\n");
    adb.answer(device + QStringList{u"shell"_s, u"wm"_s, u"density"_s}, "Physical density: 160\n");
    adb.answer(device + QStringList{u"shell"_s, u"pm"_s, u"path"_s, GAME_PACKAGE}, "package:/data/app/base.apk\n");
    // The explicit length of 24 is needed because the data contains zero bytes. It ends after the
    // PNG width and height: 0x03c0 is 960 and 0x021c is 540, matching the size reported by wm.
    adb.answer(device + QStringList{u"exec-out"_s, u"screencap"_s, u"-p"_s},
               QByteArray("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x03\xc0\0\0\x02\x1c", 24));

    // No check function is set, so the click runs the window's own scan against the scripted
    // answers above.
    CompatibilityWindow window;
    window.show();
    click(window.run_button);
    QTRY_VERIFY_WITH_TIMEOUT(window.copy_button->isEnabled(), 20000);
    window.worker->wait();
    // The host rows are computed on the machine running the test, so the comparison holds on any
    // system; only the adb rows are fixed. Order matters, with host checks first.
    const CheckList expected = host_checks() + CheckList{
        {PASS, u"ADB client"_s, u"Found"_s},
        {PASS, u"Connected emulators"_s, u"1"_s},
        {PASS, u"Emulator 1 profile"_s, u"960x540 at 160 DPI"_s},
        {PASS, u"Emulator 1 game installation"_s, u"Doomsday: Last Survivors detected"_s},
        {PASS, u"Emulator 1 screen capture"_s, u"960x540 PNG captured"_s},
        {PASS, u"Compatibility result"_s, u"1 emulator instance(s) passed the preflight checks"_s}};
    QCOMPARE(window.report->toPlainText(), format_report(expected));
#ifdef Q_OS_WIN
    QCOMPARE(window.status->text(), u"Compatible setup detected."_s);
#else
    QCOMPARE(window.status->text(), u"Some requirements need attention."_s); // this host is not Windows
#endif
}

void TestCompatibilityWindow::close_during_scan_stops_the_command()
{
    // The listing sleeps far longer than the test may take: destroying the closed window must
    // stop the command, end the scan thread and deliver nothing.
    FakeAdbScenario adb;
    adb.answer({u"devices"_s}, "List of devices attached\n", 0, {}, 60000);
    // Created on the heap so the test picks the moment of destruction; close() must leave the
    // object alive for the delete below.
    auto *window = new CompatibilityWindow;
    window->show();
    click(window->run_button);
    // Waits until the command has really been started, otherwise the close could come before there
    // is anything to stop.
    QTRY_COMPARE(adb.calls().size(), 1);
    // A QPointer turns null when its object is destroyed, so it can show later that the worker
    // went away with the window.
    QPointer<ScanWorker> worker = window->worker;
    QSignalSpy delivered(worker.data(), &ScanWorker::completed);
    window->close();
    QElapsedTimer timer;
    timer.start();
    delete window;
    // The duration is only logged; no limit is checked.
    qInfo() << "window destroyed" << timer.elapsed() << "ms after the close";
    QVERIFY(worker.isNull());
    // Gives anything still queued a chance to run after the window is gone.
    QCoreApplication::processEvents();
    QCOMPARE(delivered.count(), 0);
    QVERIFY(adb.times().isEmpty()); // the sleeping fake never got to answer
}

// Provides the application object that widgets and the clipboard need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestCompatibilityWindow)
#include "tst_compatibility_window.moc"
