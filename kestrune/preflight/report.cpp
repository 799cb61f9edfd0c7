/*
 * Turns a list of checks into one text by collecting its lines and joining them in a single step.
 */
#include "kestrune/preflight/report.h"

#include <QStringList>

namespace kestrune::preflight {

QString format_report(const CheckList &results)
{
    // The good summary stands unless a status replaces it; failure is tested first, so it outranks
    // warnings.
    QString summary = QStringLiteral("Compatible setup detected");
    if (has_status(results, FAIL))
        summary = QStringLiteral("Needs attention");
    else if (has_status(results, WARNING))
        summary += QStringLiteral(" (review the warnings)");

    // Below, one arg() call fills all three places at once, so a "%1" inside a detail stays plain
    // text.
    QStringList lines{REPORT_TITLE, summary, QString()};
    for (const Check &check : results)
        lines << QStringLiteral("[%1] %2: %3").arg(check.status, check.name, check.detail);
    lines << QString()
          << QStringLiteral("This local preflight does not run the bot or upload diagnostic data.")
          << QStringLiteral("Passing does not guarantee future game compatibility or account safety.");
    return lines.join(u'\n');
}

} // namespace kestrune::preflight
