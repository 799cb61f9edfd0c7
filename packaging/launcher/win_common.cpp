/*
 * Carries the launcher's messages out and converts text between UTF-8 and UTF-16. failure() also
 * keeps the error number it words, so code further up can choose its message by number after only
 * text has been passed along.
 */
#include "win_common.h"

namespace kestrune::launcher::win {

void say(const std::string &text)
{
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // A process without a standard error gets null here, not INVALID_HANDLE_VALUE, so both are
    // tested.
    if (error && error != INVALID_HANDLE_VALUE) {
        const std::string line = "launcher: " + text + "\n";
        DWORD written = 0;
        WriteFile(error, line.data(), DWORD(line.size()), &written, nullptr);
    }
}

std::string narrow(const std::wstring &text)
{
    // The first call only measures. The length is given, so no terminator is counted, and empty
    // text yields an empty result.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

std::wstring widen(std::string_view text)
{
    // Malformed UTF-8 makes the whole result empty instead of putting replacement characters into
    // a path.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(size > 0 ? size : 0, L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), result.data(), size);
    return result;
}

namespace {

// Set only by failure(): a later success does not clear it.
DWORD lastFailure = 0;

// Whether the process's window station is one a person sees (WinSta0 of an interactive session).
bool interactive_desktop()
{
    USEROBJECTFLAGS flags{};
    const HWINSTA station = GetProcessWindowStation();
    return station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)
           && (flags.dwFlags & WSF_VISIBLE);
}

} // namespace

std::string failure(const char *what, DWORD error)
{
    lastFailure = error;
    return std::string(what) + " (Windows error " + std::to_string(error) + ")";
}

DWORD last_failure_error()
{
    return lastFailure;
}

void tell(const std::string &line, const std::string &box)
{
    say(line);
    if (interactive_desktop())
        MessageBoxW(nullptr, widen(box).c_str(), L"Velquist Compatibility Check", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

} // namespace kestrune::launcher::win
