// bench_window: drives real Qt programs on an X display (DISPLAY, e.g. an Xvfb started with
// -br, a black root) from outside, the way a user would, with no hook inside the programs.
//
//   bench_window startup ROUNDS PROGRAM REFERENCE...
//       Cold start: from spawning each program to its top-level window being mapped, and to its
//       first paint (the first time a pixel inside the window stops being the black root). The
//       programs run in turn, round after round; the first round only warms the caches.
//   bench_window close ROUNDS PROGRAM FAKE_ADB
//       Closing the window during a scan: PROGRAM runs with FAKE_ADB as the only `adb` on PATH,
//       whose `devices` answer sleeps for 30 s. Each round clicks the run button, waits until the
//       fake has been called, asks the window to close as a window manager does
//       (WM_DELETE_WINDOW), and measures the time to the process's exit. This program is a child
//       subreaper, so every process the program leaves behind becomes its child and is counted.
//       A round passes when the exit status is 0, standard error holds no abort or sanitizer
//       message, the exit comes within 1 s, and no process is left. Exits 1 if any round fails.
//
// Run it with the session bus turned off (DBUS_SESSION_BUS_ADDRESS=disabled:, as tools/xvfb.sh
// sets it) or with a bus of its own: with neither, libdbus may autolaunch a bus for the display
// from inside the program, and those processes count as left behind.
#include "bench_common.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>

using bench::Clock;

namespace {

constexpr double WAIT_LIMIT_S = 20.0;       // for a window to appear, or to be painted
constexpr double CLOSE_PASS_LIMIT_S = 1.0;  // a close that takes longer fails the round
constexpr double CLOSE_TARGET_S = 0.3;      // the figure's target

Display *display = nullptr;
Window root = 0;
Atom wmProtocols, wmDeleteWindow, netWmPid;

int ignore_x_errors(Display *, XErrorEvent *)
{
    return 0;
}

void open_display()
{
    display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_window: cannot open the X display \"%s\"\n", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
        std::exit(2);
    }
    XSetErrorHandler(ignore_x_errors);
    root = DefaultRootWindow(display);
    wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
    wmDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    XSelectInput(display, root, SubstructureNotifyMask);
    int event, error, major, minor;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "bench_window: the X server has no XTEST extension\n");
        std::exit(2);
    }
}

long window_pid(Window window)
{
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, netWmPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
            == Success
        && data && items == 1 && format == 32)
        pid = long(*reinterpret_cast<unsigned long *>(data));
    if (data)
        XFree(data);
    return pid;
}

bool process_exited(pid_t pid, int *status)
{
    return waitpid(pid, status, WNOHANG) == pid;
}

// Waits for the next X event for at most `seconds`; false on time-out.
bool next_event(XEvent *event, double seconds)
{
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!XPending(display)) {
        const double left = std::chrono::duration<double>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, std::max(1, int(std::min(left, 0.05) * 1000)));
    }
    XNextEvent(display, event);
    return true;
}

// The first ordinary top-level window that `pid` maps; 0 if it dies or takes too long.
Window wait_for_window(pid_t pid, int *status, bool *exited)
{
    const auto start = Clock::now();
    while (bench::seconds_since(start) < WAIT_LIMIT_S) {
        XEvent event;
        if (!next_event(&event, 0.05)) {
            if (process_exited(pid, status)) {
                *exited = true;
                return 0;
            }
            continue;
        }
        if (event.type == MapNotify && !event.xmap.override_redirect && window_pid(event.xmap.window) == pid)
            return event.xmap.window;
    }
    return 0;
}

unsigned long pixel_at(Window window, int x, int y)
{
    XImage *image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel;
}

// Waits until the window's content near its top-left corner is no longer the black root.
bool wait_for_paint(Window window)
{
    const auto start = Clock::now();
    while (bench::seconds_since(start) < WAIT_LIMIT_S) {
        if (pixel_at(window, 3, 3) != 0)
            return true;
        usleep(500);
    }
    return false;
}

// Waits until the X server has destroyed the window (its client is gone).
void wait_for_destroy(Window window)
{
    const auto start = Clock::now();
    while (bench::seconds_since(start) < 5.0) {
        XEvent event;
        if (next_event(&event, 0.05) && event.type == DestroyNotify && event.xdestroywindow.window == window)
            return;
    }
}

pid_t launch(const std::string &program, const std::string &stderrPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.empty() ? "/dev/null" : stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "bench_window: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
        std::exit(2);
    }
    return pid;
}

void kill_and_reap(pid_t pid)
{
    kill(pid, SIGKILL);
    bench::wait_for(pid);
}

