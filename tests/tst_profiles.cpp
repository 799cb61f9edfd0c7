// Device profiles: the registry, validation texts and point scaling.
#include "kestrune/profiles.h"

#include <QSet>
#include <QTest>

#include <climits>
#include <unordered_set>

using namespace kestrune::profiles;
using namespace Qt::StringLiterals;

// Exercises the profile registry and the arithmetic on one profile, 960x540 at 160 DPI. Lookups
// give a reference to the registry's own object or throw, and the validation and scaling tables
// run on that looked-up default. The expected numbers fix the rounding rule and the 64-bit range
// of scaled points, so a change in either shows up here. Separate profiles are built only where
// the registry has none that fits, such as for hashing or zero sides.
class TestProfiles : public QObject {
    Q_OBJECT
private slots:
    void registry_and_lookup();
    void unknown_names_data();
    void unknown_names();
    void equality_and_hashing();
    void validate_data();
    void validate();
    void scale_point_data();
    void scale_point();
    void zero_side_fails();
};

void TestProfiles::registry_and_lookup()
{
    const DeviceProfile expected(u"ldplayer_960x540"_s, 960, 540, 160);
    QCOMPARE(PROFILES().size(), 1);
    QVERIFY(get_profile() == expected);
    // No argument, a null string and an empty string all select the default profile.
    QVERIFY(get_profile(QString()) == expected);
    QVERIFY(get_profile(u""_s) == expected);
    // Compares addresses, not values: an equal copy would fail.
    QCOMPARE(&get_profile(DEFAULT_PROFILE), &get_profile()); // the registry's own profile
    QCOMPARE(expected.resolution(), u"960x540"_s);
    // The text is formed from whatever numbers the profile holds; the constructor accepts negative
    // and zero sides.
    QCOMPARE(DeviceProfile(u"n"_s, -1, 0, 0).resolution(), u"-1x0"_s);
}

// Names must match exactly, without trimming spaces or ignoring case.
void TestProfiles::unknown_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("letter case") << u"LDPlayer_960x540"_s;
    QTest::newRow("leading space") << u" ldplayer_960x540"_s;
    QTest::newRow("trailing space") << u"ldplayer_960x540 "_s;
    QTest::newRow("other") << u"tablet_1920x1200"_s;
}

void TestProfiles::unknown_names()
{
    QFETCH(QString, name);
    try {
        get_profile(name);
        QFAIL("no error for an unknown profile");
    } catch (const UnknownProfileError &error) {
        QCOMPARE(QString::fromUtf8(error.what()), u"unknown device profile '"_s + name + u"'"_s);
    }
    // A failed lookup must not add an entry for the unknown name.
    QCOMPARE(PROFILES().size(), 1);
}

void TestProfiles::equality_and_hashing()
{
    const DeviceProfile a(u"p"_s, 960, 540, 160);
    const DeviceProfile same(u"p"_s, 960, 540, 160);
    const DeviceProfile renamed(u"q"_s, 960, 540, 160);
    QVERIFY(a == same);
    QVERIFY(!(a == renamed));
    // Only equal profiles must have equal hashes. Two that differ may share one, so the renamed
    // profile's hash is not compared; the sets below tell it apart by equality.
    QCOMPARE(qHash(a), qHash(same));
    QSet<DeviceProfile> qtSet{a, same, renamed};
    QCOMPARE(qtSet.size(), 2);
    std::unordered_set<DeviceProfile> stdSet{a, same, renamed};
    QCOMPARE(stdSet.size(), size_t(2));
}

