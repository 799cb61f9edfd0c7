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
//      program could not be unpacked or started, with nothing left, and the reason told in one
//      message box and on standard error (launcher_messages.h words it).
// Removal works on handles and never follows a link (win_files.h says how). Every path is used in
// its \\?\ form, so no length limit of 260 characters applies. Nothing is shown but the answers of
// 1 and 4, and no box where no one can answer it (a service, a remote shell).
// Started with its one option, --extract FOLDER, it instead unpacks the program's folder into
// FOLDER, a new folder, and starts nothing (win_extract.h).
//
// This file holds the entry and the order of those steps; the rest is in namespace
// kestrune::launcher::win:
//   win_host.*       1: the host's facts, and the answer shown when it cannot run the program;
//   win_workspace.*  2 and 3: the access list, the leftovers, the reservation and its folder, the
//                    payload and its unpacking, and their removal at the end;
//   win_extract.*    --extract FOLDER;
//   win_files.*      paths (\\?\ and plain forms, final paths, the temporary folder) and removal
//                    by handle;
//   win_common.*     looked-up calls, text conversion, the launcher's words, handles.
// What is decided without Windows is in launcher_core.* and payload.*, tested natively.
#include "win_common.h"
#include "win_extract.h"
#include "win_files.h"
#include "win_host.h"
#include "win_workspace.h"

#include "launcher_core.h"
#include "launcher_messages.h"
#include "payload.h"

#include <shellapi.h>

#include <string>

using namespace kestrune::launcher;
using namespace kestrune::launcher::win;

namespace {

constexpr DWORD LOAD_SYSTEM32 = 0x00000800; // LOAD_LIBRARY_SEARCH_SYSTEM32

// Tells the person why the program did not start (win_common.h: tell()), and gives the status.
UINT not_started(Trouble trouble, const std::wstring &temp, const std::string &detail)
{
    const Telling words = telling(trouble, narrow(plain_form(temp)), detail);
    tell(words.line(), words.box());
    return NOT_STARTED;
}

// DLLs from the system folder only, before anything loads one. (Windows 7 without its update
// KB2533623 lacks the call; it is answered as too old.)
void system_dlls_only()
{
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI *)(DWORD);
    if (const auto setDefault = lookup<SetDefaultDllDirectoriesFn>(L"kernel32.dll", "SetDefaultDllDirectories"))
        setDefault(LOAD_SYSTEM32);
    SetDllDirectoryW(L"");
}

// --extract FOLDER (win_extract.h); folder is null when the option came without exactly one.
UINT extract_command(const wchar_t *folder)
{
    system_dlls_only();
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    if (!load_file_calls())
        return not_started(Trouble::Start, {}, "this Windows lacks calls that Windows 10 has");
    if (!folder)
        return extract_usage();
    return extract(load_payload(), folder);
}

UINT run()
{
    system_dlls_only();
    if (!host_runs_program())
        return HOST_UNSUITABLE;
    // No error box of Windows' own for a failing file or drive while the launcher works: it says
    // what went wrong itself. The program gets Windows' default mode (CREATE_DEFAULT_ERROR_MODE).
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    if (!load_file_calls())
        return not_started(Trouble::Start, {}, "this Windows lacks calls that Windows 10 has");

    // The launcher's own working folder: the system folder, out of the way of any removal.
    wchar_t system[MAX_PATH];
    const UINT systemLength = GetSystemDirectoryW(system, MAX_PATH);
    if (systemLength == 0 || systemLength >= MAX_PATH)
        return not_started(Trouble::Start, {}, failure("the system folder is unknown"));
    SetCurrentDirectoryW(system);

    const Payload payload = load_payload();
    if (!payload.error.empty())
        return not_started(Trouble::Damaged, {}, payload.error);
    Workspace space;
    std::string problem;
    if (!find_temp(space, problem))
        return not_started(Trouble::NoTemp, {}, problem);
    UserOnly userOnly;
    if (!userOnly.valid())
        return not_started(Trouble::Unpack, space.temp, failure("could not make an access list for the user alone"));

    remove_leftovers(space.temp, space.tempFinal);
    LARGE_INTEGER frequency, before, after;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    if (!reserve(space, userOnly, payload.program, problem)
        || !unpack({space.folder, space.folderFinal, space.folderHandle.h, userOnly.get()}, payload, problem)) {
        space.release();
        return not_started(unpack_trouble(last_failure_error()), space.temp, problem);
    }
    QueryPerformanceCounter(&after);
    say("unpacked " + std::to_string(payload.entries.size()) + " files (" + std::to_string(payload.totalSize / 1024)
        + " KiB) in " + std::to_string((after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart) + " ms");

    // The program, started by a plain path (start_path() says which).
    const std::wstring programPath = windows_path(space.folder, payload.program);
    const std::wstring program = start_path(programPath);
    if (program.empty()) {
        space.release();
        return not_started(Trouble::PathTooLong, space.temp,
                           "the program's path is " + std::to_string(plain_form(programPath).size())
                               + " characters long, and it has no short form of fewer than 260");
    }
    std::wstring commandLine = L"\"" + program + L"\"";
    // Started by its short form, the program is named relative to its own folder, made the
    // launcher's working folder for the call alone: Windows completes such a name from the working
    // folder only, never from the search path. Wine builds the new process's image path from the
    // long form of the name it is given in a buffer of MAX_PATH characters, and with a full name
    // whose long form is longer it starts nothing ("file not found"); with a relative one it
    // stays within the buffer.
    std::wstring application = program;
    const size_t slash = program.rfind(L'\\');
    const bool fromFolder = program.size() < plain_form(programPath).size() && slash != std::wstring::npos
                            && SetCurrentDirectoryW(program.substr(0, slash + 1).c_str());
    if (fromFolder)
        application = L".\\" + program.substr(slash + 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                        CREATE_DEFAULT_ERROR_MODE, nullptr, system, &startup, &process);
    const DWORD startError = GetLastError();
    if (fromFolder)
        SetCurrentDirectoryW(system);
    if (!started) {
        space.release();
        return not_started(start_trouble(startError), space.temp,
                           failure(("could not start " + narrow(program)).c_str(), startError));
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
    // One option, --extract FOLDER; any other arguments are ignored, as they always were, and the
    // program is given none.
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    UINT status;
    if (arguments && count >= 2 && lstrcmpW(arguments[1], L"--extract") == 0)
        status = extract_command(count == 3 ? arguments[2] : nullptr);
    else
        status = run();
    // ExitProcess rather than a return: every 32-bit status passes unchanged.
    ExitProcess(status);
}