std::string base_name(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int startup(int rounds, const std::vector<std::string> &programs)
{
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    open_display();
    std::vector<std::vector<double>> mapped(programs.size()), painted(programs.size());
    for (int round = 0; round <= rounds; ++round) {
        for (size_t k = 0; k < programs.size(); ++k) {
            const size_t i = (k + size_t(round)) % programs.size(); // rotate who goes first
            const auto start = Clock::now();
            const pid_t pid = launch(programs[i], "");
            int status = 0;
            bool exited = false;
            const Window window = wait_for_window(pid, &status, &exited);
            if (!window) {
                std::fprintf(stderr, "bench_window: %s showed no window%s\n", programs[i].c_str(),
                             exited ? " (it exited)" : "");
                if (!exited)
                    kill_and_reap(pid);
                return 1;
            }
            const double mapSeconds = bench::seconds_since(start);
            if (!wait_for_paint(window)) {
                std::fprintf(stderr, "bench_window: %s never painted its window\n", programs[i].c_str());
                kill_and_reap(pid);
                return 1;
            }
            const double paintSeconds = bench::seconds_since(start);
            kill_and_reap(pid);
            wait_for_destroy(window);
            if (round == 0)
                continue;
            mapped[i].push_back(mapSeconds);
            painted[i].push_back(paintSeconds);
        }
    }
    std::printf("[3] Cold start on this X display, median of %d alternating rounds (spawn to window mapped / to first paint)\n",
                rounds);
    for (size_t i = 0; i < programs.size(); ++i)
        std::printf("  %-28s mapped %8.1f ms   first paint %8.1f ms\n", base_name(programs[i]).c_str(),
                    bench::median(mapped[i]) * 1e3, bench::median(painted[i]) * 1e3);
    for (size_t i = 1; i < programs.size(); ++i) {
        const double ratio = bench::median(painted[0]) / bench::median(painted[i]);
        std::printf("  first paint %s / %s: ratio %.3f\n", base_name(programs[0]).c_str(),
                    base_name(programs[i]).c_str(), ratio);
    }
    return 0;
}

// Pids of this process's live children (with the subreaper flag: everything left behind).
std::vector<pid_t> live_children()
{
    std::vector<pid_t> children;
    const pid_t self = getpid();
    DIR *proc = opendir("/proc");
    if (!proc)
        return children;
    while (dirent *entry = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...; comm may hold blanks and parentheses.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self && state != 'Z')
            children.push_back(pid_t(std::atoi(entry->d_name)));
    }
    closedir(proc);
    return children;
}

std::string read_text(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The processes' command names, to tell what was left behind.
std::string names_of(const std::vector<pid_t> &pids)
{
    std::string names;
    for (const pid_t pid : pids) {
        std::string name = read_text("/proc/" + std::to_string(pid) + "/comm");
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        names += (names.empty() ? "" : ", ") + (name.empty() ? "pid " + std::to_string(pid) : name);
    }
    return names;
}

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A message on standard error that means the process did not end cleanly.
std::string abort_message(const std::string &err)
{
    std::string lower;
    for (const char c : err)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    for (const char *marker : {"abort", "destroyed while", "terminate called", "sanitizer", "runtime error",
                               "segmentation", "fatal", "core dumped"}) {
        if (lower.find(marker) != std::string::npos)
            return marker;
    }
    return {};
}

// Writes the window's contents as a PPM image, to see what a failed round looked like.
void save_snapshot(Window window, const std::string &path)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return;
    XImage *image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return;
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << attributes.width << ' ' << attributes.height << "\n255\n";
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const char rgb[3] = {char((pixel >> 16) & 0xff), char((pixel >> 8) & 0xff), char(pixel & 0xff)};
            file.write(rgb, 3);
        }
    }
    XDestroyImage(image);
}