void TestProfiles::validate_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<std::optional<int>>("dpi");
    QTest::addColumn<QStringList>("problems");

    QTest::newRow("match") << 960 << 540 << std::optional<int>(160) << QStringList{};
    QTest::newRow("match, no density") << 960 << 540 << std::optional<int>() << QStringList{};
    // Width and height are compared each in its place, so a rotated screen is a mismatch.
    QTest::newRow("swapped") << 540 << 960 << std::optional<int>(160) << QStringList{u"expected 960x540, got 540x960"_s};
    // Problems are listed in a fixed order, the resolution first and then the density.
    QTest::newRow("both differ") << 1280 << 720 << std::optional<int>(240)
                                 << QStringList{u"expected 960x540, got 1280x720"_s, u"expected 160 DPI, got 240 DPI"_s};
    // Only an absent density skips the comparison; 0 is a value like any other.
    QTest::newRow("zero density is compared") << 960 << 540 << std::optional<int>(0) << QStringList{u"expected 160 DPI, got 0 DPI"_s};
    QTest::newRow("negative") << -960 << 540 << std::optional<int>() << QStringList{u"expected 960x540, got -960x540"_s};
}

void TestProfiles::validate()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(std::optional<int>, dpi);
    QFETCH(QStringList, problems);
    QCOMPARE(get_profile().validate(width, height, dpi), problems);
}

// Each coordinate is multiplied by the screen's side and divided by the profile's: 480 * 1920 /
// 960 = 960. The new columns are 64-bit, hence the LL on the literals, since QTest wants the exact
// column type.
void TestProfiles::scale_point_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<qint64>("newX");
    QTest::addColumn<qint64>("newY");

    QTest::newRow("double size") << 480 << 270 << 1920 << 1080 << 960LL << 540LL;
    QTest::newRow("same size") << 959 << 539 << 960 << 540 << 959LL << 539LL;
    // 1 * 480 / 960 is 0.5. Ties go to the even neighbour, so 0.5 gives 0, 1.5 gives 2 and 2.5
    // gives 2 again, and the negative rows mirror this.
    QTest::newRow("0.5 to 0") << 1 << 1 << 480 << 270 << 0LL << 0LL;
    QTest::newRow("1.5 to 2") << 3 << 3 << 480 << 270 << 2LL << 2LL;
    QTest::newRow("2.5 to 2") << 5 << 5 << 480 << 270 << 2LL << 2LL;
    QTest::newRow("-1.5 to -2") << -3 << -3 << 480 << 270 << -2LL << -2LL;
    QTest::newRow("-2.5 to -2") << -5 << -5 << 480 << 270 << -2LL << -2LL;
    // No ties here: 959 * 1280 / 960 is about 1278.67 and 539 * 720 / 540 about 718.67, so both
    // round up.
    QTest::newRow("to 1280x720") << 959 << 539 << 1280 << 720 << 1279LL << 719LL;
    QTest::newRow("negative screen") << 3 << 3 << -480 << -270 << -2LL << -2LL;
    // Products beyond 32 bits, formed exactly: 2147483647 * 2147483647 / 960.
    QTest::newRow("largest inputs") << INT_MAX << INT_MAX << INT_MAX << INT_MAX << 4803839598054605LL << 8540159285430409LL;
    // Exactly 2347955179679161.4125: the nearest double is ...161.5, which then goes to even.
    QTest::newRow("nearest double, then ties to even") << 1362286842 << 0 << 1654597918 << 1 << 2347955179679162LL << 0LL;
    // The product of the two minimums is positive, 2^62, and still fits 64 bits; divided by 960 it
    // is about 4803839602528529.07.
    QTest::newRow("smallest inputs") << INT_MIN << 0 << INT_MIN << 1 << 4803839602528529LL << 0LL;
}

void TestProfiles::scale_point()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(qint64, newX);
    QFETCH(qint64, newY);
    const auto point = get_profile().scale_point(x, y, width, height);
    QCOMPARE(point.first, newX);
    QCOMPARE(point.second, newY);
}

void TestProfiles::zero_side_fails()
{
    // The profile's side is the divisor, so a zero there has to throw. Each side is tried alone,
    // with the other one valid.
    QVERIFY_THROWS_EXCEPTION(ProfileDivisionByZeroError, DeviceProfile(u"z"_s, 0, 540, 160).scale_point(1, 1, 10, 10));
    QVERIFY_THROWS_EXCEPTION(ProfileDivisionByZeroError, DeviceProfile(u"z"_s, 960, 0, 160).scale_point(1, 1, 10, 10));
}

QTEST_APPLESS_MAIN(TestProfiles)
#include "tst_profiles.moc"
