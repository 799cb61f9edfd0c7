#include "kestrune/preflight/compatibility_window.h"

#include "kestrune/preflight/report.h"
#include "kestrune/theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrune::preflight {

namespace {

// The status line's accessible name says what it is ("Status"); its description carries the
// message itself, so a screen reader reads both.
void set_status(QLabel *status, const QString &text)
{
    status->setText(text);
    status->setAccessibleDescription(text);
}

} // namespace

CompatibilityWindow::CompatibilityWindow()
{
    setWindowTitle(REPORT_TITLE);
    setWindowIcon(QIcon(theme::asset_path(QStringLiteral("vq-mascot-sm.png"))));
    resize(720, 620);

    auto *central = new QWidget(this);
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

    status = new QLabel(central);
    status->setAccessibleName(QStringLiteral("Status"));
    set_status(status, QStringLiteral("Start LDPlayer and open the game before running the check."));
    layout->addWidget(status);

    report = new QPlainTextEdit(central);
    report->setReadOnly(true);
    report->setPlaceholderText(QStringLiteral("Your local compatibility results will appear here."));
    report->setAccessibleName(QStringLiteral("Compatibility report"));
    layout->addWidget(report, 1);

    auto *buttons = new QHBoxLayout();
    run_button = new QPushButton(QStringLiteral("Run compatibility check"), central);
    run_button->setProperty("variant", QStringLiteral("primary"));
    copy_button = new QPushButton(QStringLiteral("Copy report"), central);
    copy_button->setEnabled(false);
    buttons->addWidget(run_button);
    buttons->addWidget(copy_button);
    layout->addLayout(buttons);

    setCentralWidget(central);

    connect(run_button, &QPushButton::clicked, this, &CompatibilityWindow::_start_check);
    connect(copy_button, &QPushButton::clicked, this, &CompatibilityWindow::_copy_report);
}

CompatibilityWindow::~CompatibilityWindow()
{
    // Ask every scan at once, then wait: a running command is stopped within a wait slice.
    const QList<ScanWorker *> workers = findChildren<ScanWorker *>(Qt::FindDirectChildrenOnly);
    for (ScanWorker *scan : workers) {
        disconnect(scan, nullptr, this, nullptr);
        scan->requestInterruption();
    }
    for (ScanWorker *scan : workers)
        scan->wait();
}

void CompatibilityWindow::_start_check()
{
    run_button->setEnabled(false);
    copy_button->setEnabled(false);
    set_status(status, QStringLiteral("Checking your PC and emulator\u2026"));
    report->clear();
    worker = new ScanWorker(this, m_checks);
    connect(worker, &ScanWorker::completed, this, &CompatibilityWindow::_show_results);
    worker->start();
}

void CompatibilityWindow::_show_results(const CheckList &results)
{
    run_button->setEnabled(true);
    m_report_text = format_report(results);
    report->setPlainText(m_report_text);

    if (has_status(results, FAIL))
        set_status(status, QStringLiteral("Some requirements need attention."));
    else if (has_status(results, WARNING))
        set_status(status, QStringLiteral("Setup appears compatible; review the warnings."));
    else
        set_status(status, QStringLiteral("Compatible setup detected."));

    copy_button->setEnabled(true);
}

void CompatibilityWindow::_copy_report()
{
    QGuiApplication::clipboard()->setText(m_report_text, QClipboard::Clipboard);
    copy_button->setText(QStringLiteral("Copied"));
}

} // namespace kestrune::preflight
