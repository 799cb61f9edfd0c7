// window_probe.cpp: measures a top-level window as Windows places it, for the small-screen check
// under Wine (tests/wine/small_screens.py). Finds the window by its title and prints, on one line
// of KEY=VALUE fields, its outer rectangle, the frame that DWM reports where it reports one, the
// title bar, the client area on the screen, the window's and the system's DPI, the frame that
// AdjustWindowRectExForDpi gives for the window's style at its DPI, and the monitor's
// rectangle and work area (as GetMonitorInfo and SPI_GETWORKAREA give it), plus the taskbar's
// rectangle when there is one. Rectangles are LEFT,TOP,RIGHT,BOTTOM, right and bottom exclusive,
// in physical pixels: the probe is DPI aware per monitor (v2, or v1 where the system lacks v2, as
// Wine 8 does), so the system scales nothing for it.
//
//   window_probe.exe [TITLE]
//
// Exit status 0 when the window was found, 2 when no window has that title, 1 on bad arguments.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr const wchar_t *DEFAULT_TITLE = L"Velquist Compatibility Check";
constexpr DWORD EXTENDED_FRAME_BOUNDS = 9; // DWMWA_EXTENDED_FRAME_BOUNDS

using SetAwarenessContext = BOOL(WINAPI *)(HANDLE);
using GetDpiForWindowCall = UINT(WINAPI *)(HWND);
using GetDpiForSystemCall = UINT(WINAPI *)();
using AdjustForDpiCall = BOOL(WINAPI *)(RECT *, DWORD, BOOL, DWORD, UINT);
using DwmGetWindowAttributeCall = HRESULT(WINAPI *)(HWND, DWORD, void *, DWORD);

template <typename Call> Call function(HMODULE module, const char *name)
{
    return module ? reinterpret_cast<Call>(reinterpret_cast<void *>(GetProcAddress(module, name))) : nullptr;
}

// Physical pixels everywhere: per monitor (v2, else v1) where the system has it, else system aware.
const char *become_dpi_aware(HMODULE user32)
{
    if (auto set = function<SetAwarenessContext>(user32, "SetProcessDpiAwarenessContext")) {
        // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, or else its first version
        if (set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4))))
            return "per-monitor-v2";
        if (set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3))))
            return "per-monitor";
    }
    return SetProcessDPIAware() ? "system" : "unaware";
}

void print_rect(const char *name, const RECT &rect)
{
    std::printf(" %s=%ld,%ld,%ld,%ld", name, rect.left, rect.top, rect.right, rect.bottom);
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: window_probe.exe [TITLE]\n");
        return 1;
    }
    const std::wstring title = argc == 2 ? argv[1] : DEFAULT_TITLE;
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const char *awareness = become_dpi_aware(user32);

    HWND window = FindWindowW(nullptr, title.c_str());
    if (!window) {
        std::printf("found=no awareness=%s\n", awareness);
        return 2;
    }
    std::printf("found=yes awareness=%s visible=%s", awareness, IsWindowVisible(window) ? "yes" : "no");
    std::printf(" minimized=%s maximized=%s", IsIconic(window) ? "yes" : "no", IsZoomed(window) ? "yes" : "no");

    RECT outer{};
    GetWindowRect(window, &outer);
    print_rect("window", outer);

    // Windows 10 and later draw part of the frame invisible: DWM's bounds are what the eye sees.
    RECT frame{};
    HMODULE dwmapi = LoadLibraryW(L"dwmapi.dll");
    auto attribute = function<DwmGetWindowAttributeCall>(dwmapi, "DwmGetWindowAttribute");
    if (attribute && SUCCEEDED(attribute(window, EXTENDED_FRAME_BOUNDS, &frame, sizeof frame))
        && frame.right > frame.left)
        print_rect("dwm_frame", frame);
    else
        std::printf(" dwm_frame=none");

    TITLEBARINFO bar{};
    bar.cbSize = sizeof bar;
    const bool has_caption = (GetWindowLongW(window, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
    if (has_caption && GetTitleBarInfo(window, &bar) && !(bar.rgstate[0] & STATE_SYSTEM_INVISIBLE))
        print_rect("title_bar", bar.rcTitleBar);
    else
        std::printf(" title_bar=none");

    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    OffsetRect(&client, origin.x, origin.y);
    print_rect("client", client);

    auto window_dpi = function<GetDpiForWindowCall>(user32, "GetDpiForWindow");
    auto system_dpi = function<GetDpiForSystemCall>(user32, "GetDpiForSystem");
    const UINT dpi = window_dpi ? window_dpi(window) : 0u;
    std::printf(" dpi=%u system_dpi=%u", dpi, system_dpi ? system_dpi() : 0u);

    // The frame that the system says a window of this style has at this DPI, around an empty
    // client area: what a program can know of its frame before the window is shown.
    auto adjust = function<AdjustForDpiCall>(user32, "AdjustWindowRectExForDpi");
    RECT around{};
    if (adjust && dpi
        && adjust(&around, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), GetMenu(window) != nullptr,
                  static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)), dpi))
        print_rect("adjusted_frame", around);

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor)) {
        print_rect("monitor", monitor.rcMonitor);
        print_rect("work", monitor.rcWork);
    }
    RECT work{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
        print_rect("spi_work", work);

    RECT taskbar{};
    HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (tray && IsWindowVisible(tray) && GetWindowRect(tray, &taskbar))
        print_rect("taskbar", taskbar);
    else
        std::printf(" taskbar=none");
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}
