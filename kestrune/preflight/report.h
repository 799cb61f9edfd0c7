// report.h: the plain-text report of a scan.
// Pure function, callable from any thread; never fails.
#pragma once
#include "kestrune/preflight/check.h"

namespace kestrune::preflight {

inline const QString REPORT_TITLE = QStringLiteral("Velquist Compatibility Check");

// Heading, summary, one line per check in list order, two closing lines; joined by single
// line feeds with none at the end. Details are inserted exactly as they are.
QString format_report(const CheckList &results);

} // namespace kestrune::preflight
