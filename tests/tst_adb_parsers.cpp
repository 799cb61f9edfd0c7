// The parsers of `adb` output, on real and odd listings, sizes, densities and PNG headers.
#include "kestrune/preflight/adb_parsers.h"

#include <QTest>

using namespace kestrune::preflight;
using namespace Qt::StringLiterals;

// Checks four parsers that turn adb output into values: the device list, the screen size, the
// density and the header of a PNG picture. Qt Test runs each _data slot first, to fill a table,
// and then the slot of the same name once per row. QFETCH finds a column by its name and type, so
// a change to an addColumn call needs the same change in the matching test slot. Rows share no
// state, so each can be run or changed alone.
class TestAdbParsers : public QObject {
    Q_OBJECT
private slots:
    void parse_adb_devices_data();
    void parse_adb_devices();
    void parse_screen_size_data();
    void parse_screen_size();
    void parse_density_data();
    void parse_density();
    void png_dimensions_data();
    void png_dimensions();
};

void TestAdbParsers::parse_adb_devices_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("connected");
    QTest::addColumn<int>("unavailable");

    const QString head = u"List of devices attached\n"_s;
    QTest::newRow("empty") << QString() << QStringList{} << 0;
    QTest::newRow("heading only") << head << QStringList{} << 0;
    // The first line goes by position, not by its wording, so this only line yields nothing
    // although it reads as a device.
    QTest::newRow("first line dropped even if a device") << u"emu-1\tdevice\n"_s << QStringList{} << 0;
    // Offline and unauthorized make the 2 unavailable entries; bootloader counts in neither list.
    QTest::newRow("every state")
        << head + u"emulator-5554\tdevice\nemulator-5556\toffline\n127.0.0.1:5555\tunauthorized\nx\tbootloader\n"_s
        << QStringList{u"emulator-5554"_s} << 2;
    QTest::newRow("CRLF and blank lines")
        << u"List of devices attached\r\n\r\nemulator-5554\tdevice\r\n\r\n"_s << QStringList{u"emulator-5554"_s} << 0;
    // Only the first noise line falls to the first-line rule. The second one and the heading stay
    // in and must drop out because their second field is no known state.
    QTest::newRow("daemon noise before heading")
        << u"* daemon not running; starting now at tcp:5037\n* daemon started successfully\n"_s + head
               + u"emulator-5554\tdevice\n"_s
        << QStringList{u"emulator-5554"_s} << 0;
    QTest::newRow("extra fields, long form")
        << head + u"emulator-5554          device product:sdk model:x transport_id:1\n"_s << QStringList{u"emulator-5554"_s} << 0;
    QTest::newRow("state case differs") << head + u"a\tDevice\nb\tOFFLINE\n"_s << QStringList{} << 0;
    QTest::newRow("single field") << head + u"device\n   \n"_s << QStringList{} << 0;
    QTest::newRow("order and duplicates kept")
        << head + u"b\tdevice\na\tdevice\nb\tdevice\n"_s << QStringList{u"b"_s, u"a"_s, u"b"_s} << 0;
    // The leading U+3000 must not produce an empty first field, or the serial would be taken for
    // the state.
    QTest::newRow("unicode white space separates")
        << head + u"\u3000serial\u00a0device\u2003x\n"_s << QStringList{u"serial"_s} << 0;
    // Without the break at the form feed this would be one line, and only the first device would
    // be found.
    QTest::newRow("form feed breaks lines") << head + u"a\tdevice\fb\tdevice"_s << QStringList{u"a"_s, u"b"_s} << 0;
}

void TestAdbParsers::parse_adb_devices()
{
    QFETCH(QString, output);
    QFETCH(QStringList, connected);
    QFETCH(int, unavailable);
    // The qualified name is needed: inside the class, the plain name finds the test slot instead
    // of the parser.
    const AdbDevices devices = kestrune::preflight::parse_adb_devices(output);
    QCOMPARE(devices.connected, connected);
    // Only the number of unavailable devices is compared, so a wrong entry in that list would pass
    // here.
    QCOMPARE(devices.unavailable.size(), unavailable);
}

