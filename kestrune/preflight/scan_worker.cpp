/*
 * Runs one scan on a thread of its own: start() leads to run(), which passes the checks, or one
 * failed check, to completed.
 */
#include "kestrune/preflight/scan_worker.h"

#include "kestrune/preflight/check_sequence.h"

#include <exception>

namespace kestrune::preflight {

ScanWorker::ScanWorker(QObject *parent, CheckFunction checks)
    : QThread(parent), m_checks(checks ? std::move(checks) : CheckFunction([] { return run_checks(); }))
{
    // A queued signal between threads copies its argument through the meta-type system.
    qRegisterMetaType<kestrune::preflight::CheckList>("kestrune::preflight::CheckList");
}

ScanWorker::~ScanWorker()
{
    // The request only sets a flag; wait() must follow, because run() uses m_checks until it
    // returns.
    requestInterruption();
    wait();
}

void ScanWorker::run()
{
    // A scan that was asked to stop (its window is closing) delivers nothing.
    const auto deliver = [this](const CheckList &results) {
        if (!isInterruptionRequested())
            emit completed(results);
    };
    try {
        deliver(m_checks());
    } catch (const std::exception &error) {
        deliver({{FAIL, QStringLiteral("Compatibility check"), QString::fromUtf8(error.what())}});
    } catch (...) {
        deliver({{FAIL, QStringLiteral("Compatibility check"), QString()}});
    }
}

} // namespace kestrune::preflight
