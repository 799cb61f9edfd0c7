// bench_runner: what one call of the command runner costs.
//   spawn     _run of /bin/true per call, against posix_spawn + waitpid of the same program
//   capture   a 4K-screenshot-sized and a 120 MiB stream through _run: throughput and peak
//             resident memory, against a plain poll/read loop over the same child
//   time-out  a child that ignores SIGTERM and outlives its time-out: deadline to return
// Every capture runs in a fresh process of this program (--capture-once), so each peak
// resident figure belongs to that capture alone.
#include "bench_common.h"

#include "kestrune/preflight/command_runner.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstring>

using namespace kestrune::preflight;
using bench::Clock;

namespace {

// An odd number of kept rounds makes the median one measured value. figure_spawn runs one round
// more than this.
constexpr int SPAWN_ROUNDS = 9;
constexpr int SPAWN_CALLS = 200;
constexpr int CAPTURE_ROUNDS = 5;
constexpr int TIMEOUT_ROUNDS = 5;

// The path is absolute because bench::spawn uses posix_spawn, which does not search PATH.
const std::string TRUE_PROGRAM = "/bin/true";

// Times three ways of starting the same program. Each sample is the mean of one batch of 200
// calls, so the cost of reading the clock vanishes, and the median is then taken over the batches.
void figure_spawn()
{
    std::vector<double> viaRun, bare, bareWithPipes;
    const QStringList command{QString::fromStdString(TRUE_PROGRAM)};
    for (int round = 0; round < SPAWN_ROUNDS + 1; ++round) {
        auto timeRun = [&] {
            const auto start = Clock::now();
            for (int i = 0; i < SPAWN_CALLS; ++i)
                (void)_run(command);
            return bench::seconds_since(start) / SPAWN_CALLS;
        };
        // With pipes, drain must run for each child: it also closes the two read ends, and without
        // it a batch of 200 calls would leave 400 descriptors open. Without pipes both ends stay
        // -1 and only the wait is needed.
        auto timeBare = [&](bool pipes) {
            const auto start = Clock::now();
            for (int i = 0; i < SPAWN_CALLS; ++i) {
                bench::Spawned child = bench::spawn({TRUE_PROGRAM}, pipes);
                if (pipes)
                    bench::drain(child, nullptr);
                bench::wait_for(child.pid);
            }
            return bench::seconds_since(start) / SPAWN_CALLS;
        };
        // Alternate the order each round; the first round only warms up.
        double r, b, p;
        // Odd rounds go run, bare, pipes and even rounds the reverse, so _run and the piped
        // reference swap first and last place while the plain reference stays in the middle.
        if (round % 2) {
            r = timeRun();
            b = timeBare(false);
            p = timeBare(true);
        } else {
            p = timeBare(true);
            b = timeBare(false);
            r = timeRun();
        }
        if (round == 0)
            continue;
        viaRun.push_back(r);
        bare.push_back(b);
        bareWithPipes.push_back(p);
    }
    std::printf("[1] _run(%s), per call (median of %d rounds of %d calls)\n", TRUE_PROGRAM.c_str(), SPAWN_ROUNDS,
                SPAWN_CALLS);
    // The factor 1e3 only turns seconds into milliseconds for printing; the ratio uses the raw
    // values. Medians of 0.0011 s and 0.0010 s print as 1.100 and 1.000 ms with ratio 1.100, which
    // meets 1.15.
    bench::print_ratio("_run vs posix_spawn+waitpid", bench::median(viaRun), bench::median(bare), "ms", 1e3, 1.15);
    bench::print_ratio("_run vs posix_spawn+pipes read+waitpid", bench::median(viaRun), bench::median(bareWithPipes), "ms",
                       1e3, 1.15);
}

// The same comparison in a calling process that holds much more memory, as the program does once
// its window is up: the cost of creating a child may grow with the parent's address space.
void figure_spawn_large_parent()
{
    constexpr size_t ballast = size_t(256) << 20;
    std::vector<char> memory(ballast);
    // One write every 4096 bytes, 65,536 in all, puts real memory behind the block, so that it
    // counts as resident and not just as reserved address space.
    for (size_t i = 0; i < memory.size(); i += 4096)
        memory[i] = char(i);
    std::vector<double> viaRun, bare;
    const QStringList command{QString::fromStdString(TRUE_PROGRAM)};
    // No round is dropped here. The median of four values is the mean of the middle two, so one
    // slow first round cannot set the figure.
    for (int round = 0; round < 4; ++round) {
        auto start = Clock::now();
        for (int i = 0; i < SPAWN_CALLS / 2; ++i)
            (void)_run(command);
        viaRun.push_back(bench::seconds_since(start) / (SPAWN_CALLS / 2));
        start = Clock::now();
        for (int i = 0; i < SPAWN_CALLS / 2; ++i)
            bench::wait_for(bench::spawn({TRUE_PROGRAM}, false).pid);
        bare.push_back(bench::seconds_since(start) / (SPAWN_CALLS / 2));
    }
    std::printf("  context, with 256 MiB more resident in the caller:\n");
    bench::print_ratio("_run vs posix_spawn+waitpid", bench::median(viaRun), bench::median(bare), "ms", 1e3, 1.15);
    // Reading the block after the last round keeps it in use throughout the measurements.
    volatile char sink = memory[memory.size() / 2];
    (void)sink;
}

// One capture in this process: prints "seconds peak_rss baseline_rss bytes_captured".
int capture_once(const std::string &how, long long bytes)
{
    // The 1 MiB on stderr is more than a pipe normally holds, so a reader that emptied stdout
    // first could leave the child blocked on stderr.
    const std::vector<std::string> argv = {BENCH_FAKE_CHILD, "--out", std::to_string(bytes), "--err", "1048576"};
    long long captured = 0;
    double seconds = 0;
    long long baseline = 0;
    if (how == "run") {
        // QCoreApplication keeps references to argc and the argument array, so these locals are
        // declared before it and outlive it.
        int argc = 1;
        char name[] = "bench_runner";
        char *args[] = {name, nullptr};
        QCoreApplication app(argc, args);
        QStringList command;
        for (const std::string &arg : argv)
            command << QString::fromStdString(arg);
        // Taken after the application object and the command exist, so that their memory is part
        // of the baseline and not charged to the capture.
        baseline = bench::status_bytes("VmRSS");
        const auto start = Clock::now();
        // If the 120 s limit is hit, the exception is not caught here and ends this process; the
        // parent then sees a failed exit status and stops.
        const CommandResult result = _run(command, 120);
        seconds = bench::seconds_since(start);
        captured = result.stdout_data.size();
        // These four fields must be all that reaches stdout, in this order, because
        // capture_in_fresh_process parses them with sscanf.
        std::printf("%.6f %lld %lld %lld\n", seconds, bench::status_bytes("VmHWM"), baseline, captured);
    } else {
        baseline = bench::status_bytes("VmRSS");
        const auto start = Clock::now();
        // The string grows by appending, so while it reallocates the old and new buffers can exist
        // together; that counts in the reference's peak.
        std::string out;
        bench::Spawned child = bench::spawn(argv, true);
        bench::drain(child, &out);
        bench::wait_for(child.pid);
        seconds = bench::seconds_since(start);
        captured = (long long)out.size();
        std::printf("%.6f %lld %lld %lld\n", seconds, bench::status_bytes("VmHWM"), baseline, captured);
    }
    // A short capture fails the process, since its time and memory would otherwise look better
    // than a full one.
    return captured == bytes ? 0 : 1;
}

struct Capture {
    double seconds = 0;
    double peak = 0;     // peak resident bytes of the whole process
    double baseline = 0; // resident bytes just before the capture
};

// Runs one capture in a child and reads its figures back. Any failure ends the whole benchmark, so
// no median is ever built from fewer rounds than announced.
Capture capture_in_fresh_process(const char *self, const char *how, long long bytes)
{
    bench::Spawned child = bench::spawn({self, "--capture-once", how, std::to_string(bytes)}, true);
    std::string out;
    bench::drain(child, &out);
    const int status = bench::wait_for(child.pid);
    Capture capture;
    long long captured = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0
        || std::sscanf(out.c_str(), "%lf %lf %lf %lld", &capture.seconds, &capture.peak, &capture.baseline, &captured) != 4) {
        std::fprintf(stderr, "capture %s of %lld bytes failed: %s\n", how, bytes, out.c_str());
        std::exit(1);
    }
    return capture;
}

