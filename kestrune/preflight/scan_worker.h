// scan_worker.h: the background thread on which one scan runs.
// Created and owned on the GUI thread; run() executes on the new thread and touches no widget.
// It never throws: any error of the scan becomes one "FAIL" check.
#pragma once
#include "kestrune/preflight/check.h"

#include <QThread>

#include <functional>

namespace kestrune::preflight {

class ScanWorker : public QThread {
    Q_OBJECT
public:
    using CheckFunction = std::function<CheckList()>;

    // `checks` is the scan to run: run_checks unless a test hands in another.
    explicit ScanWorker(QObject *parent, CheckFunction checks = {});
    // Asks a running scan to stop and waits for it, so no running thread is ever destroyed.
    ~ScanWorker() override;

signals:
    // Emitted once, from the worker thread, with the scan's checks in order.
    void completed(const kestrune::preflight::CheckList &results);

protected:
    void run() override;

private:
    CheckFunction m_checks;
};

} // namespace kestrune::preflight
