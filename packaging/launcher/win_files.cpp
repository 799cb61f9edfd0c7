/*
 * Converts paths between the forms Windows accepts, finds the temporary folder, and deletes trees
 * through open handles. Two calls looked up at run time sit in file-wide pointers, so
 * load_file_calls() has to succeed before final_path() or any removal. remove_tree() ties the
 * parts together: it opens an entry, compares final_path() with the place expected, lists a folder
 * through the same handle, recurses, and ends with delete_by_handle().
 */
#include "win_files.h"

#include "launcher_core.h"

#include <vector>

namespace kestrune::launcher::win {

namespace {

using SetFileInformationByHandleFn = BOOL(WINAPI *)(HANDLE, int, LPVOID, DWORD);
using GetFileInformationByHandleExFn = BOOL(WINAPI *)(HANDLE, int, LPVOID, DWORD);
SetFileInformationByHandleFn setFileInformationByHandle;
GetFileInformationByHandleExFn getFileInformationByHandleEx;

// FILE_INFO_BY_HANDLE_CLASS values and flags, spelled out for headers that target Windows XP.
constexpr int FILE_BASIC_INFO_CLASS = 0;
constexpr int FILE_NAME_INFO_CLASS = 2;
constexpr int FILE_DISPOSITION_INFO_CLASS = 4;
constexpr int FILE_DISPOSITION_INFO_EX_CLASS = 21;
constexpr int FILE_ID_BOTH_DIRECTORY_INFO_CLASS = 10;
constexpr int FILE_ID_BOTH_DIRECTORY_RESTART_INFO_CLASS = 11;
constexpr DWORD DISPOSITION_DELETE = 0x1, DISPOSITION_POSIX_SEMANTICS = 0x2, DISPOSITION_IGNORE_READONLY = 0x10;

} // namespace

bool load_file_calls()
{
    setFileInformationByHandle = lookup<SetFileInformationByHandleFn>(L"kernel32.dll", "SetFileInformationByHandle");
    getFileInformationByHandleEx = lookup<GetFileInformationByHandleExFn>(L"kernel32.dll", "GetFileInformationByHandleEx");
    return setFileInformationByHandle && getFileInformationByHandleEx;
}

// --- paths ----------------------------------------------------------------------------------------
std::wstring long_form(const std::wstring &full)
{
    // This prefix is tested first because it also begins with two backslashes and would otherwise
    // be taken for a network share.
    if (full.rfind(L"\\\\?\\", 0) == 0)
        return full;
    // \\server\share\x becomes \\?\UNC\server\share\x: the two leading backslashes give way to the
    // longer prefix.
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring plain_form(const std::wstring &path)
{
    // The UNC prefix, eight characters long, is tested before the four-character one it begins
    // with; otherwise a share would come out as UNC\server\share.
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

bool same_path(const std::wstring &a, const std::wstring &b)
{
    // Folding never changes a length, so unequal lengths settle it. Letters outside ASCII must
    // match exactly.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'a' && x <= L'z')
            x = wchar_t(x - L'a' + L'A');
        if (y >= L'a' && y <= L'z')
            y = wchar_t(y - L'a' + L'A');
        if (x != y)
            return false;
    }
    return true;
}

std::wstring windows_path(const std::wstring &base, const std::string &relative)
{
    std::wstring name = widen(relative);
    for (wchar_t &c : name)
        c = c == L'/' ? L'\\' : c;
    return join_path(base, name);
}

std::wstring final_path(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    // ULONGLONG elements give the alignment the structure needs. The 8193 of them make 65544
    // bytes, enough for the 4-byte length and a name of 32767 characters.
    std::vector<ULONGLONG> buffer(65536 / sizeof(ULONGLONG) + 1);
    if (!GetFileInformationByHandle(handle, &info)
        || !getFileInformationByHandleEx(handle, FILE_NAME_INFO_CLASS, buffer.data(), DWORD(buffer.size() * sizeof(ULONGLONG))))
        return {};
    const auto *name = reinterpret_cast<const FILE_NAME_INFO *>(buffer.data());
    // FileNameLength counts bytes, and the name is not relied on to end in a null.
    std::wstring path(name->FileName, name->FileNameLength / sizeof(wchar_t));
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    wchar_t volume[16];
    // The serial number keeps equal paths on two volumes apart. Eight hex digits, the colon and
    // the terminator take 10 of the 16 characters.
    wsprintfW(volume, L"%08lx:", info.dwVolumeSerialNumber);
    return volume + path;
}

std::wstring temp_folder(std::string &problem)
{
    std::wstring value;
    for (const wchar_t *name : {L"TMP", L"TEMP"}) {
        wchar_t buffer[32768];
        const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
        // An unset, empty or overlong value moves on to the next name. Once a value is taken, a
        // fault found in it below is final: a bad TMP does not fall back to TEMP.
        if (length > 0 && length < 32768) {
            value.assign(buffer, length);
            break;
        }
    }
    if (value.empty()) {
        problem = "neither TMP nor TEMP names the user's temporary folder";
        return {};
    }
    // C:\x passes, but C:x does not: it depends on the current folder of that drive. A path such
    // as \x fails both tests, as it names no drive.
    const bool drive = value.size() >= 3 && value[1] == L':' && (value[2] == L'\\' || value[2] == L'/');
    const bool share = value.rfind(L"\\\\", 0) == 0;
    if (!drive && !share) {
        problem = "the temporary folder " + narrow(value) + " is not a full path";
        return {};
    }
    std::wstring full(32768, L'\0');
    const DWORD length = GetFullPathNameW(value.c_str(), DWORD(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) {
        problem = failure(("the temporary folder " + narrow(value) + " is no valid path").c_str());
        return {};
    }
    full.resize(length);
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    const DWORD attributes = GetFileAttributesW(long_form(full).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        problem = "the temporary folder " + narrow(full) + " does not exist";
        return {};
    }
    return full;
}

std::wstring start_path(const std::wstring &path)
{
    std::wstring program = plain_form(path);
    // MAX_PATH counts the terminator, so 259 characters is the longest path that passes.
    if (program.size() >= MAX_PATH) {
        std::wstring shortPath(32768, L'\0');
        const DWORD length = GetShortPathNameW(path.c_str(), shortPath.data(), DWORD(shortPath.size()));
        // Both failures, zero and a size larger than the buffer, become an empty string, which the
        // test below turns away.
        shortPath.resize(length < shortPath.size() ? length : 0);
        shortPath = plain_form(shortPath);
        // Measured after the prefix is gone. The short form can still be too long, for instance
        // where the volume keeps no short names.
        if (shortPath.empty() || shortPath.size() >= MAX_PATH)
            return {};
        program = shortPath;
    }
    return program;
}

// --- removal --------------------------------------------------------------------------------------
bool delete_by_handle(HANDLE handle)
{
    struct {
        DWORD flags;
    } extended{DISPOSITION_DELETE | DISPOSITION_POSIX_SEMANTICS | DISPOSITION_IGNORE_READONLY};
    if (setFileInformationByHandle(handle, FILE_DISPOSITION_INFO_EX_CLASS, &extended, sizeof extended))
        return true;
    FILE_DISPOSITION_INFO plain{TRUE};
    if (setFileInformationByHandle(handle, FILE_DISPOSITION_INFO_CLASS, &plain, sizeof plain))
        return true;
    BY_HANDLE_FILE_INFORMATION info{};
    // GetLastError() is read first in the condition, before another call can replace the error of
    // the failed deletion.
    if (GetLastError() != ERROR_ACCESS_DENIED || !GetFileInformationByHandle(handle, &info)
        || !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) || info.nNumberOfLinks != 1)
        return false;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = info.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
    // Zero would mean "leave the attributes as they are". A file whose only attribute is read-only
    // reaches zero here, so it needs the explicit normal value. The times left at zero in basic
    // stay unchanged by the same rule.
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return setFileInformationByHandle(handle, FILE_BASIC_INFO_CLASS, &basic, sizeof basic)
           && setFileInformationByHandle(handle, FILE_DISPOSITION_INFO_CLASS, &plain, sizeof plain);
}

namespace {

// The names in the folder open as handle (with FILE_LIST_DIRECTORY): read through the handle
// itself, so the listing is of the very folder that was checked. Empty when it cannot be read.
std::vector<std::wstring> names_in(HANDLE handle, bool &complete)
{
    std::vector<std::wstring> names;
    std::vector<ULONGLONG> storage(65536 / sizeof(ULONGLONG));
    BYTE *const buffer = reinterpret_cast<BYTE *>(storage.data());
    // Stays false unless the listing reaches its proper end, so the caller can tell an empty
    // folder from one that could not be read through.
    complete = false;
    for (int call = 0;; ++call) {
        // The first call restarts the listing from the top; later calls carry on from where the
        // handle stands.
        if (!getFileInformationByHandleEx(handle, call == 0 ? FILE_ID_BOTH_DIRECTORY_RESTART_INFO_CLASS
                                                            : FILE_ID_BOTH_DIRECTORY_INFO_CLASS,
                                          buffer, DWORD(storage.size() * sizeof(ULONGLONG)))) {
            complete = GetLastError() == ERROR_NO_MORE_FILES;
            return names;
        }
        for (BYTE *at = buffer;;) {
            const auto *entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(at);
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            // Following these two would lead the removal back into the folder itself or up to its
            // parent.
            if (name != L"." && name != L"..")
                names.push_back(name);
            if (entry->NextEntryOffset == 0)
                break;
            // The offset counts from the current entry, not from the start of the buffer; zero
            // marks the last one.
            at += entry->NextEntryOffset;
        }
    }
}

} // namespace

bool remove_tree(const std::wstring &path, const std::wstring &expected)
{
    // Backup semantics are needed to open a folder at all, and the reparse flag opens a link
    // itself rather than its target. Write access to attributes serves the read-only case in
    // delete_by_handle().
    Handle handle(CreateFileW(path.c_str(), DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
        const DWORD error = GetLastError();
        // Something already missing counts as removed; any other failure to open does not.
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.h, &info))
        return false;
    // Reached elsewhere: through a link that does not show as one (a Unix link under Wine). Left.
    if (!same_path(final_path(handle.h), expected))
        return false;
    // A folder that is a link is not entered: only the link is deleted, and what it points to
    // stays.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        bool complete = false;
        // The names are all read before the first child goes, so deletions cannot disturb the
        // listing. The children's results can be ignored: whatever survives keeps this folder from
        // being empty, and its own deletion then fails.
        for (const std::wstring &name : names_in(handle.h, complete))
            remove_tree(join_path(path, name), join_path(expected, name));
        if (!complete)
            return false;
    }
    if (!delete_by_handle(handle.h))
        return false;
    // Without POSIX semantics the name goes only when the last handle closes, so ours must close
    // before the check. If another program still holds the entry open, the name may remain and the
    // answer is false.
    handle.close();
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

} // namespace kestrune::launcher::win
