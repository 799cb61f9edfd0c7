// The one-file launcher's Windows part. Started, it
//   1. takes DLLs from the system folder only, and answers, in one message box and with status
//      125, on a PC that cannot run the program (not x64-capable, or older than Windows 10 1809);
//   2. removes the leftovers of earlier launchers: a reservation <TEMP>\vqc-<16 hex>.tmp holding
//      exactly the launcher's marker that nobody holds open, with its folder;
//   3. reserves a new name (the file is created new, with only the user's access, and held open
//      unshared while the launcher runs), creates the folder <name>.d new beside it, and unpacks
//      the payload into it;
//   4. runs the program with the system folder as its working folder, waits for it, removes the
//      folder and then the reservation (both stay for a later launcher when something holds the
//      folder), and ends with the program's exit status, every 32-bit value of it; 126 when the
//      program could not be unpacked or started, with nothing left.
// Removal works on handles: each entry is opened without following a link, its final path must
// be where the walk expects it, and it is deleted through that handle; a link is removed by its
// own name, a file elsewhere is never reached and no attribute changes. Every path is used in its
// \\?\ form, so no length limit of 260 characters applies. Nothing is shown but the answer of 1.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <sddl.h>

#include "launcher_core.h"
#include "payload.h"

#include <string>
#include <vector>

using namespace kestrune::launcher;

namespace {

// --- Windows calls newer than Windows XP, looked up so that the launcher starts everywhere -------
template<typename F>
F lookup(const wchar_t *module, const char *name)
{
    const HMODULE handle = GetModuleHandleW(module);
    return handle ? reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(handle, name))) : nullptr;
}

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
constexpr DWORD LOAD_SYSTEM32 = 0x00000800; // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr int REMOVAL_TRIES = 10;           // 100 ms apart, after the program ended

// One line on the launcher's standard error, when it has one (it is a GUI program: usually not).
void say(const std::string &text)
{
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error && error != INVALID_HANDLE_VALUE) {
        const std::string line = "launcher: " + text + "\n";
        DWORD written = 0;
        WriteFile(error, line.data(), DWORD(line.size()), &written, nullptr);
    }
}

std::string narrow(const std::wstring &text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

std::wstring widen(std::string_view text)
{
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(size > 0 ? size : 0, L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), result.data(), size);
    return result;
}

