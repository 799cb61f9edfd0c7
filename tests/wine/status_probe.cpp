// Starts the one-file launcher, waits for the program it starts, ends that program from outside
// with a given exit status (TerminateProcess, as a task manager or .NET's Process.Kill() does)
// and prints the launcher's own exit status as Windows gives it, all 32 bits of it (a Wine
// process's status reaches Linux with 8 bits only):
//
//   status_probe.exe LAUNCHER.exe PROGRAM.exe STATUS     (STATUS in decimal or 0x hex)
//   -> "launcher status 0xffffffff"
//
// Exits with 1, saying why, when the program did not appear or the launcher did not end within
// 60 s. Used by tests/wine/downloads.py.
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The process of the program name whose parent is parent, or 0.
DWORD child_named(DWORD parent, const wchar_t *name)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ParentProcessID == parent && _wcsicmp(entry.szExeFile, name) == 0)
            found = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    return found;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: status_probe.exe LAUNCHER.exe PROGRAM.exe STATUS\n");
        return 2;
    }
    const DWORD status = DWORD(std::wcstoul(argv[3], nullptr, 0));
    std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION launcher{};
    if (!CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &launcher)) {
        std::printf("the launcher could not be started (Windows error %lu)\n", GetLastError());
        return 1;
    }
    CloseHandle(launcher.hThread);
    DWORD program = 0;
    for (int tries = 0; tries < 600 && !program; ++tries) {
        if (WaitForSingleObject(launcher.hProcess, 100) == WAIT_OBJECT_0)
            break;
        program = child_named(launcher.dwProcessId, argv[2]);
    }
    if (!program) {
        DWORD early = 0;
        GetExitCodeProcess(launcher.hProcess, &early);
        std::printf("the launcher started no %ls within 60 s (its status: 0x%08lx)\n", argv[2], early);
        return 1;
    }
    // A moment for the program to be up, as a person's or a tool's kill comes later.
    Sleep(500);
    const HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, program);
    if (!handle || !TerminateProcess(handle, status)) {
        std::printf("the program could not be ended (Windows error %lu)\n", GetLastError());
        return 1;
    }
    CloseHandle(handle);
    if (WaitForSingleObject(launcher.hProcess, 60000) != WAIT_OBJECT_0) {
        std::printf("the launcher did not end within 60 s of the program's end\n");
        return 1;
    }
    DWORD ended = 0;
    GetExitCodeProcess(launcher.hProcess, &ended);
    std::printf("launcher status 0x%08lx\n", ended);
    return 0;
}
