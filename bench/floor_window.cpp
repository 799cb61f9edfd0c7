// bench_floor_window: the floor of the start-up figure: the program's window contents (the
// same widgets, texts and layout) under the same style and style sheet, built in the plainest
// way and doing nothing else: no icon, no worker, no connections.
#include "kestrune/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleFactory>
#include <QVBoxLayout>

// Sets the look on the application first, then builds one widget tree on the stack window, shows
// it and blocks in the event loop until the window is closed.
int main(int argc, char **argv)
{
    // Must exist before any widget; declared ahead of the window, it is also destroyed after it.
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setStyleSheet(kestrune::theme::build_qss());

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Velquist Compatibility Check"));
    window.resize(720, 620);
    // Owned by the window, as the widgets below are by this one, so the plain new calls need no
    // delete.
    auto *central = new QWidget(&window);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(22, 18, 22, 18);
    layout->setSpacing(12);
    auto *heading = new QLabel(QStringLiteral("Check your setup before you buy"), central);
    heading->setWordWrap(true);
    heading->setStyleSheet(QStringLiteral("font-size: 20pt; font-weight: bold;"));
    layout->addWidget(heading);
    auto *description = new QLabel(
        QStringLiteral("Checks Windows, ADB, LDPlayer resolution and DPI, game installation, and screen capture. "
                       "It requires no license, does not control the game, and does not upload diagnostic data."),
        central);
    description->setWordWrap(true);
    layout->addWidget(description);
    layout->addWidget(new QLabel(QStringLiteral("Start LDPlayer and open the game before running the check."), central));
    auto *report = new QPlainTextEdit(central);
    report->setReadOnly(true);
    report->setPlaceholderText(QStringLiteral("Your local compatibility results will appear here."));
    // The only item with a stretch factor, so it takes the spare height when the window grows.
    layout->addWidget(report, 1);
    auto *buttons = new QHBoxLayout();
    auto *run = new QPushButton(QStringLiteral("Run compatibility check"), central);
    // Style sheet selectors can match this dynamic property; set before the first show, it needs
    // no re-polish.
    run->setProperty("variant", QStringLiteral("primary"));
    auto *copy = new QPushButton(QStringLiteral("Copy report"), central);
    copy->setEnabled(false);
    buttons->addWidget(run);
    buttons->addWidget(copy);
    // Gives the row, created without a parent, its owner.
    layout->addLayout(buttons);
    window.setCentralWidget(central);
    window.show();
    // Returns once the last window closes, Qt's default.
    return QApplication::exec();
}
