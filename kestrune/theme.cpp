#include "kestrune/theme.h"

#include "kestrune/app_root.h"

#include <QApplication>
#include <QDir>

namespace kestrune::theme {

QString asset_path(const QString &name)
{
    const QChar sep = QDir::separator();
    return application_root() + sep + QStringLiteral("kestrune") + sep + QStringLiteral("assets") + sep + name;
}

void apply_theme(QApplication &)
{
}

} // namespace kestrune::theme
