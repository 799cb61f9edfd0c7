#include "kestrune/preflight/compatibility_window.h"

#include "kestrune/preflight/report.h"
#include "kestrune/theme.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace kestrune::preflight {

namespace {

// Tells assistive technology what a scan found, wherever the focus is, with an announcement.
// Qt before 6.8 has none; there the status line's change of name, which QLabel reports on every
// new text, is what a screen reader follows.
void announce_status([[maybe_unused]] QLabel *status)
{
#if QT_CONFIG(accessibility) && QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(status, status->text());
    QAccessible::updateAccessibility(&event);
#endif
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

    // No accessible name of its own: assistive technology reads the line's text as its name, so
    // a screen reader says "Compatible setup detected.", not a word for the line.
    status = new QLabel(central);
    status->setText(QStringLiteral("Start LDPlayer and open the game before running the check."));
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
    status->setText(QStringLiteral("Checking your PC and emulator\u2026"));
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
        status->setText(QStringLiteral("Some requirements need attention."));
    else if (has_status(results, WARNING))
        status->setText(QStringLiteral("Setup appears compatible; review the warnings."));
    else
        status->setText(QStringLiteral("Compatible setup detected."));

    copy_button->setEnabled(true);
    announce_status(status);
}

void CompatibilityWindow::_copy_report()
{
    QGuiApplication::clipboard()->setText(m_report_text, QClipboard::Clipboard);
    copy_button->setText(QStringLiteral("Copied"));
}

std::optional<QRect> fitted_geometry(QSize size, QSize minimum, QMargins frame, QRect area)
{
    const QSize frame_size(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize room = area.size() - frame_size;
    if (size.width() <= room.width() && size.height() <= room.height())
        return std::nullopt;
    const QSize fitted = size.boundedTo(room).expandedTo(minimum);
    const QSize outer = fitted + frame_size;
    // Centred in the area; a window that cannot fit starts at its top left, title bar first.
    const QPoint corner(area.left() + std::max(0, (area.width() - outer.width()) / 2),
                        area.top() + std::max(0, (area.height() - outer.height()) / 2));
    return QRect(corner + QPoint(frame.left(), frame.top()), fitted);
}

namespace {

// The frame around a top-level window's client area, in logical pixels, before the window is
// shown. Qt counts the title bar there; on Windows the borders that the system draws around a
// window of this style at this scaling are counted too (Windows 10 and 11 keep most of them
// invisible, so the window may come out a few pixels smaller than it could be).
QMargins frame_of(QWidget &window)
{
    const QWindow *handle = window.windowHandle();
    QMargins frame = handle ? handle->frameMargins() : QMargins();
#ifdef Q_OS_WIN
    // (Only the windows platform's window handles are Windows' own.)
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        return frame;
    const auto hwnd = reinterpret_cast<HWND>(window.winId());
    const UINT dpi = GetDpiForWindow(hwnd);
    RECT outer{0, 0, 0, 0};
    if (handle && dpi != 0
        && AdjustWindowRectExForDpi(&outer, DWORD(GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                                    DWORD(GetWindowLongW(hwnd, GWL_EXSTYLE)), dpi)) {
        const qreal ratio = handle->devicePixelRatio();
        const auto logical = [ratio](LONG pixels) { return int(std::ceil(std::abs(pixels) / ratio)); };
        frame.setLeft(std::max(frame.left(), logical(outer.left)));
        frame.setTop(std::max(frame.top(), logical(outer.top)));
        frame.setRight(std::max(frame.right(), logical(outer.right)));
        frame.setBottom(std::max(frame.bottom(), logical(outer.bottom)));
    }
#endif
    return frame;
}

} // namespace

void fit_to_screen(QWidget &window)
{
    window.ensurePolished();
    // The native window exists from here on; on Windows its frame is known before it is shown.
    window.winId();
    const QScreen *screen = window.screen();
    if (!screen)
        return;
    QRect area = screen->availableGeometry();
    // At a scaling such as 175 % the area's logical size is rounded, and may be a pixel more
    // than the screen holds.
    const qreal ratio = screen->devicePixelRatio();
    if (ratio != std::floor(ratio))
        area.adjust(0, 0, -1, -1);
    if (const auto fitted = fitted_geometry(window.size(), window.minimumSizeHint(), frame_of(window), area))
        window.setGeometry(*fitted);
}

} // namespace kestrune::preflight
