// fake_adb: a stand-in `adb` client that answers from a scenario directory. Plain C++, no Qt.
// The directory is named by the environment variable FAKE_ADB_DIR. A call's key is its
// arguments (UTF-8) joined by blanks, with every byte other than A-Z a-z 0-9 . _ - written as %XX.
// For a key, these files may exist (all optional):
//   KEY.stdout, KEY.stderr   bytes to write to that stream
//   KEY.exit                 exit status as decimal text (default 0)
//   KEY.sleep                milliseconds to sleep before answering
//   KEY.retire               a path (UTF-8) that the call renames, adding ".retired", once it has
//                            answered: later calls of the program found there cannot start
//   KEY.detach               seconds as decimal text: before answering, the call starts a copy of
//                            itself that runs on its own for that long, as adb's server does after
//                            a client's first command: detached from the caller (no console, no
//                            inherited handles, so the caller's pipes end with the call), in the
//                            caller's working directory. The copy is started with the arguments
//                            --fake-adb-linger SECONDS, writes no log and only sleeps.
// A call with no KEY.* file at all writes "fake adb: no scenario for: ARGS" to stderr and exits 1.
// Every call appends, when it starts, one line to FAKE_ADB_DIR/calls.log: its arguments in UTF-8,
// each ended by a unit separator (0x1F). A call that answers appends its own run time in
// microseconds as one line to FAKE_ADB_DIR/times.log.
// On Windows the arguments, the environment and every path are taken in UTF-16 (wmain, wide
// file calls) and carried as UTF-8, so that no text is lost to the ANSI code page; the program
// is then linked with -municode.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
std::wstring to_wide(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), size);
    return wide;
}

std::string to_utf8(const wchar_t *wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string utf8(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(size_t(size - 1)); // without the terminating NUL
    return utf8;
}
#endif

std::FILE *open_file(const std::string &path, const char *mode)
{
#ifdef _WIN32
    return _wfopen(to_wide(path).c_str(), to_wide(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

bool rename_file(const std::string &from, const std::string &to)
{
#ifdef _WIN32
    return _wrename(to_wide(from).c_str(), to_wide(to).c_str()) == 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// The variable's value in UTF-8; false when it is not set.
bool environment(const char *name, std::string &value)
{
#ifdef _WIN32
    const wchar_t *found = _wgetenv(to_wide(name).c_str());
    if (!found)
        return false;
    value = to_utf8(found);
#else
    const char *found = std::getenv(name);
    if (!found)
        return false;
    value = found;
#endif
    return true;
}

std::string key_of(const std::vector<std::string> &args)
{
    std::string joined;
    for (size_t i = 1; i < args.size(); ++i) {
        if (i > 1)
            joined += ' ';
        joined += args[i];
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string key;
    for (const unsigned char c : joined) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') {
            key += char(c);
        } else {
            key += '%';
            key += hex[c >> 4];
            key += hex[c & 15];
        }
    }
    return key;
}

bool read_file(const std::string &path, std::string &contents)
{
    std::FILE *file = open_file(path, "rb");
    if (!file)
        return false;
    contents.clear();
    char buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        contents.append(buffer, n);
    std::fclose(file);
    return true;
}

void append_file(const std::string &path, const std::string &bytes)
{
    if (std::FILE *file = open_file(path, "ab")) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

void write_stream(std::FILE *stream, const std::string &bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// Starts a copy of this program that sleeps SECONDS on its own, in the current working directory,
// holding none of this call's handles. False when it could not be started.
bool start_lingering_copy(const std::string &seconds)
{
#ifdef _WIN32
    wchar_t self[32768];
    const DWORD length = GetModuleFileNameW(nullptr, self, DWORD(std::size(self)));
    if (length == 0 || length >= std::size(self))
        return false;
    std::wstring command = L"\"" + std::wstring(self, length) + L"\" --fake-adb-linger " + to_wide(seconds);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
#else
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd)
            dup2(null, fd);
        std::this_thread::sleep_for(std::chrono::seconds(std::atol(seconds.c_str())));
        _exit(0);
    }
    return true;
#endif
}

// args[0] is the program, the rest its arguments, all in UTF-8.
int run(const std::vector<std::string> &args)
{
    if (args.size() == 3 && args[1] == "--fake-adb-linger") {
        std::this_thread::sleep_for(std::chrono::seconds(std::atol(args[2].c_str())));
        return 0;
    }
    const auto started = std::chrono::steady_clock::now();
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::string dir;
    if (!environment("FAKE_ADB_DIR", dir)) {
        std::fputs("fake adb: FAKE_ADB_DIR is not set\n", stderr);
        return 2;
    }
    const std::string base = dir + "/" + key_of(args);
    {
        std::string record;
        for (size_t i = 1; i < args.size(); ++i)
            record += args[i] + '\x1f';
        append_file(dir + "/calls.log", record + '\n');
    }

    std::string out, err, exitText, sleepText, retired, detachText;
    const bool hasOut = read_file(base + ".stdout", out);
    const bool hasErr = read_file(base + ".stderr", err);
    const bool hasExit = read_file(base + ".exit", exitText);
    const bool hasSleep = read_file(base + ".sleep", sleepText);
    const bool hasRetire = read_file(base + ".retire", retired);
    const bool hasDetach = read_file(base + ".detach", detachText);

    int status = 0;
    if (!hasOut && !hasErr && !hasExit && !hasSleep && !hasRetire && !hasDetach) {
        std::string message = "fake adb: no scenario for:";
        for (size_t i = 1; i < args.size(); ++i)
            message += " " + args[i];
        err = message + "\n";
        status = 1;
    } else {
        if (hasDetach && !start_lingering_copy(detachText))
            std::fputs("fake adb: could not start the lingering copy\n", stderr);
        if (hasSleep)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(sleepText.c_str())));
        if (hasExit)
            status = std::atoi(exitText.c_str());
    }
    write_stream(stdout, out);
    write_stream(stderr, err);
    if (hasRetire && !rename_file(retired, retired + ".retired"))
        std::fputs("fake adb: could not rename the program to retire\n", stderr);

    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    append_file(dir + "/times.log", std::to_string(elapsed.count()) + '\n');
    return status;
}

} // namespace

#ifdef _WIN32
// A narrow main() would get the arguments in the ANSI code page and lose what it cannot hold.
int wmain(int argc, wchar_t **argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(to_utf8(argv[i]));
    return run(args);
}
#else
int main(int argc, char **argv)
{
    return run(std::vector<std::string>(argv, argv + argc));
}
#endif
