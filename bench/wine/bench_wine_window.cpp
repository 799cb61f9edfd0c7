// bench_wine_window: starts Windows programs the way Explorer does and times their window, from
// inside Wine (or Windows), with no hook inside the programs.
//
//   bench_wine_window ROUNDS SETTLE_MS NAME=PROGRAM.exe [NAME=PROGRAM.exe ...]
//
// Each round starts every program in turn (the order rotates; the first round only warms up) with
// CreateProcessW from the program's own folder, then:
//   shown    from CreateProcessW to the first visible top-level window of the new process;
//   painted  from then on, the first moment that window has no update region left (the program
//            has handled its first WM_PAINT);
//   close    after SETTLE_MS of idling, a close request as Alt+F4 or the title bar's close button
//            gives (WM_SYSCOMMAND SC_CLOSE, posted), then the time until the window is hidden, is
//            destroyed, and the process has ended (its handle is signalled).
// When a program writes stage stamps to the file named by BENCH_TRACE (bench_wine_bare_qt does),
// the median time of each stage after the close request is printed as well.
// Prints figures, asserts nothing; exits 1 only when a program shows no window or does not end.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr DWORD WAIT_LIMIT_MS = 30000;

double frequency()
{
    static const double value = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart);
    }();
    return value;
}

long long ticks()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double ms_between(long long from, long long to)
{
    return double(to - from) * 1e3 / frequency();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.empty() ? -1.0 : values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? -1.0 : *std::max_element(values.begin(), values.end());
}

std::string narrow(const std::wstring &text)
{
    std::string out;
    for (const wchar_t c : text)
        out += c < 128 ? char(c) : '?';
    return out;
}

struct Program {
    std::string name;
    std::wstring path;
    std::vector<double> shown, painted, hidden, destroyed, ended;
    std::map<std::string, std::vector<double>> stages; // traced stage -> ms after the close request
    std::vector<std::string> stageOrder;
};

struct Search {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK match_window(HWND window, LPARAM data)
{
    auto *search = reinterpret_cast<Search *>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == search->pid && IsWindowVisible(window) && !GetWindow(window, GW_OWNER)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND visible_window_of(DWORD pid)
{
    Search search{pid, nullptr};
    EnumWindows(match_window, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool run_once(Program &program, DWORD settleMs, bool record, const std::wstring &tracePath)
{
    DeleteFileW(tracePath.c_str());
    const std::wstring folder = program.path.substr(0, program.path.find_last_of(L"\\/"));
    std::wstring commandLine = L"\"" + program.path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const long long start = ticks();
    if (!CreateProcessW(program.path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &process)) {
        std::fprintf(stderr, "bench_wine_window: cannot start %s (error %lu)\n", narrow(program.path).c_str(),
                     GetLastError());
        return false;
    }
    CloseHandle(process.hThread);

    HWND window = nullptr;
    long long shown = 0, painted = 0;
    while (!window) {
        window = visible_window_of(process.dwProcessId);
        if (window)
            shown = ticks();
        else if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0 || ms_between(start, ticks()) > WAIT_LIMIT_MS)
            break;
    }
    if (!window) {
        std::fprintf(stderr, "bench_wine_window: %s showed no window\n", program.name.c_str());
        TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hProcess);
        return false;
    }
    while (GetUpdateRect(window, nullptr, FALSE) && ms_between(shown, ticks()) < WAIT_LIMIT_MS)
        Sleep(0);
    painted = ticks();

    Sleep(settleMs);
    const long long closing = ticks();
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    long long hidden = 0, destroyed = 0, ended = 0;
    while (!ended && ms_between(closing, ticks()) < WAIT_LIMIT_MS) {
        if (!hidden && !IsWindowVisible(window))
            hidden = ticks();
        if (!destroyed && !IsWindow(window))
            destroyed = ticks();
        if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0)
            ended = ticks();
    }
    DWORD code = 1;
    if (!ended) {
        std::fprintf(stderr, "bench_wine_window: %s still running %lu s after the close request\n",
                     program.name.c_str(), WAIT_LIMIT_MS / 1000);
        TerminateProcess(process.hProcess, 1);
    } else {
        GetExitCodeProcess(process.hProcess, &code);
    }
    CloseHandle(process.hProcess);
    if (!ended)
        return false;
    if (code != 0)
        std::fprintf(stderr, "bench_wine_window: %s ended with status %lu\n", program.name.c_str(), code);
    if (!record)
        return true;
    program.shown.push_back(ms_between(start, shown));
    program.painted.push_back(ms_between(start, painted));
    program.hidden.push_back(hidden ? ms_between(closing, hidden) : ms_between(closing, ended));
    program.destroyed.push_back(destroyed ? ms_between(closing, destroyed) : ms_between(closing, ended));
    program.ended.push_back(ms_between(closing, ended));

