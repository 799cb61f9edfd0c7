/*
 * Works out the folder that program paths start from and joins parts onto it. One override, shared
 * by the whole process and guarded by a mutex, is read by application_root and set and restored by
 * ApplicationRootOverride objects. Nested overrides must end in reverse order of creation, because
 * each puts back the value it saved.
 */
#include "kestrune/app_root.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>

#include <optional>

namespace kestrune {

namespace {

// The folder an ApplicationRootOverride gives, if one lives.
struct Override {
    QMutex mutex;
    std::optional<QString> directory;
};

Override &root_override()
{
    // Built on first use, so it is ready even for a caller that runs during static initialization.
    static Override value;
    return value;
}

} // namespace

QString application_root()
{
    // Copied under the lock and used after it is released. An override holding an empty string
    // falls through to the executable's folder.
    QString root;
    {
        Override &forced = root_override();
        const QMutexLocker lock(&forced.mutex);
        if (forced.directory)
            root = *forced.directory;
    }
    // The executable's own directory: the build and the install rules put kestrune/ beside it.
    if (root.isEmpty())
        root = QCoreApplication::applicationDirPath();
    if (root.isEmpty())
        root = QDir::currentPath();
    return QDir::toNativeSeparators(QDir(root).absolutePath());
}

ApplicationRootOverride::ApplicationRootOverride(const QString &directory)
{
    Override &forced = root_override();
    const QMutexLocker lock(&forced.mutex);
    // The flag keeps "no override" apart from an override that is an empty string.
    m_hadPrevious = forced.directory.has_value();
    m_previous = forced.directory.value_or(QString());
    forced.directory = directory;
}

ApplicationRootOverride::~ApplicationRootOverride()
{
    Override &forced = root_override();
    const QMutexLocker lock(&forced.mutex);
    if (m_hadPrevious)
        forced.directory = m_previous;
    else
        forced.directory.reset();
}

QString join_path(const QString &base, QChar separator, const QStringList &parts)
{
    QString path = base;
    for (const QString &part : parts) {
        // "C:\" plus "adb.exe" gives "C:\adb.exe", while "C:\app" gains a separator first. An
        // empty base gains one too, so the result then starts with the separator.
        if (!path.endsWith(separator) && !path.endsWith(u'/'))
            path += separator;
        path += part;
    }
    return path;
}

} // namespace kestrune
