/*
 * Searches a check list by status and formats a check as text for test messages.
 */
#include "kestrune/preflight/check.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>

namespace kestrune::preflight {

bool has_status(const CheckList &results, const QString &status)
{
    return std::any_of(results.cbegin(), results.cend(), [&status](const Check &check) { return check.status == status; });
}

char *toString(const Check &check)
{
    const QByteArray text = QStringLiteral("[%1] %2: %3").arg(check.status, check.name, check.detail).toUtf8();
    // The caller owns this array and must release it with delete[]; the extra byte holds the
    // closing zero.
    char *copy = new char[text.size() + 1];
    std::memcpy(copy, text.constData(), text.size() + 1);
    return copy;
}

} // namespace kestrune::preflight
