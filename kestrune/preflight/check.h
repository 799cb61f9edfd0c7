// check.h: the record of one finding of a scan, and the ordered list a scan produces.
// Immutable value type, safe to copy between threads; rides queued signals as a meta type.
#pragma once
#include <QList>
#include <QMetaType>
#include <QString>

namespace kestrune::preflight {

inline const QString PASS = QStringLiteral("PASS");
inline const QString WARNING = QStringLiteral("WARNING");
inline const QString FAIL = QStringLiteral("FAIL");

struct Check {
    QString status; // exactly "PASS", "WARNING" or "FAIL"
    QString name;
    QString detail;

    friend bool operator==(const Check &, const Check &) = default;
};

using CheckList = QList<Check>;

// Whether any check's status is exactly `status` (case-sensitive).
bool has_status(const CheckList &results, const QString &status);

// "[status] name: detail", as a failing QCOMPARE prints it (found by argument lookup).
char *toString(const Check &check);

} // namespace kestrune::preflight

Q_DECLARE_METATYPE(kestrune::preflight::Check)
