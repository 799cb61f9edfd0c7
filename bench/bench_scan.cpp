// bench_scan: a whole headless scan (run_checks) against the fake adb, with one and with three
// emulators that pass every check. The reference is the same commands, each started by a bare
// posix_spawn, read to its end and reaped, measured alternately with the scans; the difference
// is what the scan's own code adds: the runner, the host checks, locating adb, parsing. The 5 %
// target is judged against it.
//
// For context, the sum of the fake's own run times (it times itself inside main() and logs each
// in times.log): the difference to it also counts starting and ending every child process,
// which the operating system spends and the bare run pays as well.
//
// Two answer models: "no latency" (the fake answers at once, so the difference is the pure
// per-command cost), and "local emulator" with latencies assumed for an emulator on the same PC:
// devices 20 ms, wm size and wm density 40 ms, pm path 70 ms, screencap 300 ms.
#include "bench_common.h"

#include "kestrune/preflight/check_sequence.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

using namespace kestrune::preflight;
using bench::Clock;

namespace {

constexpr int ROUNDS = 7;

struct Latency {
    int devices, size, density, package, capture;
};

// The fake's file name for a call: arguments joined by blanks, other bytes than A-Z a-z 0-9 . _ -
// written as %XX.
QString key_of(const QStringList &arguments)
{
    return QString::fromLatin1(arguments.join(u' ').toUtf8().toPercentEncoding("", "~"));
}

void write_file(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(2);
    }
}

void answer(const QDir &dir, const QStringList &arguments, const QByteArray &out, int sleepMs)
{
    const QString base = dir.filePath(key_of(arguments));
    write_file(base + QStringLiteral(".stdout"), out);
    write_file(base + QStringLiteral(".exit"), "0");
    if (sleepMs > 0)
        write_file(base + QStringLiteral(".sleep"), QByteArray::number(sleepMs));
}

// A screenshot of the default profile: PNG signature, IHDR of 960x540, padded to a typical size.
QByteArray screenshot()
{
    QByteArray png("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x03\xc0\x00\x00\x02\x1c\x08\x06\x00\x00\x00", 33);
    png.append(600 * 1024 - png.size(), '\x5a');
    return png;
}

void set_up(QDir answers, int emulators, const Latency &latency)
{
    for (const QString &name : answers.entryList(QDir::Files))
        answers.remove(name);
    QByteArray listing = "List of devices attached\n";
    for (int i = 0; i < emulators; ++i) {
        const QString serial = QStringLiteral("emulator-%1").arg(5554 + 2 * i);
        listing += serial.toUtf8() + "\tdevice\n";
        const QStringList device{QStringLiteral("-s"), serial};
        answer(answers, device + QStringList{"shell", "wm", "size"}, "Physical size: 960x540\n", latency.size);
        answer(answers, device + QStringList{"shell", "wm", "density"}, "Physical density: 160\n", latency.density);
        answer(answers, device + QStringList{"shell", "pm", "path", GAME_PACKAGE},
               "package:/data/app/~~Xq1Z3w==/" + GAME_PACKAGE.toUtf8() + "-Lk9a2Q==/base.apk\n", latency.package);
        answer(answers, device + QStringList{"exec-out", "screencap", "-p"}, screenshot(), latency.capture);
    }
    answer(answers, {"devices"}, listing + "\n", latency.devices);
}

double fake_time_sum(const QDir &answers, int *calls)
{
    QFile log(answers.filePath(QStringLiteral("times.log")));
    double seconds = 0;
    *calls = 0;
    if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (!line.isEmpty()) {
                seconds += line.toLongLong() / 1e6;
                ++*calls;
            }
        }
    }
    return seconds;
}

// The same commands, each started by a bare posix_spawn, read to its end and reaped: what
// the processes themselves cost, with no runner, host checks or parsing.
double bare_commands(const QString &adb, int emulators)
{
    std::vector<std::vector<std::string>> commands{{"devices"}};
    for (int i = 0; i < emulators; ++i) {
        const std::string serial = "emulator-" + std::to_string(5554 + 2 * i);
        commands.push_back({"-s", serial, "shell", "wm", "size"});
        commands.push_back({"-s", serial, "shell", "wm", "density"});
        commands.push_back({"-s", serial, "shell", "pm", "path", GAME_PACKAGE.toStdString()});
        commands.push_back({"-s", serial, "exec-out", "screencap", "-p"});
    }
    const auto start = Clock::now();
    for (std::vector<std::string> &command : commands) {
        command.insert(command.begin(), adb.toStdString());
        bench::Spawned child = bench::spawn(command, true);
        std::string out;
        bench::drain(child, &out);
        bench::wait_for(child.pid);
    }
    return bench::seconds_since(start);
}