std::string failure(const char *what, DWORD error = GetLastError())
{
    return std::string(what) + " (Windows error " + std::to_string(error) + ")";
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle(Handle &&other) noexcept : h(other.h) { other.h = INVALID_HANDLE_VALUE; }
    Handle &operator=(Handle &&other) noexcept
    {
        std::swap(h, other.h);
        return *this;
    }
    ~Handle() { close(); }
    void close()
    {
        if (valid())
            CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    bool valid() const { return h && h != INVALID_HANDLE_VALUE; }
};

// --- the host -------------------------------------------------------------------------------------
HostFacts host_facts()
{
    HostFacts facts;
    // The true version: GetVersionEx answers what the manifest declares.
    using RtlGetVersionFn = LONG(WINAPI *)(OSVERSIONINFOW *);
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (const auto rtlGetVersion = lookup<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion"); rtlGetVersion && rtlGetVersion(&version) == 0)
        facts.major = version.dwMajorVersion, facts.minor = version.dwMinorVersion, facts.build = version.dwBuildNumber;

    // The machine itself, as a process also under emulation on ARM64 learns it: IsWow64Process2
    // (Windows 10 1511 on), else GetNativeSystemInfo.
    using IsWow64Process2Fn = BOOL(WINAPI *)(HANDLE, USHORT *, USHORT *);
    USHORT process = 0, native = 0;
    if (const auto isWow64Process2 = lookup<IsWow64Process2Fn>(L"kernel32.dll", "IsWow64Process2");
        isWow64Process2 && isWow64Process2(GetCurrentProcess(), &process, &native)) {
        facts.nativeMachine = native;
    } else {
        SYSTEM_INFO info{};
        GetNativeSystemInfo(&info);
        facts.nativeMachine = info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? MACHINE_AMD64
                              : info.wProcessorArchitecture == 12 /* ARM64 */           ? MACHINE_ARM64
                              : info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM ? MACHINE_ARMNT
                                                                                         : MACHINE_I386;
    }
    if (facts.nativeMachine == MACHINE_AMD64) {
        facts.runsAmd64 = true;
    } else if (facts.nativeMachine == MACHINE_ARM64) {
        // x64 programs run on ARM64 where Windows says so (Windows 11 on); before, they do not.
        using GetMachineTypeAttributesFn = HRESULT(WINAPI *)(USHORT, int *);
        int attributes = 0;
        if (const auto getAttributes = lookup<GetMachineTypeAttributesFn>(L"kernel32.dll", "GetMachineTypeAttributes");
            getAttributes && SUCCEEDED(getAttributes(MACHINE_AMD64, &attributes)))
            facts.runsAmd64 = (attributes & 1) != 0; // UserEnabled
    }
    return facts;
}

// --- paths ----------------------------------------------------------------------------------------
// The \\?\ form of a full path.
std::wstring long_form(const std::wstring &full)
{
    if (full.rfind(L"\\\\?\\", 0) == 0)
        return full;
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// A path without its \\?\ prefix, as programs other than the launcher take it.
std::wstring plain_form(const std::wstring &path)
{
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

bool same_path(const std::wstring &a, const std::wstring &b)
{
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

// Where Windows reaches an open handle, after every link on the way (of a link opened as itself,
// the link's own place): its volume's serial number and its path on that volume, as
// "1234abcd:\users\me\Temp\x". Empty when Windows cannot say. (GetFinalPathNameByHandleW would
// give a drive too, but Wine's gives nothing for paths longer than 260 characters.)
std::wstring final_path(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    std::vector<ULONGLONG> buffer(65536 / sizeof(ULONGLONG) + 1);
    if (!GetFileInformationByHandle(handle, &info)
        || !getFileInformationByHandleEx(handle, FILE_NAME_INFO_CLASS, buffer.data(), DWORD(buffer.size() * sizeof(ULONGLONG))))
        return {};
    const auto *name = reinterpret_cast<const FILE_NAME_INFO *>(buffer.data());
    std::wstring path(name->FileName, name->FileNameLength / sizeof(wchar_t));
    while (!path.empty() && path.back() == L'\\')
        path.pop_back();
    wchar_t volume[16];
    wsprintfW(volume, L"%08lx:", info.dwVolumeSerialNumber);
    return volume + path;
}

// The user's own temporary folder: TMP, else TEMP (as Windows looks for it), which must exist as
// a folder. Nothing else is ever taken in its place, and it is never created.
std::wstring temp_folder(std::string &problem)
{
    std::wstring value;
    for (const wchar_t *name : {L"TMP", L"TEMP"}) {
        wchar_t buffer[32768];
        const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
        if (length > 0 && length < 32768) {
            value.assign(buffer, length);
            break;
        }
    }
    if (value.empty()) {
        problem = "neither TMP nor TEMP names the user's temporary folder";
        return {};
    }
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

// Security attributes giving the current user alone full access, inherited by what is created
// inside; nothing is inherited from the folder above.
class UserOnly {
public:
    UserOnly()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> user(size ? size : 1);
        wchar_t *sid = nullptr;
        if (GetTokenInformation(token, TokenUser, user.data(), size, &size)
            && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid, &sid)) {
            const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
            LocalFree(sid);
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &m_descriptor, nullptr);
        }
        CloseHandle(token);
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = m_descriptor;
    }
    ~UserOnly()
    {
        if (m_descriptor)
            LocalFree(m_descriptor);
    }
    bool valid() const { return m_descriptor != nullptr; }
    SECURITY_ATTRIBUTES *get() { return &m_attributes; }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

// --- removal --------------------------------------------------------------------------------------
// Deletes what handle (opened with DELETE) names: with POSIX semantics where Windows has them, so
// the name goes at once, and past a read-only attribute without changing it. Where Windows lacks
// those, a read-only file is made writable first, but only when its one name is this one: the
// attribute belongs to the file, which a hard link shares with places elsewhere.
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
    if (GetLastError() != ERROR_ACCESS_DENIED || !GetFileInformationByHandle(handle, &info)
        || !(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) || info.nNumberOfLinks != 1)
        return false;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = info.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY);
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return setFileInformationByHandle(handle, FILE_BASIC_INFO_CLASS, &basic, sizeof basic)
           && setFileInformationByHandle(handle, FILE_DISPOSITION_INFO_CLASS, &plain, sizeof plain);
}

// The names in the folder open as handle (with FILE_LIST_DIRECTORY): read through the handle
// itself, so the listing is of the very folder that was checked. Empty when it cannot be read.
std::vector<std::wstring> names_in(HANDLE handle, bool &complete)
{
    std::vector<std::wstring> names;
    std::vector<ULONGLONG> storage(65536 / sizeof(ULONGLONG));
    BYTE *const buffer = reinterpret_cast<BYTE *>(storage.data());
    complete = false;
    for (int call = 0;; ++call) {
        if (!getFileInformationByHandleEx(handle, call == 0 ? FILE_ID_BOTH_DIRECTORY_RESTART_INFO_CLASS
                                                            : FILE_ID_BOTH_DIRECTORY_INFO_CLASS,
                                          buffer, DWORD(storage.size() * sizeof(ULONGLONG)))) {
            complete = GetLastError() == ERROR_NO_MORE_FILES;
            return names;
        }
        for (BYTE *at = buffer;;) {
            const auto *entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO *>(at);
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                names.push_back(name);
            if (entry->NextEntryOffset == 0)
                break;
            at += entry->NextEntryOffset;
        }
    }
}

// Removes path (\\?\ form) and, for a folder, everything in it, when Windows reaches it at
// expected (its final path). Returns whether it is gone.
bool remove_tree(const std::wstring &path, const std::wstring &expected)
{
    Handle handle(CreateFileW(path.c_str(), DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.h, &info))
        return false;
    // Reached elsewhere: through a link that does not show as one (a Unix link under Wine). Left.
    if (!same_path(final_path(handle.h), expected))
        return false;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        bool complete = false;
        for (const std::wstring &name : names_in(handle.h, complete))
            remove_tree(path + L"\\" + name, expected + L"\\" + name);
        if (!complete)
            return false;
    }
    if (!delete_by_handle(handle.h))
        return false;
    handle.close();
    return GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// --- leftovers ------------------------------------------------------------------------------------
// Removes every leftover of an earlier launcher in temp: a reservation that is exactly the
// launcher's (its name and its marker) and that nobody holds, with its folder, unless the program
// still runs from there (its file cannot be deleted): then both stay.
void remove_leftovers(const std::wstring &temp, const std::wstring &tempFinal)
{
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileExW(long_form(temp + L"\\" + widen(SEARCH_PATTERN)).c_str(), FindExInfoBasic,
                                           &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        ReservationFacts facts;
        facts.name = narrow(entry.cFileName);
        if (!is_reservation_name(facts.name))
            continue;
        const std::wstring path = long_form(temp + L"\\" + entry.cFileName);
        // No sharing: a running launcher holds its own reservation so, and a reservation taken here
        // cannot be taken by another launcher while its folder goes.
        Handle reservation(CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!reservation.valid())
            continue;
        facts.heldByNobody = true;
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(reservation.h, &info))
            continue;
        facts.plainFile = !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        facts.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        if (facts.plainFile && facts.size <= MARKER_MAX_SIZE) {
            facts.contents.resize(std::size_t(facts.size));
            DWORD read = 0;
            if (!ReadFile(reservation.h, facts.contents.data(), DWORD(facts.size), &read, nullptr) || read != facts.size)
                continue;
        }
        const std::optional<std::string> program = leftover_program(facts);
        if (!program)
            continue;
        const std::wstring folder = long_form(temp + L"\\" + widen(folder_name(facts.name)));
        const std::wstring folderFinal = tempFinal + L"\\" + widen(folder_name(facts.name));
        std::wstring programPath = widen(*program);
        for (wchar_t &c : programPath)
            c = c == L'/' ? L'\\' : c;
        // The program first: while it runs, its file cannot go, and nothing else of it goes.
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            && !remove_tree(folder + L"\\" + programPath, folderFinal + L"\\" + programPath))
            continue;
        if (remove_tree(folder, folderFinal) && delete_by_handle(reservation.h))
            say("removed the leftover " + narrow(folder));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

// --- the launcher's own folder --------------------------------------------------------------------
struct Workspace {
    std::wstring temp, tempFinal;
    Handle reservation;      // held unshared for the whole run
    std::wstring folder;     // \\?\ form
    std::wstring folderFinal;
    Handle folderHandle;     // held without sharing deletion: the folder cannot be renamed away

    // Removes the folder (trying again for a moment while something holds it), then the
    // reservation; when the folder stays, so does the reservation, for a later launcher.
    void release()
    {
        if (!reservation.valid())
            return;
        folderHandle.close();
        bool removed = false;
        for (int attempt = 0; attempt < REMOVAL_TRIES && !removed; ++attempt) {
            if (attempt)
                Sleep(100);
            removed = remove_tree(folder, folderFinal);
        }
        if (removed)
            delete_by_handle(reservation.h);
        else
            say("the folder " + narrow(folder) + " stays for a later launcher: something still holds it");
        reservation.close();
    }
};

std::uint64_t random_number()
{
    std::uint64_t value = 0;
    // RtlGenRandom, exported by advapi32 under this name since Windows XP.
    using RtlGenRandomFn = BOOLEAN(WINAPI *)(PVOID, ULONG);
    if (const auto generate = lookup<RtlGenRandomFn>(L"advapi32.dll", "SystemFunction036"); generate && generate(&value, sizeof value))
        return value;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return (std::uint64_t(GetCurrentProcessId()) << 32) ^ std::uint64_t(counter.QuadPart) ^ (value << 7);
}

bool reserve(Workspace &space, UserOnly &userOnly, const std::string &program, std::string &problem)
{
    const std::string content = marker(program);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = reservation_name(random_number());
        const std::wstring path = long_form(space.temp + L"\\" + widen(name));
        Handle reservation(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, userOnly.get(), CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!reservation.valid()) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS)
                continue;
            problem = failure(("could not create a reservation in " + narrow(space.temp)).c_str());
            return false;
        }
        DWORD written = 0;
        if (!WriteFile(reservation.h, content.data(), DWORD(content.size()), &written, nullptr) || written != content.size()) {
            problem = failure("could not write the reservation's marker");
            delete_by_handle(reservation.h);
            return false;
        }
        // The folder is new or not at all: whatever stands at its name (a link, a folder
        // planted there) is not the launcher's, and another name is taken.
        const std::wstring folder = long_form(space.temp + L"\\" + widen(folder_name(name)));
        if (!CreateDirectoryW(folder.c_str(), userOnly.get())) {
            const DWORD error = GetLastError();
            delete_by_handle(reservation.h);
            if (error == ERROR_ALREADY_EXISTS)
                continue;
            problem = failure("could not create the program's folder", error);
            return false;
        }
        space.reservation = std::move(reservation);
        space.folder = folder;
        space.folderHandle = Handle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, OPEN_EXISTING,
                                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        space.folderFinal = space.folderHandle.valid() ? final_path(space.folderHandle.h) : std::wstring();
        if (space.folderFinal.empty() || !same_path(space.folderFinal, space.tempFinal + L"\\" + widen(folder_name(name)))) {
            problem = "the program's folder is not where it was created";
            return false;
        }
        return true;
    }
    problem = "no new name for the program's folder in 16 tries";
    return false;
}

