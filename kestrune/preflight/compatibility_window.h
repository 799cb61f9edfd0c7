// compatibility_window.h: the program's one window: heading, status, report and two buttons.
// GUI thread only. Scans run on ScanWorker threads; their results arrive by queued signal.
#pragma once
#include "kestrune/preflight/check.h"
#include "kestrune/preflight/scan_worker.h"

#include <QMainWindow>
#include <QMargins>
#include <QRect>

#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kestrune::preflight {

class CompatibilityWindow : public QMainWindow {
    Q_OBJECT
public:
    CompatibilityWindow();
    // Stops and awaits any scan still running, so no result reaches a destroyed window.
    ~CompatibilityWindow() override;

    ScanWorker *worker = nullptr; // the latest scan's worker; none until the first scan
    QLabel *status = nullptr;
    QPlainTextEdit *report = nullptr;
    QPushButton *run_button = nullptr;
    QPushButton *copy_button = nullptr;

    // Replaces the scan that later workers run (tests only); run_checks by default.
    void set_check_function(ScanWorker::CheckFunction checks) { m_checks = std::move(checks); }

public slots:
    void _start_check();
    void _show_results(const kestrune::preflight::CheckList &results);
    void _copy_report();

private:
    ScanWorker::CheckFunction m_checks;
    QString m_report_text; // the latest report exactly as built; the editor may alter line breaks
};

// Where a window of `size` (its client area; `frame` lies around it) goes on a screen whose
// available area, without the taskbar, is `area`: nowhere new when it fits there, frame and all;
// otherwise the largest size that fits, never below `minimum`, centred in the area, or at its top
// left when even the minimum does not fit. Returns the client area's geometry.
std::optional<QRect> fitted_geometry(QSize size, QSize minimum, QMargins frame, QRect area);

// Fits a top-level window that is about to be shown into the available area of its screen, as
// fitted_geometry says; a window that fits keeps its size and is placed by the system.
void fit_to_screen(QWidget &window);

} // namespace kestrune::preflight
