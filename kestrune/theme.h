// theme.h: the application's dark look (Fusion style and one style sheet) and asset_path.
// GUI thread only for apply_theme; asset_path and build_qss are pure and never fail.
#pragma once
#include <QString>

class QApplication;

namespace kestrune::theme {

// Path of a file in the assets directory: base, "kestrune", "assets", name, joined with the
// platform's separator. Only builds the path; never tests that the file exists.
QString asset_path(const QString &name);

// Sets the "Fusion" style, then the application style sheet.
void apply_theme(QApplication &app);

} // namespace kestrune::theme
