// bench_wine_runner: what one call of the command runner costs on Windows (run under Wine).
//   bench_wine_runner CHILD [ROUNDS [CALLS]]
// Times _run({CHILD}) per call against a bare CreateProcessW + WaitForSingleObject of the same
// child with both output pipes read to their end (what a capturing runner must do), and, as
// context:
//   pipes read until the child's exit: the pipes are emptied once the child has ended, without
//     waiting for their end of file (what _run does: a process the child started may hold them);
//   outputs on NUL: no pipe at all;
//   pipes read to their end, the child sharing this program's console: without CREATE_NO_WINDOW,
//     so that the console child needs no console host process of its own (Wine starts
//     conhost.exe for a console program that has none, and that process holds the pipes too).
// For the references that read to the end of file, the time from the child's exit to the pipes'
// end of file is printed as well. All but the last start the child with CREATE_NO_WINDOW, as _run
// does. Rounds alternate the
// order; the first round only warms up; each figure is the median of the rounds. Prints figures,
// asserts nothing.
#include "kestrune/preflight/command_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

using kestrune::preflight::_run;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.empty() ? 0.0 : values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_wine_runner: %s failed (error %lu)\n", what, GetLastError());
    std::exit(2);
}

enum class Outputs { PipesToEnd, PipesUntilExit, Nul, PipesToEndSharedConsole };

// Drains one pipe to its end. The trivial child writes nothing, so reading the two pipes one after
// the other cannot block on a full pipe.
void drain(HANDLE pipe)
{
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    CloseHandle(pipe);
}

// Reads what a pipe holds now, without waiting for more.
void empty(HANDLE pipe)
{
    char buffer[65536];
    DWORD available = 0, got = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0
           && ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    }
    CloseHandle(pipe);
}

// One child started the plainest way: input from NUL, outputs on two anonymous pipes (or on NUL),
// no console window (as _run asks, unless it shares this console), then waited for. Returns the
// seconds from the child's exit to the pipes' end of file (0 when they are not read to the end).
double bare_run(const std::wstring &program, Outputs outputs)
{
    const bool shared = outputs == Outputs::PipesToEndSharedConsole;
    const bool toEnd = outputs == Outputs::PipesToEnd || shared;
    const bool pipes = toEnd || outputs == Outputs::PipesUntilExit;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nulIn = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (pipes) {
        if (!CreatePipe(&outRead, &outWrite, &inherit, 0) || !CreatePipe(&errRead, &errWrite, &inherit, 0))
            fail("CreatePipe");
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    } else {
        outWrite = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
        errWrite = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nulIn;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    std::wstring commandLine = L"\"" + program + L"\"";
    PROCESS_INFORMATION process{};
    const DWORD flags = shared ? 0 : CREATE_NO_WINDOW;
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                        &process))
        fail("CreateProcessW");
    CloseHandle(process.hThread);
    CloseHandle(nulIn);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    // The child writes nothing, so waiting for its exit before reading cannot block it; that order
    // tells how long the pipes stay open after it.
    WaitForSingleObject(process.hProcess, INFINITE);
    const auto exited = Clock::now();
    double lag = 0;
    if (toEnd) {
        drain(outRead);
        drain(errRead);
        lag = seconds_since(exited);
    } else if (pipes) {
        empty(outRead);
        empty(errRead);
    }
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (code != 0)
        fail("the child's exit status");
    return lag;
}

void print_ratio(const char *figure, double value, double reference, double target)
{
    const double ratio = value / reference;
    std::printf("  %-52s %9.2f ms  reference %9.2f ms  ratio %5.3f  (target <= %.2f: %s)\n", figure, value * 1e3,
                reference * 1e3, ratio, target, ratio <= target ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_wine_runner CHILD.exe [ROUNDS [CALLS]]\n");
        return 2;
    }
    const QString child = QDir::toNativeSeparators(args.at(1));
    const int rounds = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 9;
    const int calls = args.size() > 3 ? std::max(1, args.at(3).toInt()) : 25;
    const std::wstring program = child.toStdWString();
    const QStringList command{child};

    constexpr Outputs references[] = {Outputs::PipesToEnd, Outputs::PipesUntilExit, Outputs::Nul,
                                      Outputs::PipesToEndSharedConsole};
    std::vector<double> viaRun;
    std::vector<std::vector<double>> bare(std::size(references)), lags(std::size(references));
    for (int round = 0; round <= rounds; ++round) {
        auto timeRun = [&] {
            const auto start = Clock::now();
            for (int i = 0; i < calls; ++i) {
                if (_run(command).returncode != 0)
                    fail("_run's exit status");
            }
            return seconds_since(start) / calls;
        };
        auto timeBare = [&](Outputs outputs) {
            const auto start = Clock::now();
            for (int i = 0; i < calls; ++i)
                lags[size_t(outputs)].push_back(bare_run(program, outputs));
            return seconds_since(start) / calls;
        };
        std::vector<double> times(std::size(references));
        double r = 0;
        if (round % 2) {
            r = timeRun();
            for (size_t k = 0; k < times.size(); ++k)
                times[k] = timeBare(references[k]);
        } else {
            for (size_t k = times.size(); k-- > 0;)
                times[k] = timeBare(references[k]);
            r = timeRun();
        }
        if (round == 0)
            continue;
        viaRun.push_back(r);
        for (size_t k = 0; k < times.size(); ++k)
            bare[k].push_back(times[k]);
    }
    std::printf("[W1] _run(%s), per call (median of %d alternating rounds of %d calls)\n",
                qPrintable(QFileInfo(child).fileName()), rounds, calls);
    print_ratio("_run vs CreateProcessW+pipes read+WaitForSingleObject", median(viaRun), median(bare[0]), 1.15);
    std::printf("    of which from the child's exit to the pipes' end of file: %.2f ms (median per call)\n",
                median(lags[0]) * 1e3);
    std::printf("  context:\n");
    print_ratio("  vs the same, pipes read until the child's exit", median(viaRun), median(bare[1]), 1.15);
    print_ratio("  vs the same, outputs on NUL", median(viaRun), median(bare[2]), 1.15);
    print_ratio("  vs pipes read to the end, child on this console", median(viaRun), median(bare[3]), 1.15);
    std::printf("    (no conhost.exe) of which from the child's exit to the pipes' end of file: %.2f ms\n",
                median(lags[3]) * 1e3);
    std::fflush(stdout);
    return 0;
}
