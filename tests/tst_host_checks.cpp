// The host checks: the 64-bit Windows decision, the memory figure and threshold, and the
// probes on the machine running the tests.
#include "kestrune/preflight/host_checks.h"
#include "kestrune/preflight/host_probe.h"

#include <QTest>

#include "windows_api.h"

using namespace kestrune::preflight;
using namespace Qt::StringLiterals;

// Tables feed fixed inputs to the two check functions, which take the host's facts as arguments,
// so the Windows rows run on other systems too. A slot ending in _data fills the rows, and QTest
// runs the matching test once per row, with QFETCH reading the columns by name. Results are
// compared as whole Check values of status, name and detail. The last slot asks the real machine
// instead, and expects different things on Windows and elsewhere.
class TestHostChecks : public QObject {
    Q_OBJECT
private slots:
    void windows_check_data();
    void windows_check();
    void memory_check_data();
    void memory_check();
    void host_stage_on_this_machine();
};

// The status needs both Windows and a recognised architecture; AMD64 and x86_64 are recognised
// whatever their letter case, while ARM64 and an empty string are not.
void TestHostChecks::windows_check_data()
{
    QTest::addColumn<bool>("onWindows");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("architecture");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("detail");

    QTest::newRow("Windows AMD64") << true << u"Windows"_s << u"AMD64"_s << PASS << u"Windows 64-bit"_s;
    QTest::newRow("Windows amd64") << true << u"Windows"_s << u"amd64"_s << PASS << u"Windows 64-bit"_s;
    QTest::newRow("Windows X86_64") << true << u"Windows"_s << u"X86_64"_s << PASS << u"Windows 64-bit"_s;
    QTest::newRow("Windows ARM64") << true << u"Windows"_s << u"ARM64"_s << FAIL << u"Windows; 64-bit Windows is required"_s;
    QTest::newRow("Windows x86") << true << u"Windows"_s << u"x86"_s << FAIL << u"Windows; 64-bit Windows is required"_s;
    QTest::newRow("Windows unknown") << true << u"Windows"_s << QString() << FAIL << u"Windows; 64-bit Windows is required"_s;
    // Still a failure, but the detail says 64-bit because the architecture was recognised; only
    // the system is wrong.
    QTest::newRow("Linux x86_64") << false << u"Linux"_s << u"x86_64"_s << FAIL << u"Linux 64-bit"_s;
    QTest::newRow("Linux aarch64") << false << u"Linux"_s << u"aarch64"_s << FAIL << u"Linux; 64-bit Windows is required"_s;
}

void TestHostChecks::windows_check()
{
    QFETCH(bool, onWindows);
    QFETCH(QString, system);
    QFETCH(QString, architecture);
    QFETCH(QString, status);
    QFETCH(QString, detail);
    // Qualified, since the plain name inside this member function would find the slot and not the
    // function under test.
    const Check check = kestrune::preflight::windows_check(onWindows, system.toStdString(), architecture.toStdString());
    QCOMPARE(check, (Check{status, u"Windows 64-bit"_s, detail}));
}

void TestHostChecks::memory_check_data()
{
    QTest::addColumn<std::optional<quint64>>("bytes");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("detail");

    const QString advice = u"; about 8 GB is recommended, more for multiple instances"_s;
    QTest::newRow("no answer") << std::optional<quint64>() << WARNING << u"Could not detect installed RAM"_s;
    // The threshold is 8 * 1024^3 bytes, itself included. The raw count decides, not the rounded
    // figure: one byte less also shows 8.0 GB, yet warns.
    QTest::newRow("exactly 8 GiB") << std::optional<quint64>(8589934592ULL) << PASS << u"8.0 GB"_s;
    QTest::newRow("one byte short") << std::optional<quint64>(8589934591ULL) << WARNING << u"8.0 GB"_s + advice;
    // The figure divides by 1024^3, so 8000000000 bytes are about 7.45 and show as 7.5.
    QTest::newRow("8 billion bytes") << std::optional<quint64>(8000000000ULL) << WARNING << u"7.5 GB"_s + advice;
    QTest::newRow("7.9 GiB") << std::optional<quint64>(8458371072ULL) << WARNING << u"7.9 GB"_s + advice;
    // 7.25 is exact in binary and so a true tie, which goes to the even digit: 7.2 here, and 7.8
    // for 7.75 below.
    QTest::newRow("7.25 GiB ties to even") << std::optional<quint64>(7784628224ULL) << WARNING << u"7.2 GB"_s + advice;
    QTest::newRow("7.75 GiB ties to even") << std::optional<quint64>(8321499136ULL) << WARNING << u"7.8 GB"_s + advice;
    QTest::newRow("16 GiB") << std::optional<quint64>(17179869184ULL) << PASS << u"16.0 GB"_s;
    QTest::newRow("1 TiB") << std::optional<quint64>(1099511627776ULL) << PASS << u"1024.0 GB"_s;
    // Zero is an answer and gets a figure, unlike the empty optional of the first row.
    QTest::newRow("zero") << std::optional<quint64>(0) << WARNING << u"0.0 GB"_s + advice;
    QTest::newRow("largest count") << std::optional<quint64>(18446744073709551615ULL) << PASS << u"17179869184.0 GB"_s;
}

void TestHostChecks::memory_check()
{
    QFETCH(std::optional<quint64>, bytes);
    QFETCH(QString, status);
    QFETCH(QString, detail);
    QCOMPARE(kestrune::preflight::memory_check(bytes), (Check{status, u"System memory"_s, detail}));
}

void TestHostChecks::host_stage_on_this_machine()
{
    const CheckList checks = host_checks();
    // QCOMPARE leaves the slot when it fails, so the indexing below stays within the list.
    QCOMPARE(checks.size(), 2);
    QCOMPARE(checks[0].name, u"Windows 64-bit"_s);
    QCOMPARE(checks[1].name, u"System memory"_s);
#ifdef Q_OS_WIN
    // A 64-bit x86 Windows (the tests are built for one) passes, and the memory figure is the one
    // the system itself gives here.
    QCOMPARE(checks[0], (Check{PASS, u"Windows 64-bit"_s, u"Windows 64-bit"_s}));
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the caller has filled in the structure's size.
    status.dwLength = sizeof status;
    QVERIFY(GlobalMemoryStatusEx(&status));
    QCOMPARE(total_memory_bytes(), std::optional<quint64>(status.ullTotalPhys));
    QCOMPARE(checks[1], kestrune::preflight::memory_check(status.ullTotalPhys));
#else
    // Elsewhere the host fails and the memory probe has no answer; the detail names the kernel.
    QCOMPARE(checks[0].status, FAIL);
    QVERIFY2(checks[0].detail.startsWith(QString::fromStdString(system_name())), qPrintable(checks[0].detail));
    // Every string starts with an empty one, so the check above means something only if the name
    // is not empty.
    QVERIFY(!system_name().empty());
    QCOMPARE(checks[1], (Check{WARNING, u"System memory"_s, u"Could not detect installed RAM"_s}));
#endif
#if defined(Q_OS_LINUX)
    QCOMPARE(QString::fromStdString(system_name()), u"Linux"_s);
#endif
}

QTEST_APPLESS_MAIN(TestHostChecks)
#include "tst_host_checks.moc"
