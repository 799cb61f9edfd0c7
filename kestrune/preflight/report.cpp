#include "kestrune/preflight/report.h"

#include <QStringList>

namespace kestrune::preflight {

QString format_report(const CheckList &results)
{
    bool failPresent = false;
    bool warningPresent = false;
    for (const Check &check : results) {
        failPresent = failPresent || check.status == FAIL;
        warningPresent = warningPresent || check.status == WARNING;
    }

    QString summary = QStringLiteral("Compatible setup detected");
    if (failPresent)
        summary = QStringLiteral("Needs attention");
    else if (warningPresent)
        summary += QStringLiteral(" (review the warnings)");

    QStringList lines{REPORT_TITLE, summary, QString()};
    for (const Check &check : results)
        lines << QStringLiteral("[%1] %2: %3").arg(check.status, check.name, check.detail);
    lines << QString()
          << QStringLiteral("This local preflight does not run the bot or upload diagnostic data.")
          << QStringLiteral("Passing does not guarantee future game compatibility or account safety.");
    return lines.join(u'\n');
}

} // namespace kestrune::preflight