void TestAdbParsers::parse_screen_size_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("found");
    // The sizes are text because the parser keeps numbers longer than any integer type holds.
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");

    QTest::newRow("physical") << u"Physical size: 960x540\n"_s << true << u"960"_s << u"540"_s;
    QTest::newRow("override wins") << u"Physical size: 1920x1080\r\nOverride size: 960x540\r\n"_s << true << u"960"_s << u"540"_s;
    // The last matching line decides, not the word Override: swapping the two lines of the row
    // above swaps the winner.
    QTest::newRow("later physical wins") << u"Override size: 960x540\nPhysical size: 1920x1080"_s << true << u"1920"_s << u"1080"_s;
    QTest::newRow("later line without form keeps result") << u"Physical size: 960x540\nerror: closed"_s << true << u"960"_s << u"540"_s;
    QTest::newRow("capitals") << u"PHYSICAL SIZE: 960X540"_s << true << u"960"_s << u"540"_s;
    QTest::newRow("no blank after colon") << u"size:960x540"_s << true << u"960"_s << u"540"_s;
    QTest::newRow("wide white space after colon") << u"size:\t\u00a0\u3000960x540"_s << true << u"960"_s << u"540"_s;
    QTest::newRow("blank before x") << u"Physical size: 960 x540"_s << false << QString() << QString();
    QTest::newRow("blank after x") << u"Physical size: 960x 540"_s << false << QString() << QString();
    QTest::newRow("minus sign") << u"Physical size: -960x540"_s << false << QString() << QString();
    QTest::newRow("blank before colon") << u"Physical size : 960x540"_s << false << QString() << QString();
    QTest::newRow("leading zeros") << u"size: 0960x0540"_s << true << u"960"_s << u"540"_s;
    QTest::newRow("third number ignored") << u"size: 960x540x3"_s << true << u"960"_s << u"540"_s;
    // Within one line the first match wins, unlike between lines, where the last one does.
    QTest::newRow("first match in a line") << u"size: 1x2 size: 3x4"_s << true << u"1"_s << u"2"_s;
    QTest::newRow("later match in line after failed one") << u"size: ax1 size: 5x6"_s << true << u"5"_s << u"6"_s;
    QTest::newRow("zero size is a result") << u"size: 0x0"_s << true << u"0"_s << u"0"_s;
    QTest::newRow("too long for any integer") << u"size: 123456789012345678901234567890x540"_s << true
                                              << u"123456789012345678901234567890"_s << u"540"_s;
    // Arabic-Indic digits for 960, then mathematical bold digits for 540. The latter lie beyond
    // U+FFFF and take two UTF-16 units each, so reading single QChars would miss them.
    QTest::newRow("other decimal digits")
        << u"size: \u0669\u0666\u0660x\U0001D7D3\U0001D7D2\U0001D7CE"_s << true << u"960"_s << u"540"_s;
    QTest::newRow("empty") << QString() << false << QString() << QString();
    QTest::newRow("no size") << u"error: device offline"_s << false << QString() << QString();
}

void TestAdbParsers::parse_screen_size()
{
    QFETCH(QString, output);
    QFETCH(bool, found);
    QFETCH(QString, width);
    QFETCH(QString, height);
    const std::optional<ScreenSize> size = kestrune::preflight::parse_screen_size(output);
    QCOMPARE(size.has_value(), found);
    // Reading an empty optional is undefined, so the numbers are compared only when a size is
    // expected; QCOMPARE above has already left the slot on a mismatch.
    if (found) {
        QCOMPARE(size->width.digits(), width);
        QCOMPARE(size->height.digits(), height);
    }
}

