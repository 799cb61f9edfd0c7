/*
 * Unpacks the payload into a folder that it creates itself, and takes that folder away again if
 * unpacking fails. The target is made a full path, created, then opened and checked before any
 * file goes in. Every failure goes through told(), which shows the message and supplies the exit
 * code.
 */
#include "win_extract.h"

#include "launcher_core.h"
#include "launcher_messages.h"
#include "win_files.h"
#include "win_workspace.h"

namespace kestrune::launcher::win {

namespace {

UINT told(ExtractTrouble trouble, const std::wstring &folder, const std::string &detail)
{
    const Telling words = extract_telling(trouble, narrow(folder), detail);
    tell(words.line(), words.box());
    return NOT_STARTED;
}

ExtractTrouble trouble_of(DWORD error)
{
    return unpack_trouble(error) == Trouble::DiskFull ? ExtractTrouble::DiskFull : ExtractTrouble::Other;
}

} // namespace

UINT extract_usage()
{
    return told(ExtractTrouble::Usage, {}, {});
}

UINT extract(const Payload &payload, const std::wstring &folder)
{
    std::wstring full(32768, L'\0');
    const DWORD length = folder.empty() ? 0 : GetFullPathNameW(folder.c_str(), DWORD(full.size()), full.data(), nullptr);
    // On success the length leaves out the terminator; when the buffer is too small it is the size
    // needed, so a length at or above the buffer's size is a failure.
    if (length == 0 || length >= full.size())
        return told(ExtractTrouble::Other, folder, failure("it is no valid path"));
    full.resize(length);
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    if (!payload.error.empty())
        return told(ExtractTrouble::Damaged, full, payload.error);

    const std::wstring path = long_form(full);
    // Creation itself is the test for an existing folder, which leaves no gap between looking and
    // creating.
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        return told(error == ERROR_ALREADY_EXISTS ? ExtractTrouble::Exists : trouble_of(error), full,
                    failure("could not create the folder", error));
    }
    // Opened as itself: a link put at its name since it was created is refused, not followed.
    Handle handle(CreateFileW(path.c_str(), FOLDER_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    const std::wstring folderFinal = handle.valid() ? final_path(handle.h) : std::wstring();
    if (folderFinal.empty() || !GetFileInformationByHandle(handle.h, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return told(ExtractTrouble::Other, full, "the folder created is not there any more");

    std::string problem;
    if (!unpack({path, folderFinal, handle.h, nullptr}, payload, problem)) {
        const DWORD error = last_failure_error();
        // Must come before remove_tree(): this handle does not share deletion, so opening the
        // folder with DELETE would fail while it is open.
        handle.close();
        remove_tree(path, folderFinal);
        return told(trouble_of(error), full, problem);
    }
    say("extracted " + std::to_string(payload.entries.size()) + " files into " + narrow(full));
    return 0;
}

} // namespace kestrune::launcher::win
