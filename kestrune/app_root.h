// app_root.h: where the program's own files live.
// The application root is the directory that holds the `kestrune` directory (its assets),
// which the build and the installer both put beside the executable. Callable from any thread
// once the application object exists; never fails.
#pragma once
#include <QString>

namespace kestrune {

// Absolute path of the application root, in the platform's native separators.
QString application_root();

} // namespace kestrune
