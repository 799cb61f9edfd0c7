// The window's first size and place on screens of every size: where its usual 720 by 620 fits
// with its frame, it keeps it; on a small screen at high scaling it is fitted into the screen's
// available area, title bar and buttons included; below the layout's minimum it starts at the
// area's top left. Runs on Qt's offscreen platform, given screens of chosen sizes side by side.
#include "kestrune/preflight/compatibility_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace kestrune::preflight;
using namespace Qt::StringLiterals;

namespace {

// Logical sizes of common laptop screens at high scaling, less a taskbar of 40 pixels:
// 1366x768 at 125 % and at 175 %, 1920x1080 at 175 %; one with its taskbar at the top; one
// smaller than the window can be.
const char SCREENS[] = R"({
  "windowFrameMargins": true,
  "screens": [
    {"name": "roomy", "x": 0, "y": 0, "width": 1920, "height": 1040},
    {"name": "1366x768 at 125 %", "x": 2000, "y": 0, "width": 1093, "height": 574},
    {"name": "1366x768 at 175 %", "x": 4000, "y": 0, "width": 780, "height": 398},
    {"name": "1920x1080 at 175 %, taskbar on top", "x": 5000, "y": 40, "width": 1097, "height": 577},
    {"name": "tiny", "x": 7000, "y": 0, "width": 320, "height": 200}
  ]
})";

QScreen *screen_named(const QString &name)
{
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->name() == name)
            return screen;
    return nullptr;
}

QString text(const QRect &r)
{
    return u"%1x%2 at (%3, %4)"_s.arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

} // namespace

class TestWindowFit : public QObject {
    Q_OBJECT
private slots:
    void fitted_to_the_available_area_data();
    void fitted_to_the_available_area();
};

void TestWindowFit::fitted_to_the_available_area_data()
{
    QTest::addColumn<QString>("screen");
    QTest::newRow("fits: the usual size") << u"roomy"_s;
    QTest::newRow("too low") << u"1366x768 at 125 %"_s;
    QTest::newRow("too low and too narrow") << u"1366x768 at 175 %"_s;
    QTest::newRow("area below a top taskbar") << u"1920x1080 at 175 %, taskbar on top"_s;
    QTest::newRow("smaller than the minimum") << u"tiny"_s;
}

void TestWindowFit::fitted_to_the_available_area()
{
    QFETCH(QString, screen);
    QScreen *target = screen_named(screen);
    QVERIFY2(target, qPrintable(u"no offscreen screen named "_s + screen));
    const QRect area = target->availableGeometry();

    CompatibilityWindow window;
    window.winId();
    window.windowHandle()->setScreen(target);
    const QSize minimum = window.minimumSizeHint();
    fit_to_screen(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.screen(), target);

    const QRect outer = window.frameGeometry();
    const QMargins frame = window.windowHandle()->frameMargins();
    QVERIFY2(!frame.isNull(), "the offscreen platform gave the window no frame to account for");
    const QSize room = area.size() - QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QString seen = u"window %1 (frame %2) in the area %3"_s.arg(text(window.geometry()), text(outer), text(area));

    if (minimum.width() > room.width() || minimum.height() > room.height()) {
        // Nothing smaller than the layout allows; the title bar stays on the screen.
        QVERIFY2(window.width() >= minimum.width() && window.height() >= minimum.height(), qPrintable(seen));
        QVERIFY2(outer.topLeft() == area.topLeft(), qPrintable(seen));
        return;
    }
    QVERIFY2(area.contains(outer), qPrintable(seen));
    // The usual size where it fits; else as large as the area allows. Never below the layout's
    // minimum, which Qt keeps in any case.
    QCOMPARE(window.size(), QSize(720, 620).boundedTo(room).expandedTo(minimum));
    for (const QPushButton *button : {window.run_button, window.copy_button}) {
        const QRect place(button->mapToGlobal(QPoint(0, 0)), button->size());
        QVERIFY2(area.contains(place), qPrintable(button->text() + u": "_s + text(place) + u"; "_s + seen));
    }
}

int main(int argc, char *argv[])
{
    // The platform reads its screens from a file named relative to the working folder: a path
    // with a drive letter would be cut at its colon.
    const QString started_in = QDir::currentPath();
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        qFatal("no temporary folder for the screens' configuration");
    QFile config(u"screens.json"_s);
    if (!config.open(QIODevice::WriteOnly) || config.write(SCREENS) != qint64(sizeof SCREENS - 1))
        qFatal("the screens' configuration could not be written");
    config.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screens.json");

    QApplication app(argc, argv);
    QDir::setCurrent(started_in);
    TestWindowFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_fit.moc"
