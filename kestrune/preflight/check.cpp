#include "kestrune/preflight/check.h"

#include <QByteArray>
#include <cstring>

namespace kestrune::preflight {

QString toString(const Check &check)
{
    return QStringLiteral("[%1] %2: %3").arg(check.status, check.name, check.detail);
}

} // namespace kestrune::preflight

char *toString(const kestrune::preflight::Check &check)
{
    const QByteArray text = kestrune::preflight::toString(check).toUtf8();
    char *copy = new char[text.size() + 1];
    std::memcpy(copy, text.constData(), text.size() + 1);
    return copy;
}