void click(Window window, int x, int y)
{
    Window child;
    int rootX = 0, rootY = 0;
    XTranslateCoordinates(display, window, root, x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

void request_close(Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = wmProtocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(wmDeleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

int close_mid_scan(int rounds, const std::string &program, const std::string &fakeAdb)
{
    char scratch[] = "/tmp/bench_window.XXXXXX";
    if (!mkdtemp(scratch)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string dir = scratch, bin = dir + "/bin", answers = dir + "/answers", errPath = dir + "/stderr.txt";
    mkdir(bin.c_str(), 0755);
    mkdir(answers.c_str(), 0755);
    char *fakeAdbPath = realpath(fakeAdb.c_str(), nullptr);
    if (!fakeAdbPath || symlink(fakeAdbPath, (bin + "/adb").c_str()) != 0) {
        std::perror(fakeAdb.c_str());
        return 2;
    }
    std::free(fakeAdbPath);
    write_text(answers + "/devices.stdout", "List of devices attached\nemulator-5554\tdevice\n\n");
    write_text(answers + "/devices.sleep", "30000");
    const char *path = std::getenv("PATH");
    setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    setenv("FAKE_ADB_DIR", answers.c_str(), 1);
    unsetenv("LOCALAPPDATA");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    open_display();

    std::vector<double> closeTimes;
    int passed = 0, failed = 0, leftTotal = 0;
    for (int round = 1; round <= rounds; ++round) {
        write_text(answers + "/calls.log", "");
        const pid_t pid = launch(program, errPath);
        int status = 0;
        bool exited = false;
        const Window window = wait_for_window(pid, &status, &exited);
        std::string problem;
        double closeSeconds = -1;
        if (!window || !wait_for_paint(window)) {
            problem = exited ? "exited before showing its window" : "showed no window";
        } else {
            // The run button: the left one of the bottom row, inside the 22/18 px margins.
            XWindowAttributes attributes;
            XGetWindowAttributes(display, window, &attributes);
            bool scanning = false;
            for (int attempt = 0; attempt < 10 && !scanning; ++attempt) {
                click(window, 22 + 40, attributes.height - 18 - 8);
                const auto clicked = Clock::now();
                while (!scanning && bench::seconds_since(clicked) < 0.5) {
                    scanning = read_text(answers + "/calls.log").find("devices") != std::string::npos;
                    if (!scanning)
                        usleep(1000);
                }
            }
            if (!scanning) {
                problem = "the scan did not start (fake adb not called)";
                if (const char *snapshots = std::getenv("BENCH_WINDOW_SNAPSHOTS")) {
                    const std::string snapshot = std::string(snapshots) + "/round-" + std::to_string(round) + ".ppm";
                    save_snapshot(window, snapshot);
                    problem += "; window saved as " + snapshot;
                }
            } else {
                usleep(100 * 1000); // the fake is now well inside its 30 s sleep
                request_close(window);
                const auto closed = Clock::now();
                while (!(exited = process_exited(pid, &status)) && bench::seconds_since(closed) < 10.0)
                    usleep(200);
                closeSeconds = bench::seconds_since(closed);
                if (!exited)
                    problem = "still running 10 s after the close request";
            }
        }
        if (!exited) {
            kill_and_reap(pid);
            status = -1;
        }
        std::vector<pid_t> left = live_children();
        const std::string leftNames = names_of(left);
        for (const pid_t child : left)
            kill_and_reap(child);
        leftTotal += int(left.size());
        const std::string err = read_text(errPath);
        const std::string marker = abort_message(err);
        if (problem.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            problem = WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                          : "exit status " + std::to_string(WEXITSTATUS(status));
        if (problem.empty() && !marker.empty())
            problem = "standard error holds \"" + marker + "\"";
        if (problem.empty() && closeSeconds > CLOSE_PASS_LIMIT_S)
            problem = "exit took longer than 1 s";
        if (problem.empty() && !left.empty())
            problem = std::to_string(left.size()) + " process(es) left alive";
        if (closeSeconds >= 0)
            closeTimes.push_back(closeSeconds);
        const std::string closeText = closeSeconds >= 0 ? std::to_string(closeSeconds * 1e3).substr(0, 6) + " ms" : "not reached";
        std::printf("  run %2d: close to exit %s, exit status %d, processes left %zu%s: %s%s\n", round, closeText.c_str(),
                    WIFEXITED(status) ? WEXITSTATUS(status) : -1, left.size(),
                    left.empty() ? "" : (" (" + leftNames + ")").c_str(), problem.empty() ? "ok" : "FAILED: ",
                    problem.c_str());
        if (!problem.empty() && !err.empty())
            std::printf("    its standard error:\n%s\n", err.c_str());
        (problem.empty() ? passed : failed) += 1;
        if (window)
            wait_for_destroy(window);
    }
    std::printf("[4] Window closed during a scan (adb devices sleeping): close request to process exit, "
                "median %.1f ms, max %.1f ms over %zu runs; processes left: %d  (target <= 300 ms, none left: %s)\n",
                bench::median(closeTimes) * 1e3, bench::maximum(closeTimes) * 1e3, closeTimes.size(), leftTotal,
                bench::median(closeTimes) <= CLOSE_TARGET_S && bench::maximum(closeTimes) <= CLOSE_TARGET_S
                        && leftTotal == 0 && failed == 0
                    ? "met"
                    : "MISSED");
    if (failed == 0)
        std::printf("close-mid-scan: all %d rounds clean\n", passed);
    else
        std::printf("close-mid-scan: %d of %d rounds FAILED\n", failed, passed + failed);
    unlink((bin + "/adb").c_str());
    for (const char *name : {"/devices.stdout", "/devices.sleep", "/calls.log", "/times.log"})
        unlink((answers + name).c_str());
    unlink(errPath.c_str());
    rmdir(bin.c_str());
    rmdir(answers.c_str());
    rmdir(dir.c_str());
    return failed == 0 ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_window startup ROUNDS PROGRAM REFERENCE...\n"
                         "       bench_window close ROUNDS PROGRAM FAKE_ADB\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return usage();
    const std::string mode = argv[1];
    const int rounds = std::max(1, std::atoi(argv[2]));
    if (mode == "startup")
        return startup(rounds, std::vector<std::string>(argv + 3, argv + argc));
    if (mode == "close" && argc == 5)
        return close_mid_scan(rounds, argv[3], argv[4]);
    return usage();
}
