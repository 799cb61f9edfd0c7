// fake_child: a stand-in child process for the command runner's tests, on Unix-like systems and on
// Windows. Plain C++ and the system's own calls, no Qt.
// Options, applied in this order:
//   --ignore-term            ignore the polite stop signal (SIGTERM; Windows has no such signal)
//   --write-pid FILE         write this process's id to FILE
//   --spawn-sleeper MS       leave a process behind that holds both output pipes for MS ms,
//                            then writes "late" to each
//   --read-stdin             read standard input to its end, print how many bytes came
//   --console                print "console:yes" when the process has a console window,
//                            "console:no" otherwise (always "console:no" off Windows)
//   --print-cwd              print this process's working directory to stdout as UTF-8
//   --print-args A...        print every following argument to stdout as UTF-8, each ended by a
//                            NUL byte
//   --stdout TEXT, --stderr TEXT   write TEXT to that stream
//   --out N, --err N         write N bytes to stdout / stderr, interleaved in 64 KiB chunks
//   --sleep MS               sleep MS milliseconds
//   --exit CODE              exit with CODE (default 0)
//   --late MS                (the sleeper itself) sleep MS ms, write "late" to both streams, exit
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "windows_api.h"

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

void write_all(int fd, const char *data, size_t size)
{
    HANDLE handle = GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    while (size > 0) {
        DWORD written = 0;
        const DWORD chunk = DWORD(std::min<size_t>(size, 1u << 20));
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0)
            return;
        data += written;
        size -= written;
    }
}

void sleep_ms(long ms)
{
    Sleep(DWORD(ms));
}

long long read_stdin_to_end()
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[4096];
    long long total = 0;
    DWORD got = 0;
    while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0)
        total += got;
    return total;
}

long process_id()
{
    return long(GetCurrentProcessId());
}

bool has_console_window()
{
    return GetConsoleWindow() != nullptr;
}

std::string current_directory()
{
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring path(size_t(size), L'\0');
    const DWORD length = size > 0 ? GetCurrentDirectoryW(size, path.data()) : 0;
    if (length == 0 || length >= size)
        return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, path.data(), int(length), nullptr, 0, nullptr, nullptr);
    std::string text(size_t(std::max(bytes, 0)), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, path.data(), int(length), text.data(), bytes, nullptr, nullptr);
    return text;
}

// Starts this program again with "--late MS", inheriting this process's standard handles (the
// runner's pipes), and does not wait for it.
void spawn_sleeper(long ms)
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --late " + std::to_wstring(ms);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION process{};
    if (CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                       &startup, &process)) {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

void write_pid_file(const std::string &path, const std::string &pid)
{
    if (FILE *file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(pid.data(), 1, pid.size(), file);
        std::fclose(file);
    }
}

#else

void write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written <= 0)
            return;
        data += written;
        size -= size_t(written);
    }
}

void sleep_ms(long ms)
{
    timespec duration{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&duration, &duration) != 0) {
    }
}

long long read_stdin_to_end()
{
    char buffer[4096];
    long long total = 0;
    ssize_t got;
    while ((got = read(0, buffer, sizeof buffer)) > 0)
        total += got;
    return total;
}

long process_id()
{
    return long(getpid());
}

bool has_console_window()
{
    return false;
}

std::string current_directory()
{
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

void spawn_sleeper(long ms)
{
    if (fork() == 0) {
        sleep_ms(ms);
        write_all(1, "late", 4);
        write_all(2, "late", 4);
        _exit(0);
    }
}

void write_pid_file(const std::string &path, const std::string &pid)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        write_all(fd, pid.data(), pid.size());
        close(fd);
    }
}

#endif

int run(const std::vector<std::string> &args)
{
    const int argc = int(args.size());
    long long outBytes = 0, errBytes = 0;
    long sleepMs = 0;
    int exitCode = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string &option = args[size_t(i)];
        const char *value = i + 1 < argc ? args[size_t(i) + 1].c_str() : "";
        if (option == "--ignore-term") {
#ifndef _WIN32
            std::signal(SIGTERM, SIG_IGN);
#endif
        } else if (option == "--write-pid") {
            write_pid_file(value, std::to_string(process_id()));
            ++i;
        } else if (option == "--spawn-sleeper") {
            spawn_sleeper(std::atol(value));
            ++i;
        } else if (option == "--late") {
            sleep_ms(std::atol(value));
            write_all(1, "late", 4);
            write_all(2, "late", 4);
            return 0;
        } else if (option == "--read-stdin") {
            const std::string text = "stdin:" + std::to_string(read_stdin_to_end()) + "\n";
            write_all(1, text.data(), text.size());
        } else if (option == "--console") {
            const std::string text = has_console_window() ? "console:yes" : "console:no";
            write_all(1, text.data(), text.size());
        } else if (option == "--print-cwd") {
            const std::string text = current_directory();
            write_all(1, text.data(), text.size());
        } else if (option == "--print-args") {
            for (int j = i + 1; j < argc; ++j)
                write_all(1, args[size_t(j)].c_str(), args[size_t(j)].size() + 1);
            i = argc;
        } else if (option == "--stdout") {
            write_all(1, value, std::strlen(value));
            ++i;
        } else if (option == "--stderr") {
            write_all(2, value, std::strlen(value));
            ++i;
        } else if (option == "--out") {
            outBytes = std::atoll(value);
            ++i;
        } else if (option == "--err") {
            errBytes = std::atoll(value);
            ++i;
        } else if (option == "--sleep") {
            sleepMs = std::atol(value);
            ++i;
        } else if (option == "--exit") {
            exitCode = std::atoi(value);
            ++i;
        }
    }
    // Interleave the two streams so a reader that drains only one of them stalls this child.
    std::vector<char> outChunk(65536, 'o'), errChunk(65536, 'e');
    while (outBytes > 0 || errBytes > 0) {
        if (outBytes > 0) {
            const size_t n = size_t(std::min<long long>(outBytes, (long long)outChunk.size()));
            write_all(1, outChunk.data(), n);
            outBytes -= (long long)n;
        }
        if (errBytes > 0) {
            const size_t n = size_t(std::min<long long>(errBytes, (long long)errChunk.size()));
            write_all(2, errChunk.data(), n);
            errBytes -= (long long)n;
        }
    }
    if (sleepMs > 0)
        sleep_ms(sleepMs);
    return exitCode;
}

} // namespace

#ifdef _WIN32
// The arguments as the runner sent them: UTF-16 from the command line, each turned into UTF-8.
// A narrow main() would get them in the ANSI code page and lose what that cannot hold.
int wmain(int argc, wchar_t **argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size_t(std::max(size, 1)), '\0');
        if (size > 0)
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), size, nullptr, nullptr);
        arg.resize(std::strlen(arg.c_str()));
        args.push_back(std::move(arg));
    }
    return run(args);
}
#else
int main(int argc, char **argv)
{
    return run(std::vector<std::string>(argv, argv + argc));
}
#endif
