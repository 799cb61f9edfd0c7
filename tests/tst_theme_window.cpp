// The theme as a person sees it: the window and push buttons are drawn headless and their pixels
// compared with the palette (background, every button look, the report area, the slim scroll
// bar, the fonts), and what a screen reader learns about each control of the window.
#include "kestrune/preflight/compatibility_window.h"
#include "kestrune/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include <cmath>

using namespace kestrune::preflight;
using namespace kestrune::theme;

namespace {

// The tests show real widgets, grab them into images and compare single pixels and whole text
// areas with the palette, then query Qt's accessibility interfaces for what is read aloud. The
// theme is applied once to the application before the other tests run, and each test or data row
// builds its own window, so no widget state carries over. Rectangles are taken in window
// coordinates and used directly as pixel positions in the grab, which holds at a device pixel
// ratio of 1. Flat spots are compared exactly, while areas holding anti-aliased text go through a
// tolerant check that returns a description of the first mismatch.
const QColor REPORT_BACKGROUND(QStringLiteral("#050a19"));

// The states a button is put into before it is drawn. The values travel through the data table,
// and Normal is the one that needs no action on the button.
enum class Look { Normal, Hover, Pressed, Disabled };

// The area of widget inside a grab of its window.
QRect area_in_window(const QWidget *widget)
{
    // QWidget::grab() on the window starts at the window's own top left, so mapping the widget's
    // origin there gives positions that index the image.
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// The middle band of a button: clear of its rounded corners, holding its label.
QRect label_band(const QRect &button)
{
    // The full height is kept and nine columns are dropped at each side: a button covering x 10 to
    // 209 gives a band from 19 to 200.
    return button.adjusted(9, 0, -9, 0);
}

// Empty when every pixel of area is the background or text drawn over it (a blend of the two,
// as anti-aliasing gives) and some pixels come close to the full text colour; else what is wrong.
QString text_problem(const QImage &image, const QRect &area, const QColor &background, const QColor &text)
{
    // The line from background to text in RGB space. The two colours must differ, because its
    // squared length is the divisor below.
    const double dr = text.red() - background.red();
    const double dg = text.green() - background.green();
    const double db = text.blue() - background.blue();
    const double length2 = dr * dr + dg * dg + db * db;
    double strongest = 0;
    // QRect's bottom() and right() are the last row and column inside the area, so both loops
    // include them.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            const double pr = p.red() - background.red();
            const double pg = p.green() - background.green();
            const double pb = p.blue() - background.blue();
            // The pixel's position along that line: 0 is pure background, 1 is full text colour.
            // White text on black with a pixel of (128,128,128) gives about 0.5, an ordinary
            // anti-aliased edge.
            const double t = (pr * dr + pg * dg + pb * db) / length2;
            // The distance from the line, which catches foreign colours that the position alone
            // would accept. For white on black, (128,0,0) has a position of about 0.17 but lies
            // about 104 away, so it is reported.
            const double off = std::hypot(pr - t * dr, pg - t * dg, pb - t * db);
            // Six colour units and five percent past either end leave room for rounding in the
            // blend, but not for another palette colour lying off the line.
            if (off > 6 || t < -0.05 || t > 1.05) {
                return QStringLiteral("pixel %1,%2 is %3, not %4 text on %5")
                    .arg(x)
                    .arg(y)
                    .arg(p.name(), text.name(), background.name());
            }
            strongest = qMax(strongest, t);
        }
    }
    // Thin strokes may never reach the full text colour, so 0.6 is enough. Without this check a
    // blank area, or an empty rectangle that skips the loops, would pass as correctly drawn text.
    if (strongest < 0.6)
        return QStringLiteral("no %1 text drawn on %2").arg(text.name(), background.name());
    return {};
}

QColor pixel(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

// Moves the pointer over widget, or off it onto the corner of its window.
void point_at(QWidget *widget, bool over)
{
    // Without a position, QTest::mouseMove aims at the widget's centre.
    if (over)
        QTest::mouseMove(widget);
    else
        QTest::mouseMove(widget->window(), QPoint(1, 1));
    // Lets pending enter, leave and repaint events arrive before the caller looks at the widget.
    QCoreApplication::processEvents();
}

// One result of each kind, with a long detail on the failure. The tests rely on this mix giving
// the "need attention" status and a report with text in it.
CheckList finished_scan()
{
    return {{PASS, QStringLiteral("Windows 64-bit"), QStringLiteral("Windows 64-bit")},
            {WARNING, QStringLiteral("System memory"), QStringLiteral("Could not detect installed RAM")},
            {FAIL, QStringLiteral("ADB client"),
             QStringLiteral("Not found. Install LDPlayer or Android platform-tools, then run this check again.")}};
}

} // namespace

