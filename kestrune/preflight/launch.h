// launch.h: the whole life of the desktop front end.
// Call once, from main(), on the main thread.
#pragma once

namespace kestrune::preflight {

// Application, theme, icon, window, event loop; returns the loop's exit code.
int launch(int &argc, char **argv);

} // namespace kestrune::preflight
