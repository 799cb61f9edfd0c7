// fake_adb: a stand-in `adb` client that answers from a scenario directory.
// The directory is named by the environment variable FAKE_ADB_DIR. A call's key is its
// arguments joined by blanks, with every byte other than A-Z a-z 0-9 . _ - written as %XX.
// For a key, these files may exist (all optional):
//   KEY.stdout, KEY.stderr   bytes to write to that stream
//   KEY.exit                 exit status as decimal text (default 0)
//   KEY.sleep                milliseconds to sleep before answering
//   KEY.retire               a path (UTF-8) that the call renames, adding ".retired", once it has
//                            answered: later calls of the program found there cannot start
// A call with no KEY.* file at all writes "fake adb: no scenario for: ARGS" to stderr and exits 1.
// Every call appends, when it starts, one line to FAKE_ADB_DIR/calls.log: its arguments, each
// ended by a unit separator (0x1F). A call that answers appends its own run time in
// microseconds as one line to FAKE_ADB_DIR/times.log.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

std::string key_of(int argc, char **argv)
{
    std::string joined;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            joined += ' ';
        joined += argv[i];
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
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    contents.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

void write_stream(std::FILE *stream, const std::string &bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char **argv)
{
    const auto started = std::chrono::steady_clock::now();
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const char *dirValue = std::getenv("FAKE_ADB_DIR");
    if (!dirValue) {
        std::fputs("fake adb: FAKE_ADB_DIR is not set\n", stderr);
        return 2;
    }
    const std::string dir = dirValue;
    const std::string base = dir + "/" + key_of(argc, argv);
    {
        std::ostringstream record;
        for (int i = 1; i < argc; ++i)
            record << argv[i] << '\x1f';
        record << '\n';
        std::ofstream(dir + "/calls.log", std::ios::binary | std::ios::app) << record.str();
    }

    std::string out, err, exitText, sleepText, retired;
    const bool hasOut = read_file(base + ".stdout", out);
    const bool hasErr = read_file(base + ".stderr", err);
    const bool hasExit = read_file(base + ".exit", exitText);
    const bool hasSleep = read_file(base + ".sleep", sleepText);
    const bool hasRetire = read_file(base + ".retire", retired);

    int status = 0;
    if (!hasOut && !hasErr && !hasExit && !hasSleep && !hasRetire) {
        std::string message = "fake adb: no scenario for:";
        for (int i = 1; i < argc; ++i)
            message += std::string(" ") + argv[i];
        err = message + "\n";
        status = 1;
    } else {
        if (hasSleep)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(sleepText.c_str())));
        if (hasExit)
            status = std::atoi(exitText.c_str());
    }
    write_stream(stdout, out);
    write_stream(stderr, err);
    if (hasRetire && std::rename(retired.c_str(), (retired + ".retired").c_str()) != 0)
        std::fputs("fake adb: could not rename the program to retire\n", stderr);

    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::ofstream(dir + "/times.log", std::ios::binary | std::ios::app) << elapsed.count() << '\n';
    return status;
}
