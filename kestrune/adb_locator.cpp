/*
 * Picks an adb client by building an ordered list of candidate paths and taking the first that is
 * a regular file. A configured path outranks an adb on the search path, which outranks the
 * application's own folders and then the fixed install folders. When no candidate passes, a
 * fallback name is returned, so a result does not prove that the file exists.
 */
#include "kestrune/adb_locator.h"

#include "kestrune/app_root.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace kestrune::adb_locator {

namespace {

// A path below the application root, in native separators.
QString below_root(const QString &root, const QStringList &parts)
{
    return join_path(root, QDir::separator(), parts);
}

QString expand_local_app_data(QString text)
{
    // Only a set variable is expanded; otherwise the reference stays as written.
    if (qEnvironmentVariableIsSet("LOCALAPPDATA"))
        text.replace(QStringLiteral("%LOCALAPPDATA%"), qEnvironmentVariable("LOCALAPPDATA"));
    return text;
}

} // namespace

QStringList adb_candidates(const QString &configured)
{
    QStringList candidates;
    if (!configured.isEmpty())
        candidates << configured;
    // findExecutable answers with forward slashes, hence the conversion to match the other
    // entries.
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("adb"));
    if (!onPath.isEmpty())
        candidates << QDir::toNativeSeparators(onPath);
    const QString root = application_root();
    candidates << below_root(root, {QStringLiteral("platform-tools"), QStringLiteral("adb.exe")})
               << below_root(root, {QStringLiteral("adb.exe")})
               << expand_local_app_data(QStringLiteral("%LOCALAPPDATA%\\Android\\Sdk\\platform-tools\\adb.exe"))
               << QStringLiteral("C:\\Program Files (x86)\\Android\\android-sdk\\platform-tools\\adb.exe")
               << QStringLiteral("C:\\Program Files\\LDPlayer\\LDPlayer9\\adb.exe")
               << QStringLiteral("C:\\LDPlayer\\LDPlayer9\\adb.exe");
    return candidates;
}

bool is_regular_file(const QString &path)
{
    if (path.isEmpty())
        return false;
    return QFileInfo(path).isFile(); // follows links; false for anything it cannot examine
}

QString find_adb(const QString &configured)
{
    for (const QString &candidate : adb_candidates(configured)) {
        if (is_regular_file(candidate))
            return candidate;
    }
    // Neither fallback has passed the file test, so a caller that needs an existing file must run
    // is_regular_file on the result.
    return configured.isEmpty() ? QStringLiteral("adb") : configured;
}

} // namespace kestrune::adb_locator
