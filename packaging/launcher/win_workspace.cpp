#include "win_workspace.h"

#include "launcher_core.h"
#include "win_files.h"

#include <sddl.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace kestrune::launcher::win {

namespace {

constexpr int REMOVAL_TRIES = 10; // 100 ms apart, after the program ended
constexpr std::size_t MAX_UNPACK_THREADS = 8;


// NtCreateFile's own constants, spelled out for headers that lack them.
constexpr ULONG CREATE_ONLY = 2;                     // FILE_CREATE
constexpr ULONG DIRECTORY = 0x00000001;              // FILE_DIRECTORY_FILE
constexpr ULONG SYNCHRONOUS = 0x00000020;            // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG OPEN_REPARSE_POINT = 0x00200000;     // FILE_OPEN_REPARSE_POINT
constexpr ULONG CASE_INSENSITIVE = 0x00000040;       // OBJ_CASE_INSENSITIVE

struct CountedName { // UNICODE_STRING
    USHORT length, maximumLength;
    PWSTR buffer;
};
struct ObjectAttributes { // OBJECT_ATTRIBUTES
    ULONG length;
    HANDLE rootDirectory;
    CountedName *objectName;
    ULONG attributes;
    PVOID securityDescriptor, securityQualityOfService;
};
struct IoStatus { // IO_STATUS_BLOCK
    union {
        LONG status;
        PVOID pointer;
    };
    ULONG_PTR information;
};
using NtCreateFileFn = LONG(WINAPI *)(PHANDLE, ACCESS_MASK, ObjectAttributes *, IoStatus *, PLARGE_INTEGER, ULONG, ULONG,
                                      ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(WINAPI *)(LONG);

// Creates the folder name (one part, no separator) new inside the folder open as parent, with
// security's access list (none: the parent's passed on), and returns it open with FOLDER_ACCESS,
// shared for reading and writing but not deletion. Invalid, with the Windows error, when it
// cannot.
Handle create_folder_in(HANDLE parent, const std::wstring &name, SECURITY_ATTRIBUTES *security, DWORD &error)
{
    // Looked up once: every folder of the program is made here, from several threads.
    static const auto ntCreateFile = lookup<NtCreateFileFn>(L"ntdll.dll", "NtCreateFile");
    static const auto toDosError = lookup<RtlNtStatusToDosErrorFn>(L"ntdll.dll", "RtlNtStatusToDosError");
    if (!ntCreateFile || !toDosError || name.empty() || name.size() > 32767) {
        error = ERROR_INVALID_FUNCTION;
        return {};
    }
    CountedName counted{USHORT(name.size() * sizeof(wchar_t)), USHORT(name.size() * sizeof(wchar_t)),
                        const_cast<PWSTR>(name.c_str())};
    ObjectAttributes attributes{sizeof attributes, parent, &counted, CASE_INSENSITIVE,
                                security ? security->lpSecurityDescriptor : nullptr, nullptr};
    IoStatus io{};
    HANDLE handle = nullptr;
    const LONG status = ntCreateFile(&handle, FOLDER_ACCESS, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ONLY,
                                     DIRECTORY | SYNCHRONOUS | OPEN_REPARSE_POINT, nullptr, 0);
    if (status < 0) {
        error = toDosError(status);
        return {};
    }
    return Handle(handle);
}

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

} // namespace

UserOnly::UserOnly()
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

UserOnly::~UserOnly()
{
    if (m_descriptor)
        LocalFree(m_descriptor);
}

// --- leftovers ------------------------------------------------------------------------------------
void remove_leftovers(const std::wstring &temp, const std::wstring &tempFinal)
{
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileExW(long_form(join_path(temp, widen(SEARCH_PATTERN))).c_str(), FindExInfoBasic,
                                           &entry, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        ReservationFacts facts;
        facts.name = narrow(entry.cFileName);
        if (!is_reservation_name(facts.name))
            continue;
        const std::wstring path = long_form(join_path(temp, entry.cFileName));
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
        const std::wstring folder = long_form(join_path(temp, widen(folder_name(facts.name))));
        const std::wstring folderFinal = join_path(tempFinal, widen(folder_name(facts.name)));
        std::wstring programPath = widen(*program);
        for (wchar_t &c : programPath)
            c = c == L'/' ? L'\\' : c;
        // The program first: while it runs, its file cannot go, and nothing else of it goes.
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            && !remove_tree(join_path(folder, programPath), join_path(folderFinal, programPath)))
            continue;
        if (remove_tree(folder, folderFinal) && delete_by_handle(reservation.h))
            say("removed the leftover " + narrow(folder));
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

// --- the launcher's own folder --------------------------------------------------------------------
void Workspace::release()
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

bool find_temp(Workspace &space, std::string &problem)
{
    space.temp = temp_folder(problem);
    if (space.temp.empty())
        return false;
    Handle temp(CreateFileW(long_form(space.temp).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    space.tempFinal = temp.valid() ? final_path(temp.h) : std::wstring();
    if (space.tempFinal.empty()) {
        problem = failure(("the temporary folder " + narrow(space.temp) + " cannot be opened").c_str());
        return false;
    }
    return true;
}

bool reserve(Workspace &space, UserOnly &userOnly, const std::string &program, std::string &problem)
{
    const std::string content = marker(program);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = reservation_name(random_number());
        const std::wstring path = long_form(join_path(space.temp, widen(name)));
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
        const std::wstring folder = long_form(join_path(space.temp, widen(folder_name(name))));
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
        space.folderHandle = Handle(CreateFileW(folder.c_str(), FOLDER_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                nullptr, OPEN_EXISTING,
                                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        space.folderFinal = space.folderHandle.valid() ? final_path(space.folderHandle.h) : std::wstring();
        if (space.folderFinal.empty() || !same_path(space.folderFinal, join_path(space.tempFinal, widen(folder_name(name))))) {
            problem = "the program's folder is not where it was created";
            return false;
        }
        return true;
    }
    problem = "no new name for the program's folder in 16 tries";
    return false;
}

bool unpack(const Target &target, const Payload &payload, std::string &problem)
{
    // The folders first, one after another. Those made so far, as the payload names them, are
    // each held open until the end without sharing deletion: none of them can be renamed away or
    // swapped for a link while files are created through it.
    std::vector<std::pair<std::string, Handle>> created;
    for (const PayloadEntry &entry : payload.entries) {
        // Each folder on the way, new, created inside its parent's handle: no path is walked to
        // reach it, and one already there was not made by this launcher.
        for (std::size_t slash = entry.path.find('/'); slash != std::string::npos; slash = entry.path.find('/', slash + 1)) {
            const std::string folder = entry.path.substr(0, slash);
            const std::size_t parentEnd = folder.rfind('/');
            HANDLE parent = parentEnd == std::string::npos ? target.handle : INVALID_HANDLE_VALUE;
            bool made = false;
            for (const auto &[done, handle] : created) {
                made = made || done == folder;
                if (parentEnd != std::string::npos && done == folder.substr(0, parentEnd))
                    parent = handle.h;
            }
            if (made)
                continue;
            DWORD error = 0;
            Handle handle = create_folder_in(parent, widen(folder.substr(parentEnd + 1)), target.security, error);
            if (!handle.valid()) {
                problem = failure(("could not create the folder " + folder).c_str(), error);
                return false;
            }
            created.emplace_back(folder, std::move(handle));
        }
    }

    // Then the files, each an independent zlib stream, on every core: the largest first, so that
    // no core is left with a large one at the end.
    std::vector<const PayloadEntry *> order;
    for (const PayloadEntry &entry : payload.entries)
        order.push_back(&entry);
    std::stable_sort(order.begin(), order.end(),
                     [](const PayloadEntry *a, const PayloadEntry *b) { return a->storedSize > b->storedSize; });
    // Windows' own threads and lock: the launcher carries no thread library of C++'s.
    struct Shared {
        const std::vector<const PayloadEntry *> *order;
        const Target *target;
        volatile LONG next = -1;
        volatile LONG failed = 0;
        SRWLOCK lock = SRWLOCK_INIT;
        std::string failedWhat;
        DWORD failedError = 0;
        void fail(std::string what, DWORD error)
        {
            AcquireSRWLockExclusive(&lock);
            if (!failed) {
                failedWhat = std::move(what), failedError = error;
                InterlockedExchange(&failed, 1);
            }
            ReleaseSRWLockExclusive(&lock);
        }
        void work()
        {
            for (std::size_t i = std::size_t(InterlockedIncrement(&next)); i < order->size() && !failed;
                 i = std::size_t(InterlockedIncrement(&next))) {
                const PayloadEntry &entry = *(*order)[i];
                const std::wstring path = windows_path(target->folder, entry.path);
                Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, target->security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
                if (!file.valid()) {
                    fail("could not create " + entry.path, GetLastError());
                    return;
                }
                if (!same_path(final_path(file.h), windows_path(target->folderFinal, entry.path))) {
                    delete_by_handle(file.h);
                    fail(entry.path + " was created outside the program's folder", 0);
                    return;
                }
                DWORD lastError = 0;
                const std::string error = unpack_entry(entry, [&](const std::uint8_t *data, std::size_t size) {
                    DWORD written = 0;
                    if (!WriteFile(file.h, data, DWORD(size), &written, nullptr)) {
                        lastError = GetLastError();
                        return false;
                    }
                    // Fewer bytes written than given, without an error: the drive is full.
                    lastError = written == size ? 0 : ERROR_DISK_FULL;
                    return written == size;
                });
                if (!error.empty()) {
                    fail(error, lastError);
                    return;
                }
            }
        }
        static DWORD WINAPI helper(LPVOID self)
        {
            static_cast<Shared *>(self)->work();
            return 0;
        }
    } shared;
    shared.order = &order, shared.target = &target;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const std::size_t threads = std::min<std::size_t>({std::max<DWORD>(1, system.dwNumberOfProcessors), MAX_UNPACK_THREADS,
                                                      order.size()});
    std::vector<Handle> helpers;
    for (std::size_t i = 1; i < threads; ++i) {
        const HANDLE helper = CreateThread(nullptr, 256 * 1024, &Shared::helper, &shared, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (!helper)
            break; // fewer helpers: the rest is done by those there are
        helpers.emplace_back(helper);
    }
    shared.work();
    for (const Handle &helper : helpers)
        WaitForSingleObject(helper.h, INFINITE);
    const bool failed = shared.failed != 0;
    const std::string failedWhat = shared.failedWhat;
    const DWORD failedError = shared.failedError;
    if (failed) {
        problem = failedError ? failure(failedWhat.c_str(), failedError) : failedWhat;
        return false;
    }
    return true;
}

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

} // namespace kestrune::launcher::win
