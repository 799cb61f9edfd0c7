// bench_common.h: small helpers shared by the benchmark programs (plain C++ and POSIX).
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

inline double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// One figure line: "name: value unit (reference ...)" with the ratio and whether it meets the
// target. The figure is printed, never asserted.
inline void print_ratio(const char *figure, double value, double reference, const char *unit,
                        double scale, double target)
{
    const double ratio = reference > 0 ? value / reference : 0.0;
    std::printf("  %-44s %10.3f %-3s  reference %10.3f %-3s  ratio %5.3f  (target <= %.2f: %s)\n", figure,
                value * scale, unit, reference * scale, unit, ratio, target, ratio <= target ? "met" : "MISSED");
}

// A child with stdin on /dev/null and stdout/stderr on pipes (or /dev/null); the caller reads.
struct Spawned {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

inline Spawned spawn(const std::vector<std::string> &argv, bool pipes)
{
    Spawned child;
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (pipes) {
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
            std::perror("pipe2");
            std::exit(2);
        }
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "posix_spawn %s failed: %d\n", args[0], rc);
        std::exit(2);
    }
    if (pipes) {
        close(outPipe[1]);
        close(errPipe[1]);
        child.out = outPipe[0];
        child.err = errPipe[0];
    }
    return child;
}

// Reads both pipes to their end at once (as a capturing runner must), appending stdout to
// `out`; returns when both are closed.
inline void drain(Spawned &child, std::string *out)
{
    char buffer[65536];
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (pollfd &fd : fds) {
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t got = read(fd.fd, buffer, sizeof buffer);
            if (got > 0) {
                if (out && &fd == &fds[0])
                    out->append(buffer, size_t(got));
            } else if (got == 0 || errno != EINTR) {
                close(fd.fd);
                fd.fd = -1;
                --open;
            }
        }
    }
}

inline int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Resident memory of this process in bytes: "VmRSS" now, or "VmHWM", its peak so far.
inline long long status_bytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::atoll(line.c_str() + prefix.size()) * 1024;
    }
    return 0;
}

} // namespace bench
