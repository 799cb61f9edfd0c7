// adb_locator.h: which Android Debug Bridge client program to run.
// Uses only path, environment and file-system queries (QtCore); starts nothing, caches nothing.
// Callable from any thread; never fails.
#pragma once
#include <QString>
#include <QStringList>

namespace kestrune::adb_locator {

// The places looked at, in order, built whole from the environment and the file system as
// they are now. An empty `configured` is left out.
QStringList adb_candidates(const QString &configured = QString());

// Whether the path names an existing regular file (a link counts as its target). Never fails.
bool is_regular_file(const QString &path);

// The first candidate that names an existing regular file; otherwise `configured` when it is
// not empty, else the bare name "adb".
QString find_adb(const QString &configured = QString());

} // namespace kestrune::adb_locator
