// fake_child: a stand-in child process for the command runner's tests.
// Options, applied in this order:
//   --ignore-term            ignore the polite stop signal (SIGTERM)
//   --write-pid FILE         write this process's id to FILE
//   --spawn-sleeper MS       leave a process behind that holds both output pipes for MS ms,
//                            then writes "late" to each
//   --read-stdin             read standard input to its end, print how many bytes came
//   --print-args A...        print every following argument to stdout, each ended by a NUL byte
//   --stdout TEXT, --stderr TEXT   write TEXT to that stream
//   --out N, --err N         write N bytes to stdout / stderr, interleaved in 64 KiB chunks
//   --sleep MS               sleep MS milliseconds
//   --exit CODE              exit with CODE (default 0)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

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

} // namespace

int main(int argc, char **argv)
{
    long long outBytes = 0, errBytes = 0;
    long sleepMs = 0;
    int exitCode = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--ignore-term") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (option == "--write-pid") {
            const std::string pid = std::to_string(getpid());
            const int fd = open(value, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            write_all(fd, pid.data(), pid.size());
            close(fd);
            ++i;
        } else if (option == "--spawn-sleeper") {
            const long ms = std::atol(value);
            if (fork() == 0) {
                sleep_ms(ms);
                write_all(1, "late", 4);
                write_all(2, "late", 4);
                _exit(0);
            }
            ++i;
        } else if (option == "--read-stdin") {
            char buffer[4096];
            long long total = 0;
            ssize_t got;
            while ((got = read(0, buffer, sizeof buffer)) > 0)
                total += got;
            const std::string text = "stdin:" + std::to_string(total) + "\n";
            write_all(1, text.data(), text.size());
        } else if (option == "--print-args") {
            for (int j = i + 1; j < argc; ++j)
                write_all(1, argv[j], std::strlen(argv[j]) + 1);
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
