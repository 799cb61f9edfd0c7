#include "kestrune/app_root.h"

#include <QCoreApplication>
#include <QDir>

namespace kestrune {

QString application_root()
{
    // The executable's own directory: the build and the install rules put kestrune/ beside it.
    QString root = QCoreApplication::applicationDirPath();
    if (root.isEmpty())
        root = QDir::currentPath();
    return QDir::toNativeSeparators(QDir(root).absolutePath());
}

} // namespace kestrune
