// app_root.h: where the program's own files live, and how paths below it are joined.
// The application root is the directory that holds the `kestrune` directory (its assets),
// which the build and the installer both put beside the executable. Callable from any thread
// once the application object exists; never fails.
#pragma once
#include <QChar>
#include <QString>
#include <QStringList>

namespace kestrune {

// Absolute path of the application root, in the platform's native separators.
QString application_root();

// For tests: while an object lives, application_root() starts from `directory` instead of the
// executable's folder (made absolute and native as usual). Objects nest; each restores what it
// found. The program itself never makes one.
class ApplicationRootOverride {
public:
    explicit ApplicationRootOverride(const QString &directory);
    ~ApplicationRootOverride();
    ApplicationRootOverride(const ApplicationRootOverride &) = delete;
    ApplicationRootOverride &operator=(const ApplicationRootOverride &) = delete;

private:
    bool m_hadPrevious;
    QString m_previous;
};

// base, then each part, with exactly one separator between two: where the text so far already
// ends in `separator` or '/' (the root of a file system or drive, "/" or "C:\"), none is added.
QString join_path(const QString &base, QChar separator, const QStringList &parts);

} // namespace kestrune
