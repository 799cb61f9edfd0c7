#include "kestrune/preflight/launch.h"

#include "kestrune/preflight/compatibility_window.h"
#include "kestrune/theme.h"
#include "kestrune/version.h"

#include <QApplication>
#include <QIcon>

namespace kestrune::preflight {

int launch(int &argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(KESTRUNE_VERSION));
    theme::apply_theme(app);
    QApplication::setWindowIcon(QIcon(theme::asset_path(QStringLiteral("vq-mascot-sm.png"))));

    CompatibilityWindow window;
    // A small screen at high scaling may have less room than the window's usual size.
    fit_to_screen(window);
    window.show();
    return QApplication::exec();
    // The window, then its workers, are destroyed here, after the loop has ended.
}

} // namespace kestrune::preflight