// Qt Test finds the private slots through the meta-object, runs initTestCase first, and calls a
// test once for each row of the _data slot that shares its name.
class TestThemeWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void button_looks_data();
    void button_looks();
    void window_colours();
    void report_scroll_bar();
    void fonts();
    void accessible_controls_data();
    void accessible_controls();
    void status_text_reaches_screen_readers_data();
    void status_text_reaches_screen_readers();
};

void TestThemeWindow::initTestCase()
{
    // The cast is null when the running application is not a widgets one. A failed check here
    // makes Qt Test skip the remaining tests, which would be meaningless without the theme.
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    QVERIFY(app);
    apply_theme(*app);
}

void TestThemeWindow::button_looks_data()
{
    QTest::addColumn<QVariant>("variant"); // invalid: no such property
    QTest::addColumn<Look>("look");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<bool>("bold");

    // A default QVariant is invalid, which button_looks takes as an instruction not to set the
    // property at all.
    const QVariant none;
    const QVariant primary = QStringLiteral("primary");
    const QVariant danger = QStringLiteral("danger");
    const QColor navy(NAVY), navy3(NAVY_3), ink(INK), muted(MUTED), cyan(CYAN), coral(CORAL);

    QTest::newRow("primary") << primary << Look::Normal << cyan << navy << true;
    QTest::newRow("primary under pointer") << primary << Look::Hover << QColor(0x6f, 0xf2, 0xf5) << navy << true;
    QTest::newRow("primary pressed") << primary << Look::Pressed << QColor(0x2e, 0xc9, 0xce) << navy << true;
    // Disabled buttons share their colours across all variants, so only the weight still tells a
    // primary or danger button from a plain one.
    QTest::newRow("primary disabled stays bold") << primary << Look::Disabled << navy3 << muted << true;
    QTest::newRow("danger") << danger << Look::Normal << coral << navy << true;
    QTest::newRow("danger under pointer") << danger << Look::Hover << QColor(0xff, 0x80, 0x78) << navy << true;
    QTest::newRow("danger pressed") << danger << Look::Pressed << QColor(0xe1, 0x4b, 0x45) << navy << true;
    QTest::newRow("danger disabled stays bold") << danger << Look::Disabled << navy3 << muted << true;
    QTest::newRow("plain") << none << Look::Normal << navy3 << ink << false;
    QTest::newRow("plain under pointer") << none << Look::Hover << QColor(0x1d, 0x2f, 0x5e) << ink << false;
    // Pressed and resting plain buttons are expected to look alike; only the pointer changes the
    // background.
    QTest::newRow("plain pressed") << none << Look::Pressed << navy3 << ink << false;
    QTest::newRow("plain disabled") << none << Look::Disabled << navy3 << muted << false;
    // A QVariant holding an empty string is still valid, so here the property is set, unlike in
    // the plain rows.
    QTest::newRow("empty variant is plain") << QVariant(QString()) << Look::Normal << navy3 << ink << false;
    // Taken under the pointer, to show that an unknown variant also gets the plain button's hover
    // colour.
    QTest::newRow("other variant is plain") << QVariant(QStringLiteral("secondary")) << Look::Hover
                                            << QColor(0x1d, 0x2f, 0x5e) << ink << false;
    QTest::newRow("variant differing in case is plain")
        << QVariant(QStringLiteral("Primary")) << Look::Normal << navy3 << ink << false;
}

void TestThemeWindow::button_looks()
{
    QFETCH(QVariant, variant);
    QFETCH(Look, look);
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    QFETCH(bool, bold);

    QWidget holder;
    auto *layout = new QHBoxLayout(&holder);
    auto *button = new QPushButton(QStringLiteral("Run compatibility check"), &holder);
    button->setFocusPolicy(Qt::NoFocus); // no focus frame over the label
    // Set before the holder is shown, so the property is in place when the button is first styled
    // and drawn.
    if (variant.isValid())
        button->setProperty("variant", variant);
    layout->addWidget(button);
    holder.show();
    holder.activateWindow();
    // An inactive window may be drawn from another palette group, so the grab waits for
    // activation.
    QVERIFY(QTest::qWaitForWindowActive(&holder));

    switch (look) {
    case Look::Normal:
        break;
    case Look::Hover:
        // Starts from outside, so that the next move really enters the button wherever an earlier
        // row left the pointer.
        point_at(button, false);
        point_at(button, true);
        QVERIFY(button->underMouse());
        break;
    case Look::Pressed:
        // setDown gives the pressed look without emitting pressed or clicked, and without moving
        // the pointer.
        button->setDown(true);
        break;
    case Look::Disabled:
        button->setEnabled(false);
        break;
    }

    const QImage image = holder.grab().toImage();
    const QRect area = area_in_window(button);
    // Two pixels in at half height is past the edge, away from the rounded corners and short of
    // the label, so the colour can be compared exactly.
    QCOMPARE(pixel(image, area.left() + 2, area.center().y()), background);
    QCOMPARE(pixel(image, area.right() - 2, area.center().y()), background);
    const QString problem = text_problem(image, label_band(area), background, text);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(button->font().bold(), bold);
}

