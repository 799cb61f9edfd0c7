/* launcher_helper: Windows stand-ins for launcher_cases.sh. Plain C and the Win32 API.
 *
 *   launcher_helper devices
 *       As `adb devices` with no device attached, after leaving a detached process behind, as an
 *       adb client leaves its server: the process keeps the working directory it inherited for
 *       LINGER_MS milliseconds (default 40000) and writes that directory, in UTF-8, to the file
 *       that LINGER_LOG names. The stand-in is installed as adb.exe; any other call fails.
 *   launcher_helper --hold DIRECTORY MS
 *       Makes DIRECTORY its working directory (which keeps it from being removed) for MS ms.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static void write_utf8(const wchar_t *path, const wchar_t *text)
{
    char utf8[4 * MAX_PATH];
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE || size <= 1)
        return;
    DWORD written = 0;
    WriteFile(file, utf8, (DWORD)(size - 1), &written, NULL);
    CloseHandle(file);
}

static DWORD linger_ms(void)
{
    const wchar_t *value = _wgetenv(L"LINGER_MS");
    return value ? (DWORD)_wtol(value) : 40000;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 2 && wcscmp(argv[1], L"--linger") == 0) {
        wchar_t directory[MAX_PATH];
        const wchar_t *log = _wgetenv(L"LINGER_LOG");
        GetCurrentDirectoryW(MAX_PATH, directory);
        if (log)
            write_utf8(log, directory);
        Sleep(linger_ms());
        return 0;
    }
    if (argc == 4 && wcscmp(argv[1], L"--hold") == 0) {
        if (!SetCurrentDirectoryW(argv[2]))
            return 1;
        Sleep((DWORD)_wtol(argv[3]));
        return 0;
    }
    if (argc == 2 && wcscmp(argv[1], L"devices") == 0) {
        wchar_t self[MAX_PATH], command[MAX_PATH + 16];
        GetModuleFileNameW(NULL, self, MAX_PATH);
        swprintf(command, sizeof command / sizeof *command, L"\"%ls\" --linger", self);
        STARTUPINFOW startup;
        ZeroMemory(&startup, sizeof startup);
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        /* No handle inherited, no console: the caller's pipes close when this call ends. The
           working directory is this call's own. */
        if (CreateProcessW(NULL, command, NULL, NULL, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                           NULL, NULL, &startup, &process)) {
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        }
        fputs("List of devices attached\n\n", stdout);
        return 0;
    }
    fputs("launcher_helper: not a call this stand-in answers\n", stderr);
    return 1;
}
