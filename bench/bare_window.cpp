// bench_bare_window: reference for the start-up figure: an empty main window of the program's
// window size, with Qt's default look, and nothing else.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(720, 620);
    window.show();
    return QApplication::exec();
}
