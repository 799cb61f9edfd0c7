// bench_wine_bare_qt: the reference of the Wine window figures: an empty main window of the
// program's window size with Qt's default look, and nothing else (as bench/bare_window.cpp on
// Linux), deployed beside the same Qt DLLs and plugins as the program.
//
// When BENCH_TRACE names a file, it appends one line per stage of its end, each with the
// performance counter's value (the same clock in every process of the machine): "close" when the
// window gets its close event, "exec-returned" when the event loop has ended, "app-destroyed"
// after QApplication is gone, "exit-handler" from the C run-time's exit handlers (after main
// returned, before the DLLs are unloaded). The window driver reads them to split the close time.
#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

void stamp(const char *stage)
{
    static const char *path = std::getenv("BENCH_TRACE");
    if (!path || !*path)
        return;
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    if (FILE *file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %lld\n", stage, static_cast<long long>(now.QuadPart));
        std::fclose(file);
    }
}

class TracedWindow : public QMainWindow {
protected:
    void closeEvent(QCloseEvent *event) override
    {
        stamp("close");
        QMainWindow::closeEvent(event);
    }
};

} // namespace

int main(int argc, char **argv)
{
    std::atexit([] { stamp("exit-handler"); });
    int status = 0;
    {
        QApplication app(argc, argv);
        TracedWindow window;
        window.resize(720, 620);
        window.show();
        status = QApplication::exec();
        stamp("exec-returned");
    }
    stamp("app-destroyed");
    return status;
}
