// theme.h: the application's dark look (Fusion style and one style sheet) and asset_path.
// apply_theme runs on the GUI thread. asset_path and build_qss only build text, never touch a
// file and never fail; QSS() is built on first use and read-only afterwards, so any thread may
// read it once it exists.
#pragma once
#include <QChar>
#include <QString>

#include <functional>

class QApplication;

namespace kestrune::theme {

// The palette: each entry "#rrggbb" in lower case.
inline const QString NAVY = QStringLiteral("#080f24");   // window and widget background
inline const QString NAVY_2 = QStringLiteral("#0f1a38"); // inputs, tables, status bar
inline const QString NAVY_3 = QStringLiteral("#16234a"); // borders, plain buttons, handles
inline const QString INK = QStringLiteral("#e8eefc");    // default text
inline const QString MUTED = QStringLiteral("#8fa0c8");  // secondary and disabled text
inline const QString CYAN = QStringLiteral("#3ee9ee");   // accent, primary button
inline const QString CORAL = QStringLiteral("#ff655e");  // danger button
inline const QString OK = QStringLiteral("#4ade80");     // status pill "running"
inline const QString WARN = QStringLiteral("#fbbf24");   // status pill "stopping"

// Font families for every widget, best first; each takes effect only where installed.
inline const QString FONT_STACK = QStringLiteral(R"("Space Grotesk", "DM Sans", "Segoe UI", sans-serif)");

// Path of a file in the assets directory: base, "kestrune", "assets", name, joined with
// separator (exactly one between two parts, also after a root such as "C:\" or "/"). Only
// builds the path.
QString asset_path_under(const QString &base, QChar separator, const QString &name);

// Path of a file in the assets directory below the application root, joined with the
// platform's separator. Computed anew on every call; never tests that the file exists.
QString asset_path(const QString &name);

// Maps an asset file name to its path, as asset_path does.
using AssetPathFunction = std::function<QString(const QString &name)>;

// The complete application style sheet, built afresh from the palette, FONT_STACK and the
// image paths that asset_path gives now.
QString build_qss();

// The same sheet, with the image paths taken from asset_path_of: each written url("PATH") with
// its backslashes turned into slashes and any double quote escaped as \".
QString build_qss(const AssetPathFunction &asset_path_of);

// The sheet that apply_theme applies: build_qss() as it was at the first call, built once per
// process and unchanged afterwards.
const QString &QSS();

// Sets the built-in "Fusion" style, then QSS() as the application style sheet. Safe to call
// again: the same style and the same sheet result.
void apply_theme(QApplication &app);

} // namespace kestrune::theme