void figure_capture(const char *self)
{
    struct Stream {
        const char *name;
        long long bytes;
    };
    // The first size is 3840 x 2160 x 3 = 24,883,200 bytes, the second 125,829,120.
    const Stream streams[] = {
        {"4K PNG size (3840x2160x3 B = 23.7 MiB)", 3840LL * 2160 * 3},
        {"120 MiB", 120LL * 1024 * 1024},
    };
    std::printf("[5] Capture through _run (stdout plus 1 MiB on stderr; median of %d fresh processes each)\n",
                CAPTURE_ROUNDS);
    for (const Stream &stream : streams) {
        std::vector<double> runSeconds, rawSeconds, runPeak, rawPeak, runBase, rawBase;
        for (int round = 0; round < CAPTURE_ROUNDS; ++round) {
            const Capture viaRun = capture_in_fresh_process(self, "run", stream.bytes);
            const Capture raw = capture_in_fresh_process(self, "raw", stream.bytes);
            runSeconds.push_back(viaRun.seconds);
            runPeak.push_back(viaRun.peak);
            runBase.push_back(viaRun.baseline);
            rawSeconds.push_back(raw.seconds);
            rawPeak.push_back(raw.peak);
            rawBase.push_back(raw.baseline);
        }
        const double mib = double(stream.bytes) / (1024.0 * 1024.0);
        // Rates divide the size by the median time: 120 MiB in 0.100 s gives 1200 MiB/s. In the
        // printed ratio, higher is better for _run, the opposite of print_ratio.
        const double runRate = mib / bench::median(runSeconds), rawRate = mib / bench::median(rawSeconds);
        // The target compares the whole process's peak with the stream, baseline included: 120 MiB
        // allows 300 MiB. The baseline therefore weighs more on the smaller stream, and the figure
        // in brackets leaves it out.
        const double peak = bench::median(runPeak), base = bench::median(runBase);
        std::printf("  %s\n", stream.name);
        std::printf("    throughput        _run %8.1f MiB/s (%.3f s, max %.3f s)   plain read loop %8.1f MiB/s   ratio %.2f\n",
                    runRate, bench::median(runSeconds), bench::maximum(runSeconds), rawRate, runRate / rawRate);
        std::printf("    peak resident     _run %8.1f MiB = %.2f x stream (%.2f x above its %.1f MiB before)   "
                    "plain read loop %.1f MiB = %.2f x   (target <= 2.50: %s)\n",
                    peak / 1048576.0, peak / double(stream.bytes), (peak - base) / double(stream.bytes), base / 1048576.0,
                    bench::median(rawPeak) / 1048576.0, bench::median(rawPeak) / double(stream.bytes),
                    peak / double(stream.bytes) <= 2.5 ? "met" : "MISSED");
    }
}