void measure(QDir answers, const QString &adb, const char *model, const Latency &latency, int emulators, bool judged)
{
    set_up(answers, emulators, latency);
    std::vector<double> wall, fake, bare;
    int calls = 0;
    for (int round = 0; round <= ROUNDS; ++round) {
        answers.remove(QStringLiteral("times.log"));
        answers.remove(QStringLiteral("calls.log"));
        // The reference goes first in every other round, so that neither side always runs on
        // caches the other has just warmed.
        const bool bareFirst = round % 2 == 1;
        const double bareBefore = bareFirst ? bare_commands(adb, emulators) : 0;
        answers.remove(QStringLiteral("times.log"));
        answers.remove(QStringLiteral("calls.log"));
        const auto start = Clock::now();
        const CheckList results = run_checks();
        const double seconds = bench::seconds_since(start);
        const double sum = fake_time_sum(answers, &calls);
        const int expectedChecks = 2 + 2 + 3 * emulators + 1;
        if (results.size() != expectedChecks || results.last().status != PASS || calls != 1 + 4 * emulators) {
            std::fprintf(stderr, "the scan did not run as set up (%d checks, %d calls):\n", int(results.size()), calls);
            for (const Check &check : results)
                std::fprintf(stderr, "  [%s] %s: %s\n", qPrintable(check.status), qPrintable(check.name),
                             qPrintable(check.detail));
            std::exit(1);
        }
        const double bareSeconds = bareFirst ? bareBefore : bare_commands(adb, emulators);
        if (round == 0)
            continue; // warm-up
        bare.push_back(bareSeconds);
        wall.push_back(seconds);
        fake.push_back(sum);
    }
    const double medianWall = bench::median(wall), medianBare = bench::median(bare), medianFake = bench::median(fake);
    const double share = medianBare > 0 ? medianWall / medianBare - 1 : 0;
    const double fakeShare = medianFake > 0 ? medianWall / medianFake - 1 : 0;
    std::printf("  %-15s %d emulator(s), %2d commands: scan %8.2f ms  bare posix_spawn %8.2f ms  scan - bare %6.2f ms "
                "= %+5.1f %%  %s\n",
                model, emulators, calls, medianWall * 1e3, medianBare * 1e3, (medianWall - medianBare) * 1e3,
                share * 100,
                !judged ? "(context: per-command cost)" : share <= 0.05 ? "(target <= 5 %: met)" : "(target <= 5 %: MISSED)");
    std::printf("  %-15s %28s context: the fake's own run times %8.2f ms, scan - those %6.2f ms (%.2f ms per command) "
                "= %+5.1f %%\n",
                "", "", medianFake * 1e3, (medianWall - medianFake) * 1e3, (medianWall - medianFake) * 1e3 / calls,
                fakeShare * 100);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    QDir dir(root.path());
    dir.mkpath(QStringLiteral("bin"));
    dir.mkpath(QStringLiteral("answers"));
    const QDir bin(dir.filePath(QStringLiteral("bin")));
    const QDir answers(dir.filePath(QStringLiteral("answers")));
    if (!QFile::link(QStringLiteral(BENCH_FAKE_ADB), bin.filePath(QStringLiteral("adb")))) {
        std::fprintf(stderr, "cannot link the fake adb\n");
        return 2;
    }
    const QString adb = bin.filePath(QStringLiteral("adb"));
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + qgetenv("PATH"));
    qputenv("FAKE_ADB_DIR", QFile::encodeName(answers.path()));
    qunsetenv("LOCALAPPDATA");

    std::printf("[2] Headless scan (run_checks) against the fake adb; median of %d scans; reference: the same commands "
                "started by a bare posix_spawn, alternately with the scans\n",
                ROUNDS);
    const Latency none{0, 0, 0, 0, 0};
    const Latency local{20, 40, 40, 70, 300};
    for (const int emulators : {1, 3})
        measure(answers, adb, "local emulator", local, emulators, true);
    for (const int emulators : {1, 3})
        measure(answers, adb, "no latency", none, emulators, false);
    return 0;
}