void TestAdbParsers::parse_density_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("density"); // empty when absent

    QTest::newRow("physical") << u"Physical density: 160\n"_s << u"160"_s;
    QTest::newRow("override wins") << u"Physical density: 240\nOverride density: 160\n"_s << u"160"_s;
    QTest::newRow("digits without colon ignored") << u"160\n240"_s << QString();
    QTest::newRow("trailing white space") << u"Physical density: 160 \t\u00a0"_s << u"160"_s;
    QTest::newRow("not ending in digits") << u"Physical density: 160 dpi"_s << QString();
    QTest::newRow("later non-matching line keeps result") << u"Physical density: 160\nnote: none"_s << u"160"_s;
    // The colon only has to come somewhere before the number; the digits that end the line count,
    // so 34 is taken and 12 is not.
    QTest::newRow("number at the end counts") << u"a: 12 b 34"_s << u"34"_s;
    QTest::newRow("digits glued to text") << u"density:abc240"_s << u"240"_s;
    QTest::newRow("leading zeros") << u"Physical density: 007"_s << u"7"_s;
    // Dropping leading zeros must leave one digit here, not an empty text.
    QTest::newRow("zero") << u"Physical density: 0"_s << u"0"_s;
    QTest::newRow("huge") << u"x: 99999999999999999999999"_s << u"99999999999999999999999"_s;
    QTest::newRow("empty") << QString() << QString();
}

void TestAdbParsers::parse_density()
{
    QFETCH(QString, output);
    QFETCH(QString, density);
    const std::optional<DecimalNumber> value = kestrune::preflight::parse_density(output);
    // An empty expected text stands for no result, so a row cannot expect a number without digits.
    QCOMPARE(value.has_value(), !density.isEmpty());
    if (value)
        QCOMPARE(value->digits(), density);
}

void TestAdbParsers::png_dimensions_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("found");
    QTest::addColumn<quint32>("width");
    QTest::addColumn<quint32>("height");

    // The explicit length 8 keeps the zero bytes; without it QByteArray would stop at the first
    // one and be empty.
    const QByteArray ihdr = PNG_SIGNATURE + QByteArray("\0\0\0\x0dIHDR", 8);
    // Big-endian numbers: 0x03c0 is 3 * 256 + 192 = 960, and 0x021c is 2 * 256 + 28 = 540.
    const QByteArray size960 = QByteArray("\x00\x00\x03\xc0\x00\x00\x02\x1c", 8);
    QTest::newRow("960x540, exactly 24 bytes") << ihdr + size960 << true << 960u << 540u;
    QTest::newRow("with a body") << ihdr + size960 + QByteArray(1000, 'z') << true << 960u << 540u;
    QTest::newRow("23 bytes") << (ihdr + size960).left(23) << false << 0u << 0u;
    // Read as a signed 32-bit number, these four 0xff bytes would give -1.
    QTest::newRow("largest width stays unsigned") << ihdr + QByteArray("\xff\xff\xff\xff\x00\x00\x00\x01", 8) << true
                                                  << 4294967295u << 1u;
    // The chunk type is not checked: the size is taken from bytes 16 to 23 whatever the chunk is
    // called.
    QTest::newRow("other chunk type") << PNG_SIGNATURE + QByteArray("\0\0\0\x0dJUNK", 8) + size960 << true << 960u << 540u;
    QByteArray badSignature = ihdr + size960;
    badSignature[7] = '\x0b';
    QTest::newRow("signature differs in last byte") << badSignature << false << 0u << 0u;
    QTest::newRow("empty") << QByteArray() << false << 0u << 0u;
    // Longer than 24 bytes, so it is the signature and not the length that rules it out.
    QTest::newRow("text") << QByteArray("error: closed, no screen available...") << false << 0u << 0u;
}

void TestAdbParsers::png_dimensions()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, found);
    QFETCH(quint32, width);
    QFETCH(quint32, height);
    const std::optional<PngSize> size = kestrune::preflight::png_dimensions(data);
    QCOMPARE(size.has_value(), found);
    if (found)
        QCOMPARE(*size, (PngSize{width, height}));
}

QTEST_APPLESS_MAIN(TestAdbParsers)
#include "tst_adb_parsers.moc"
