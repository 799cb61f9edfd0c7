// win_extract.h: the launcher's one option, --extract FOLDER: the program's folder, its notices
// (LICENSES\) included, unpacked into FOLDER, a new folder of the user's choosing, so that its
// files can be read, replaced (Qt's DLLs among them) and run from there. Nothing is started and
// nothing is written under %TEMP%.
#pragma once

#include "payload.h"
#include "win_common.h"

#include <string>

namespace kestrune::launcher::win {

// Extracts payload into folder (as given: relative to the working folder the launcher was started
// in), which must not exist yet: it is created, with what its parent passes on, and on a failure
// removed again. Returns 0, or NOT_STARTED with the reason told (tell()).
UINT extract(const Payload &payload, const std::wstring &folder);

// Tells how --extract is used, and returns NOT_STARTED.
UINT extract_usage();

} // namespace kestrune::launcher::win