// Measures only the overshoot: the time-out is subtracted from each elapsed time, so a return
// after 1.050 s counts as 50 ms.
void figure_timeout()
{
    const std::vector<std::string> argv = {BENCH_FAKE_CHILD, "--ignore-term", "--sleep", "60000"};
    QStringList command;
    for (const std::string &arg : argv)
        command << QString::fromStdString(arg);
    constexpr int timeout = 1;
    std::vector<double> viaRun, bare;
    for (int round = 0; round < TIMEOUT_ROUNDS; ++round) {
        auto start = Clock::now();
        try {
            (void)_run(command, timeout);
            std::fprintf(stderr, "the child finished before its time-out\n");
            std::exit(1);
        } catch (const CommandTimeoutError &) {
            viaRun.push_back(bench::seconds_since(start) - timeout);
        }

        // The same child, stopped by hand at the same deadline.
        start = Clock::now();
        bench::Spawned child = bench::spawn(argv, true);
        // Counted from before the spawn, so starting the child uses up part of the second, as it
        // does in the time taken around _run.
        const auto deadline = start + std::chrono::seconds(timeout);
        pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
        while (Clock::now() < deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // The cast drops fractions of a millisecond, so 0.4 ms left becomes 0; adding 1 avoids
            // spinning with a zero wait. Clamping at 0 matters because a negative time-out would
            // make poll wait without limit.
            poll(fds, 2, int(std::max<long long>(left, 0) + 1));
        }
        // The kill must come before the drain, which returns only when both pipes are closed; the
        // other way round it would sit through the child's whole sleep.
        kill(child.pid, SIGKILL);
        bench::drain(child, nullptr);
        bench::wait_for(child.pid);
        bare.push_back(bench::seconds_since(start) - timeout);
    }
    std::printf("[6] Child outliving a %d s time-out (ignores SIGTERM): deadline to return (median of %d, max %.1f ms)\n",
                timeout, TIMEOUT_ROUNDS, bench::maximum(viaRun) * 1e3);
    std::printf("  %-44s %10.3f ms  reference %10.3f ms  (bare spawn, poll to the deadline, SIGKILL, waitpid)  "
                "(target <= 200 ms: %s)\n",
                "_run deadline to return", bench::median(viaRun) * 1e3, bench::median(bare) * 1e3,
                bench::median(viaRun) <= 0.2 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    // Handled before the application object is built: the "run" capture creates its own, and only
    // one may exist at a time, while the plain loop is measured without any.
    if (argc == 4 && std::strcmp(argv[1], "--capture-once") == 0)
        return capture_once(argv[2], std::atoll(argv[3]));

    QCoreApplication app(argc, argv);
    const std::string which = argc > 1 ? argv[1] : "all";
    if (which == "about") {
        std::printf("Qt %s\n", qVersion());
        return 0;
    }
    if (which == "all" || which == "spawn") {
        figure_spawn();
        figure_spawn_large_parent();
    }
    // The link is resolved in the spawned child, which until exec still runs this same program, so
    // it works whatever the working directory or argv[0].
    if (which == "all" || which == "capture")
        figure_capture("/proc/self/exe");
    if (which == "all" || which == "timeout")
        figure_timeout();
    // A missed target only shows in the printed text; it does not change the exit status.
    return 0;
}
