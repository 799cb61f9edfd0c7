// win_files.h: paths and their removal. Every path the launcher uses is in its \\?\ form, so no
// length limit of 260 characters applies; plain forms are for the programs it starts. Removal
// works on handles: each entry is opened without following a link, its final path must be where
// the walk expects it, and it is deleted through that handle; a link is removed by its own name, a
// file elsewhere is never reached and no attribute changes.
#pragma once

#include "win_common.h"

#include <string>

namespace kestrune::launcher::win {

// Looks up the calls that final_path(), delete_by_handle() and remove_tree() need (Windows Vista
// on); false when this Windows lacks them. First, before any of those.
bool load_file_calls();

// --- paths ----------------------------------------------------------------------------------------
// The \\?\ form of a full path.
std::wstring long_form(const std::wstring &full);
// A path without its \\?\ prefix, as programs other than the launcher take it.
std::wstring plain_form(const std::wstring &path);
// Equal paths, ignoring the case of ASCII letters.
bool same_path(const std::wstring &a, const std::wstring &b);
// base\relative, relative's "/" made "\".
std::wstring windows_path(const std::wstring &base, const std::string &relative);

// Where Windows reaches an open handle, after every link on the way (of a link opened as itself,
// the link's own place): its volume's serial number and its path on that volume, as
// "1234abcd:\users\me\Temp\x". Empty when Windows cannot say. (GetFinalPathNameByHandleW would
// give a drive too, but Wine's gives nothing for paths longer than 260 characters.)
std::wstring final_path(HANDLE handle);

// The user's own temporary folder: TMP, else TEMP (as Windows looks for it), which must exist as
// a folder. Nothing else is ever taken in its place, and it is never created. Empty, with the
// problem, when there is none.
std::wstring temp_folder(std::string &problem);

// The plain path that starts the program at path (\\?\ form): Windows starts no program by a
// \\?\ path, and the program finds its DLLs and plugins from the path it was started by. The full
// one where it is short enough, else the short (8.3) form of the same path, which Windows keeps
// for every long name on volumes that have short names (the system drive by default). Empty when
// neither is shorter than MAX_PATH.
std::wstring start_path(const std::wstring &path);

// --- removal --------------------------------------------------------------------------------------
// Deletes what handle (opened with DELETE) names: with POSIX semantics where Windows has them, so
// the name goes at once, and past a read-only attribute without changing it. Where Windows lacks
// those, a read-only file is made writable first, but only when its one name is this one: the
// attribute belongs to the file, which a hard link shares with places elsewhere.
bool delete_by_handle(HANDLE handle);

// Removes path (\\?\ form) and, for a folder, everything in it, when Windows reaches it at
// expected (its final path). Returns whether it is gone.
bool remove_tree(const std::wstring &path, const std::wstring &expected);

} // namespace kestrune::launcher::win
