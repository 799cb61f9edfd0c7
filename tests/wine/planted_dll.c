/* A DLL that a stranger leaves beside a download, under the name of a DLL Windows keeps in its
 * system folder: loaded into a process, it writes a file named after itself into the folder that
 * the variable PLANTED_DLL_FOLDER names, and does nothing else. tests/wine/downloads.py copies it
 * under several such names next to the one-file launcher: none may be loaded. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t folder[MAX_PATH], self[MAX_PATH], path[2 * MAX_PATH + 2];
        const DWORD length = GetEnvironmentVariableW(L"PLANTED_DLL_FOLDER", folder, MAX_PATH);
        const DWORD selfLength = GetModuleFileNameW(instance, self, MAX_PATH);
        if (length > 0 && length < MAX_PATH && selfLength > 0 && selfLength < MAX_PATH) {
            const wchar_t *name = self;
            for (const wchar_t *at = self; *at; ++at)
                if (*at == L'\\' || *at == L'/')
                    name = at + 1;
            lstrcpyW(path, folder);
            lstrcatW(path, L"\\");
            lstrcatW(path, name);
            lstrcatW(path, L".loaded");
            const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        }
    }
    return TRUE;
}
