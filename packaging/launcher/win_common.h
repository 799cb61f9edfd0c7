// win_common.h: what every file of the launcher's Windows part uses: Windows calls looked up at
// run time, UTF-8 and UTF-16 text, the launcher's words (a line on standard error, a message box),
// and owned handles.
// The Windows part lives in namespace kestrune::launcher::win, for the launcher alone.
#pragma once

#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace kestrune::launcher::win {

// --- Windows calls newer than Windows XP, looked up so that the launcher starts everywhere -------
template<typename F>
F lookup(const wchar_t *module, const char *name)
{
    const HMODULE handle = GetModuleHandleW(module);
    return handle ? reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(handle, name))) : nullptr;
}

// One line on the launcher's standard error, when it has one (it is a GUI program: usually not).
void say(const std::string &text);

std::string narrow(const std::wstring &text);
std::wstring widen(std::string_view text);

// "what (Windows error N)", of the last error by default.
std::string failure(const char *what, DWORD error = GetLastError());
// The Windows error named by the last failure() text made (0 before any): what the words told to
// a person are chosen by.
DWORD last_failure_error();

// Tells a person: line on standard error, and box in a message box where the session has a
// desktop someone can answer (not a service's, nor a remote shell's, where a box would wait for
// ever).
void tell(const std::string &line, const std::string &box);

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

} // namespace kestrune::launcher::win