std::wstring windows_path(const std::wstring &base, const std::string &relative)
{
    std::wstring path = base + L"\\" + widen(relative);
    for (std::size_t i = base.size(); i < path.size(); ++i)
        path[i] = path[i] == L'/' ? L'\\' : path[i];
    return path;
}

bool unpack(Workspace &space, const Payload &payload, UserOnly &userOnly, std::string &problem)
{
    std::vector<std::string> created; // folders made so far, as the payload names them
    for (const PayloadEntry &entry : payload.entries) {
        // Each folder on the way, new: one already there was not made by this launcher.
        for (std::size_t slash = entry.path.find('/'); slash != std::string::npos; slash = entry.path.find('/', slash + 1)) {
            const std::string folder = entry.path.substr(0, slash);
            bool made = false;
            for (const std::string &done : created)
                made = made || done == folder;
            if (made)
                continue;
            if (!CreateDirectoryW(windows_path(space.folder, folder).c_str(), userOnly.get())) {
                problem = failure(("could not create the folder " + folder).c_str());
                return false;
            }
            created.push_back(folder);
        }
        const std::wstring path = windows_path(space.folder, entry.path);
        Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, userOnly.get(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            problem = failure(("could not create " + entry.path).c_str());
            return false;
        }
        if (!same_path(final_path(file.h), windows_path(space.folderFinal, entry.path))) {
            problem = entry.path + " was created outside the program's folder";
            delete_by_handle(file.h);
            return false;
        }
        DWORD lastError = 0;
        const std::string error = unpack_entry(entry, [&](const std::uint8_t *data, std::size_t size) {
            DWORD written = 0;
            const bool ok = WriteFile(file.h, data, DWORD(size), &written, nullptr) && written == size;
            lastError = ok ? 0 : GetLastError();
            return ok;
        });
        if (!error.empty()) {
            problem = error + (lastError ? " (Windows error " + std::to_string(lastError) + ")" : "");
            return false;
        }
    }
    return true;
}

