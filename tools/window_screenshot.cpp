// window_screenshot: saves a PNG of the themed window showing a finished report.
// Usage: window_screenshot <output.png>
// Runs on any Qt platform, including the headless "offscreen" one.
#include "kestrune/preflight/compatibility_window.h"
#include "kestrune/theme.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPixmap>
#include <QTextStream>

using namespace kestrune::preflight;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    kestrune::theme::apply_theme(app);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: window_screenshot <output.png>\n";
        return 2;
    }

    // The program's font stacks name Windows families. Where they are missing (a headless Linux
    // build machine), similar installed families stand in, so the picture shows the look a
    // Windows user gets, with the report in a monospace face.
    const QStringList monospace{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                                QStringLiteral("Noto Sans Mono")};
    const QStringList sans{QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans")};
    if (!QFontDatabase::hasFamily(QStringLiteral("Consolas")))
        QFont::insertSubstitutions(QStringLiteral("Consolas"), monospace);
    if (!QFontDatabase::hasFamily(QStringLiteral("Segoe UI")))
        QFont::insertSubstitutions(QStringLiteral("Segoe UI"), sans);

    CompatibilityWindow window;
    window.show();
    // A scan of a PC with two emulators, one of them still in portrait orientation.
    window._show_results({
        {PASS, QStringLiteral("Windows 64-bit"), QStringLiteral("Windows 64-bit")},
        {PASS, QStringLiteral("System memory"), QStringLiteral("15.9 GB")},
        {PASS, QStringLiteral("ADB client"), QStringLiteral("Found")},
        {PASS, QStringLiteral("Connected emulators"), QStringLiteral("2")},
        {PASS, QStringLiteral("Emulator 1 profile"), QStringLiteral("960x540 at 160 DPI")},
        {PASS, QStringLiteral("Emulator 1 game installation"), QStringLiteral("Doomsday: Last Survivors detected")},
        {PASS, QStringLiteral("Emulator 1 screen capture"), QStringLiteral("960x540 PNG captured")},
        {PASS, QStringLiteral("Emulator 2 profile"), QStringLiteral("960x540 at 160 DPI")},
        {PASS, QStringLiteral("Emulator 2 game installation"), QStringLiteral("Doomsday: Last Survivors detected")},
        {WARNING, QStringLiteral("Emulator 2 screen capture"),
         QStringLiteral("Captured 540x960; open the game in LDPlayer and rerun to confirm its active orientation")},
        {PASS, QStringLiteral("Compatibility result"), QStringLiteral("1 emulator instance(s) passed the preflight checks")},
    });
    QCoreApplication::processEvents();

    if (!window.grab().save(args[1], "PNG")) {
        QTextStream(stderr) << "cannot write " << args[1] << '\n';
        return 1;
    }
    return 0;
}
