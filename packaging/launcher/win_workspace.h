// win_workspace.h: the launcher's own folder under the user's temporary folder: the leftovers of
// earlier launchers removed, a new reservation <TEMP>\vqc-<16 hex>.tmp (created new, with only the
// user's access, and held open unshared while the launcher runs), the folder <name>.d created new
// beside it, the payload unpacked into it, and both removed again.
#pragma once

#include "payload.h"
#include "win_common.h"

#include <string>

namespace kestrune::launcher::win {

// Security attributes giving the current user alone full access, inherited by what is created
// inside; nothing is inherited from the folder above.
class UserOnly {
public:
    UserOnly();
    ~UserOnly();
    UserOnly(const UserOnly &) = delete;
    UserOnly &operator=(const UserOnly &) = delete;
    bool valid() const { return m_descriptor != nullptr; }
    SECURITY_ATTRIBUTES *get() { return &m_attributes; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

struct Workspace {
    std::wstring temp, tempFinal;
    Handle reservation;      // held unshared for the whole run
    std::wstring folder;     // \\?\ form
    std::wstring folderFinal;
    Handle folderHandle;     // held without sharing deletion: the folder cannot be renamed away

    // Removes the folder (trying again for a moment while something holds it), then the
    // reservation; when the folder stays, so does the reservation, for a later launcher.
    void release();
};

// The payload: resource 1 of type RCDATA.
Payload load_payload();

// Sets space.temp to the user's temporary folder (temp_folder()) and space.tempFinal to where
// Windows reaches it; false, with the problem, when either is missing.
bool find_temp(Workspace &space, std::string &problem);

// Removes every leftover of an earlier launcher in temp: a reservation that is exactly the
// launcher's (its name and its marker) and that nobody holds, with its folder, unless the program
// still runs from there (its file cannot be deleted): then both stay.
void remove_leftovers(const std::wstring &temp, const std::wstring &tempFinal);

// Takes a new reservation in space.temp, marked for program, and creates its folder new beside it,
// held open. False, with the problem, when it cannot (space.release() removes what was made).
bool reserve(Workspace &space, UserOnly &userOnly, const std::string &program, std::string &problem);

// What the launcher's folders are opened with: enough to create inside them by handle.
constexpr DWORD FOLDER_ACCESS = FILE_READ_ATTRIBUTES | FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE;

// A folder to unpack into: created new and held open (with FOLDER_ACCESS, not sharing deletion)
// as handle; folder is its \\?\ path, folderFinal where Windows reaches it (final_path()).
// security is what every folder and file made in it gets (nullptr: what the folder passes on).
struct Target {
    std::wstring folder, folderFinal;
    HANDLE handle = INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES *security = nullptr;
};

// Unpacks the payload into target: every folder created new inside its parent's handle and held
// open until the end, every file created new and checked to be inside the folder. False, with
// the problem, at the first failure.
bool unpack(const Target &target, const Payload &payload, std::string &problem);

} // namespace kestrune::launcher::win