void TestThemeWindow::window_colours()
{
    CompatibilityWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QColor navy(NAVY), navy3(NAVY_3), ink(INK), muted(MUTED), cyan(CYAN);

    // At start: run button ready, copy button disabled, empty report.
    QImage image = window.grab().toImage();
    QCOMPARE(pixel(image, 4, 4), navy);
    // Mirrors the first corner: both points lie four pixels in from the outermost pixel.
    QCOMPARE(pixel(image, image.width() - 5, image.height() - 5), navy);

    const QRect status = area_in_window(window.status);
    QString problem = text_problem(image, status, navy, ink);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    QRect run = area_in_window(window.run_button);
    QCOMPARE(pixel(image, run.left() + 2, run.center().y()), cyan);
    problem = text_problem(image, label_band(run), cyan, navy);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    QRect copy = area_in_window(window.copy_button);
    QCOMPARE(pixel(image, copy.left() + 2, copy.center().y()), navy3);
    problem = text_problem(image, label_band(copy), navy3, muted);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // The report area: a 1 pixel border in NAVY_3 around its own darker background.
    const QRect report = area_in_window(window.report);
    QCOMPARE(pixel(image, report.left(), report.center().y()), navy3);
    QCOMPARE(pixel(image, report.right(), report.center().y()), navy3);
    QCOMPARE(pixel(image, report.center().x(), report.bottom()), navy3);
    // Dark already in the second column, so the border is no wider than one pixel.
    QCOMPARE(pixel(image, report.left() + 1, report.center().y()), REPORT_BACKGROUND);
    QCOMPARE(pixel(image, report.right() - 10, report.bottom() - 10), REPORT_BACKGROUND);

    // A finished report, while the next scan holds the run button.
    window._show_results(finished_scan());
    window.run_button->setEnabled(false);
    image = window.grab().toImage();

    // The rectangles are taken again because new status and report text may have moved the
    // controls in the layout.
    run = area_in_window(window.run_button);
    QCOMPARE(pixel(image, run.left() + 2, run.center().y()), navy3);
    problem = text_problem(image, label_band(run), navy3, muted);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    copy = area_in_window(window.copy_button);
    QCOMPARE(pixel(image, copy.left() + 2, copy.center().y()), navy3);
    // The background is the same as before the report, so the change from MUTED to INK text is
    // what shows that copying is now enabled.
    problem = text_problem(image, label_band(copy), navy3, ink);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // The text inside the report's rounded border.
    const QRect text = area_in_window(window.report->viewport()).adjusted(6, 6, -6, -6);
    // The viewport leaves out the scroll bars, and the six-pixel inset avoids the rounded corners,
    // whose pixels are no blend of these two colours.
    problem = text_problem(image, text, REPORT_BACKGROUND, muted);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TestThemeWindow::report_scroll_bar()
{
    CompatibilityWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    CheckList many;
    // Enough lines to overflow the report's height, each short enough to need no horizontal bar.
    for (int i = 1; i <= 80; ++i)
        many.append({PASS, QStringLiteral("Check %1").arg(i), QStringLiteral("fine")});
    window._show_results(many);
    // Gives the pending layout work a chance to settle before the bar's visibility and width are
    // read.
    QCoreApplication::processEvents();

    QScrollBar *bar = window.report->verticalScrollBar();
    QVERIFY(bar->isVisible());
    QVERIFY(!window.report->horizontalScrollBar()->isVisible());
    QCOMPARE(bar->width(), 10);

    // No step buttons: at the top of the report the handle starts at the very top of the bar.
    const QImage image = bar->grab().toImage();
    QCOMPARE(pixel(image, 5, 8), QColor(NAVY_3));
    // The handle cannot fill the bar while the report overflows, so the bottom shows the bare
    // groove, again with no step button.
    QCOMPARE(pixel(image, 5, image.height() - 3), QColor(NAVY));
}

void TestThemeWindow::fonts()
{
    CompatibilityWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(window.run_button->font().bold());
    window.run_button->setEnabled(false);
    QVERIFY(window.run_button->font().bold());
    QVERIFY(!window.copy_button->font().bold());

    // families() returns the families asked for, not the font found, so the test does not need
    // these fonts installed.
    const QStringList mainStack{QStringLiteral("Space Grotesk"), QStringLiteral("DM Sans"),
                                QStringLiteral("Segoe UI"), QStringLiteral("sans-serif")};
    const QList<QLabel *> labels = window.findChildren<QLabel *>();
    // A fixed count keeps the loop from passing on missing labels; adding a label to the window
    // means changing it.
    QCOMPARE(labels.size(), 3);
    for (const QLabel *label : labels)
        QCOMPARE(label->font().families(), mainStack);
    QCOMPARE(window.run_button->font().families(), mainStack);
    QCOMPARE(window.report->font().families(),
             QStringList({QStringLiteral("Cascadia Mono"), QStringLiteral("Consolas"), QStringLiteral("monospace")}));
}

void TestThemeWindow::accessible_controls_data()
{
    // Controls are named by string because the table is filled before any window exists; the test
    // maps each name to its widget.
    QTest::addColumn<QString>("member");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");

    QTest::newRow("run button") << QStringLiteral("run_button") << QAccessible::Button
                                << QStringLiteral("Run compatibility check");
    QTest::newRow("copy button") << QStringLiteral("copy_button") << QAccessible::Button
                                 << QStringLiteral("Copy report");
    // Qt gives the text area this role even when it is read-only, so that fact is checked
    // separately through the state.
    QTest::newRow("report area") << QStringLiteral("report") << QAccessible::EditableText
                                 << QStringLiteral("Compatibility report");
    // The status line is read by what it says.
    QTest::newRow("status line") << QStringLiteral("status") << QAccessible::StaticText
                                 << QStringLiteral("Some requirements need attention.");
}

void TestThemeWindow::accessible_controls()
{
    QFETCH(QString, member);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);

    CompatibilityWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window._show_results(finished_scan());

    const QHash<QString, QWidget *> members{{QStringLiteral("run_button"), window.run_button},
                                            {QStringLiteral("copy_button"), window.copy_button},
                                            {QStringLiteral("report"), window.report},
                                            {QStringLiteral("status"), window.status}};
    // A name missing from the map gives a null widget and then a null interface, so a mistyped row
    // fails at the next check.
    QAccessibleInterface *control = QAccessible::queryAccessibleInterface(members.value(member));
    QVERIFY(control);
    QCOMPARE(control->role(), role);
    QCOMPARE(control->text(QAccessible::Name), name);
    QVERIFY(!control->state().invisible);

    if (member == QStringLiteral("report")) {
        // A screen reader can read the whole report, and knows it cannot edit it.
        QVERIFY(control->state().readOnly);
        QAccessibleTextInterface *text = control->textInterface();
        QVERIFY(text);
        // Compares the full range of characters, so text scrolled out of view must be readable
        // too.
        QCOMPARE(text->text(0, text->characterCount()), window.report->toPlainText());
    }
}