    std::ifstream trace(tracePath.c_str());
    std::string stage;
    long long stamp = 0;
    while (trace >> stage >> stamp) {
        if (!program.stages.count(stage))
            program.stageOrder.push_back(stage);
        program.stages[stage].push_back(ms_between(closing, stamp));
    }
    return true;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_wine_window ROUNDS SETTLE_MS NAME=PROGRAM.exe...\n");
        return 2;
    }
    const int rounds = std::max(1, _wtoi(argv[1]));
    const DWORD settleMs = DWORD(std::max(0, _wtoi(argv[2])));
    std::vector<Program> programs;
    for (int i = 3; i < argc; ++i) {
        const std::wstring entry = argv[i];
        const size_t equals = entry.find(L'=');
        if (equals == std::wstring::npos) {
            std::fprintf(stderr, "bench_wine_window: expected NAME=PROGRAM.exe, got %s\n", narrow(entry).c_str());
            return 2;
        }
        programs.push_back(Program{narrow(entry.substr(0, equals)), entry.substr(equals + 1)});
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring tracePath = std::wstring(temp) + L"bench_wine_window.trace";
    SetEnvironmentVariableW(L"BENCH_TRACE", tracePath.c_str());

    for (int round = 0; round <= rounds; ++round) {
        for (size_t k = 0; k < programs.size(); ++k) {
            Program &program = programs[(k + size_t(round)) % programs.size()];
            if (!run_once(program, settleMs, round > 0, tracePath))
                return 1;
        }
    }

    std::printf("[W2] Start to a shown window under Wine: CreateProcessW to the window visible / to its first paint "
                "(median of %d rounds, rotating order)\n", rounds);
    for (const Program &p : programs)
        std::printf("  %-24s visible %8.1f ms   first paint %8.1f ms   (max %8.1f ms)\n", p.name.c_str(), median(p.shown),
                    median(p.painted), maximum(p.painted));
    for (size_t i = 1; i < programs.size(); ++i)
        std::printf("  first paint %s / %s: ratio %.2f\n", programs[0].name.c_str(), programs[i].name.c_str(),
                    median(programs[0].painted) / median(programs[i].painted));

    std::printf("[W3] Close request (WM_SYSCOMMAND SC_CLOSE, after %lu ms idle) to the process's end under Wine "
                "(median of %d rounds)\n", settleMs, rounds);
    for (const Program &p : programs) {
        std::printf("  %-24s window hidden %7.1f ms   destroyed %7.1f ms   process ended %7.1f ms (max %7.1f ms)\n",
                    p.name.c_str(), median(p.hidden), median(p.destroyed), median(p.ended), maximum(p.ended));
        if (!p.stageOrder.empty()) {
            std::printf("    %-22s", "its own stamps:");
            for (const std::string &stage : p.stageOrder)
                std::printf(" %s %.1f ms,", stage.c_str(), median(p.stages.at(stage)));
            std::printf(" process ended %.1f ms (each after the close request)\n", median(p.ended));
        }
    }
    for (size_t i = 1; i < programs.size(); ++i)
        std::printf("  close to end %s / %s: ratio %.2f\n", programs[0].name.c_str(), programs[i].name.c_str(),
                    median(programs[0].ended) / median(programs[i].ended));
    std::fflush(stdout);
    return 0;
}