// The payload: resource 1 of type RCDATA.
Payload load_payload()
{
    const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10));
    const HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    const void *data = loaded ? LockResource(loaded) : nullptr;
    if (!data) {
        Payload payload;
        payload.error = "the launcher carries no payload";
        return payload;
    }
    return read_payload(static_cast<const std::uint8_t *>(data), SizeofResource(nullptr, resource));
}

UINT run()
{
    // DLLs from the system folder only, before anything loads one. (Windows 7 without its update
    // KB2533623 lacks the call; it is answered below as too old.)
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI *)(DWORD);
    if (const auto setDefault = lookup<SetDefaultDllDirectoriesFn>(L"kernel32.dll", "SetDefaultDllDirectories"))
        setDefault(LOAD_SYSTEM32);
    SetDllDirectoryW(L"");

    const HostAnswer answer = host_answer(host_facts());
    if (!answer.runs) {
        say(answer.message);
        MessageBoxW(nullptr, widen(answer.message).c_str(), L"Velquist Compatibility Check",
                    MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
        return HOST_UNSUITABLE;
    }
    // No error box of Windows' own for a failing file or drive: the launcher says nothing.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    setFileInformationByHandle = lookup<SetFileInformationByHandleFn>(L"kernel32.dll", "SetFileInformationByHandle");
    getFileInformationByHandleEx = lookup<GetFileInformationByHandleExFn>(L"kernel32.dll", "GetFileInformationByHandleEx");
    if (!setFileInformationByHandle || !getFileInformationByHandleEx) {
        say("this Windows lacks calls that Windows 10 has");
        return NOT_STARTED;
    }

    // The launcher's own working folder: the system folder, out of the way of any removal.
    wchar_t system[MAX_PATH];
    const UINT systemLength = GetSystemDirectoryW(system, MAX_PATH);
    if (systemLength == 0 || systemLength >= MAX_PATH) {
        say(failure("the system folder is unknown"));
        return NOT_STARTED;
    }
    SetCurrentDirectoryW(system);

    const Payload payload = load_payload();
    if (!payload.error.empty()) {
        say(payload.error);
        return NOT_STARTED;
    }
    Workspace space;
    std::string problem;
    space.temp = temp_folder(problem);
    if (space.temp.empty()) {
        say(problem);
        return NOT_STARTED;
    }
    {
        Handle temp(CreateFileW(long_form(space.temp).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        space.tempFinal = temp.valid() ? final_path(temp.h) : std::wstring();
        if (space.tempFinal.empty()) {
            say(failure(("the temporary folder " + narrow(space.temp) + " cannot be opened").c_str()));
            return NOT_STARTED;
        }
    }
    UserOnly userOnly;
    if (!userOnly.valid()) {
        say(failure("could not make an access list for the user alone"));
        return NOT_STARTED;
    }

    remove_leftovers(space.temp, space.tempFinal);
    if (!reserve(space, userOnly, payload.program, problem) || !unpack(space, payload, userOnly, problem)) {
        say(problem);
        space.release();
        return NOT_STARTED;
    }

    // The program, started by a plain path (Windows starts no program by a \\?\ path, and the
    // program finds its DLLs and plugins from the path it was started by): the full one where it
    // is short enough, else the short (8.3) form of the same path, which Windows keeps for
    // every long name on volumes that have short names (the system drive by default).
    std::wstring program = plain_form(windows_path(space.folder, payload.program));
    if (program.size() >= MAX_PATH) {
        std::wstring shortPath(32768, L'\0');
        const DWORD length = GetShortPathNameW(windows_path(space.folder, payload.program).c_str(), shortPath.data(),
                                               DWORD(shortPath.size()));
        shortPath.resize(length < shortPath.size() ? length : 0);
        shortPath = plain_form(shortPath);
        if (shortPath.empty() || shortPath.size() >= MAX_PATH) {
            say("the program's path in " + narrow(space.temp) + " is longer than Windows starts programs from ("
                + std::to_string(program.size()) + " characters), and it has no short form that is not");
            space.release();
            return NOT_STARTED;
        }
        program = shortPath;
    }
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, system, &startup, &process)) {
        say(failure(("could not start " + narrow(program)).c_str()));
        space.release();
        return NOT_STARTED;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = NOT_STARTED;
    if (!GetExitCodeProcess(process.hProcess, &status)) {
        say(failure("the program's exit status is unknown"));
        status = NOT_STARTED;
    }
    CloseHandle(process.hProcess);
    space.release();
    return status;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // ExitProcess rather than a return: every 32-bit status passes unchanged.
    ExitProcess(run());
}
