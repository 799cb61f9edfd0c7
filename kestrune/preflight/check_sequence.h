// check_sequence.h: the scan itself, from the host checks to the closing verdict.
// Blocking (it runs `adb` commands one after another): call it on a worker thread. Expected
// failures come back as checks in the list; any other error, including
// CommandCancelledError when the thread is asked to stop, propagates.
#pragma once
#include "kestrune/preflight/check.h"

namespace kestrune::preflight {

inline const QString GAME_PACKAGE = QStringLiteral("com.igg.android.doomsdaylastsurvivors");

// Seconds each kind of `adb` command may take before it is stopped.
struct CommandTimeouts {
    int listing = 15; // adb devices
    int query = 15;   // wm size, wm density, pm path
    int capture = 20; // exec-out screencap -p
};

// Host stage, ADB stage, per-emulator stage and verdict, in order.
CheckList run_checks();

// The same scan with other time-outs (tests use short ones).
CheckList run_checks(const CommandTimeouts &timeouts);

} // namespace kestrune::preflight
