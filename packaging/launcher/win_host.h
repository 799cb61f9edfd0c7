// win_host.h: whether this PC can run the program at all, asked of Windows (the facts) and of
// host_answer() (the decision and its wording), and the answer shown when it cannot.
#pragma once

#include "launcher_core.h"

namespace kestrune::launcher::win {

// The machine and the true version of Windows.
HostFacts host_facts();

// Whether this PC runs the program. When it does not, the answer is on standard error and, where
// someone can answer it, in one message box (closed before this returns); the launcher then ends
// with HOST_UNSUITABLE.
bool host_runs_program();

} // namespace kestrune::launcher::win