void TestThemeWindow::status_text_reaches_screen_readers_data()
{
    QTest::addColumn<CheckList>("results");
    QTest::addColumn<QString>("status");
    QTest::newRow("fail") << finished_scan() << QStringLiteral("Some requirements need attention.");
    QTest::newRow("pass") << CheckList{{PASS, QStringLiteral("a"), QStringLiteral("1")}}
                          << QStringLiteral("Compatible setup detected.");
}

// A screen reader reads the status line by what it says, not by a word for the line, in every
// state. (That a scan's end is also announced is seen through the desktop's accessibility bus,
// tests/atspi_status.py: Qt raises no accessibility events without a platform bridge.)
void TestThemeWindow::status_text_reaches_screen_readers()
{
    QFETCH(CheckList, results);
    QFETCH(QString, status);
    CompatibilityWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Fetched once and kept while the results arrive, so the same interface must report the new
    // text rather than the one it started with.
    QAccessibleInterface *line = QAccessible::queryAccessibleInterface(window.status);
    QVERIFY(line);
    QCOMPARE(line->role(), QAccessible::StaticText);
    QCOMPARE(line->text(QAccessible::Name), QStringLiteral("Start LDPlayer and open the game before running the check."));
    window._show_results(results);
    QCOMPARE(line->text(QAccessible::Name), status);
    // An empty description means nothing is offered to the reader beyond the status text itself.
    QVERIFY(line->text(QAccessible::Description).isEmpty());
}

// Creates the application object and runs the slots. The moc output is included after it because
// the Q_OBJECT class is defined in this source, not in a header.
QTEST_MAIN(TestThemeWindow)
#include "tst_theme_window.moc"
