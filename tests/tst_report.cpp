// The report text: summary choice, line layout, details kept exactly as they are.
#include "kestrune/preflight/report.h"

#include <QTest>

using namespace kestrune::preflight;
using namespace Qt::StringLiterals;

// Checks format_report against whole expected strings, one per row of a data table. report_data
// builds the rows from a shared head and tail, so a row spells out just the summary and the check
// lines; Qt Test then runs report once per row. The declaration lets a CheckList travel as a table
// column.
Q_DECLARE_METATYPE(kestrune::preflight::CheckList)

class TestReport : public QObject {
    Q_OBJECT
private slots:
    void report_data();
    void report();
};

void TestReport::report_data()
{
    QTest::addColumn<CheckList>("results");
    QTest::addColumn<QString>("expected");

    const QString head = u"Velquist Compatibility Check\n"_s;
    const QString tail = u"\n\nThis local preflight does not run the bot or upload diagnostic data.\n"
                         u"Passing does not guarantee future game compatibility or account safety."_s;

    // The line break that follows the summary stays although no check lines come, so with the
    // tail's own two breaks there are two blank lines.
    QTest::newRow("empty list") << CheckList{} << head + u"Compatible setup detected\n"_s + tail;
    QTest::newRow("pass and warning")
        << CheckList{{PASS, u"Windows 64-bit"_s, u"Windows 64-bit"_s},
                     {WARNING, u"System memory"_s, u"Could not detect installed RAM"_s}}
        << head + u"Compatible setup detected (review the warnings)\n\n"
                  u"[PASS] Windows 64-bit: Windows 64-bit\n"
                  u"[WARNING] System memory: Could not detect installed RAM"_s + tail;
    QTest::newRow("fail wins over warning, order kept")
        << CheckList{{WARNING, u"b"_s, u"2"_s}, {FAIL, u"a"_s, u"1"_s}, {PASS, u"c"_s, u"3"_s}}
        << head + u"Needs attention\n\n[WARNING] b: 2\n[FAIL] a: 1\n[PASS] c: 3"_s + tail;
    // Neither "fail" nor "Warning" counts towards the summary, yet both are printed as given.
    QTest::newRow("status compared exactly")
        << CheckList{{u"fail"_s, u"x"_s, u"y"_s}, {u"Warning"_s, u"x"_s, u"y"_s}}
        << head + u"Compatible setup detected\n\n[fail] x: y\n[Warning] x: y"_s + tail;
    QTest::newRow("detail kept verbatim")
        << CheckList{{FAIL, u"N"_s, u" a\r\nb\rc\u2028d\u00a0%1 "_s}, {PASS, u"Empty"_s, QString()}}
        << head + u"Needs attention\n\n[FAIL] N:  a\r\nb\rc\u2028d\u00a0%1 \n[PASS] Empty: "_s + tail;
    // Filling a template with chained arg() calls would replace markers brought in by an earlier
    // value; these must survive.
    QTest::newRow("placeholders in name and detail kept")
        << CheckList{{FAIL, u"%3 %2"_s, u"%1 %2"_s}}
        << head + u"Needs attention\n\n[FAIL] %3 %2: %1 %2"_s + tail;
}

void TestReport::report()
{
    QFETCH(CheckList, results);
    QFETCH(QString, expected);
    QCOMPARE(format_report(results), expected);
}

QTEST_APPLESS_MAIN(TestReport)
#include "tst_report.moc"
