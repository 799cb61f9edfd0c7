// Reading child output as text: UTF-8 decoding with replacement, line breaks, white space.
#include "kestrune/preflight/text.h"

#include <QTest>

using namespace kestrune::preflight;
using namespace Qt::StringLiterals;

// Pins down the helpers that turn raw bytes into text and cut that text into lines and fields.
// Decoding and line splitting run from data tables, one row per input; field splitting and
// trimming are compared directly in one method. The cases share no state, and no application
// object is needed.
class TestText : public QObject {
    Q_OBJECT
private slots:
    void decode_utf8_data();
    void decode_utf8();
    void split_lines_data();
    void split_lines();
    void fields_and_trimming();
};

void TestText::decode_utf8_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("ascii") << QByteArray("emulator-5554\tdevice\n") << u"emulator-5554\tdevice\n"_s;
    QTest::newRow("two, three and four byte forms") << QByteArray("\xc3\xa9\xe2\x80\xa6\xf0\x9f\x99\x82")
                                                    << u"\u00e9\u2026\U0001F642"_s;
    QTest::newRow("leading byte-order mark kept") << QByteArray("\xef\xbb\xbfok") << u"\ufeffok"_s;
    // E2 82 is a valid beginning of a longer form, so the two bytes together give one replacement
    // character, not two.
    QTest::newRow("truncated three-byte form at end") << QByteArray("a\xe2\x82") << u"a\ufffd"_s;
    QTest::newRow("truncated form before ascii") << QByteArray("\xe2\x82z") << u"\ufffdz"_s;
    QTest::newRow("lone continuation bytes") << QByteArray("\x80\xbf") << u"\ufffd\ufffd"_s;
    QTest::newRow("overlong two-byte form") << QByteArray("\xc0\xaf") << u"\ufffd\ufffd"_s;
    // After E0 a second byte must lie in A0 to BF. 80 does not, so E0 stands alone, and 80 and AF
    // are then stray: three replacements.
    QTest::newRow("overlong three-byte form") << QByteArray("\xe0\x80\xaf") << u"\ufffd\ufffd\ufffd"_s;
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << u"\ufffd\ufffd\ufffd"_s;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << u"\ufffd\ufffd\ufffd\ufffd"_s;
    QTest::newRow("invalid lead bytes") << QByteArray("\xf5\xff") << u"\ufffd\ufffd"_s;
    QTest::newRow("four-byte form cut after three") << QByteArray("\xf0\x9f\x99!") << u"\ufffd!"_s;
    // The explicit lengths are needed because both constructors would otherwise stop at the NUL
    // and the row would test just "a".
    QTest::newRow("NUL kept") << QByteArray("a\0b", 3) << QString::fromUtf16(u"a\0b", 3);
}

void TestText::decode_utf8()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    // The qualified name is required: inside this slot, plain decode_utf8 would find the slot
    // itself.
    QCOMPARE(kestrune::preflight::decode_utf8(bytes), text);
}

void TestText::split_lines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("final break opens no line") << u"a\n"_s << QStringList{u"a"_s};
    QTest::newRow("CR LF is one break") << u"a\r\nb\r\n"_s << QStringList{u"a"_s, u"b"_s};
    // LF ends "a", then CR ends an empty line, which has to appear in the list.
    QTest::newRow("LF CR is two") << u"a\n\rb"_s << QStringList{u"a"_s, QString(), u"b"_s};
    // The literals are cut after each \x escape because such an escape takes in all hex digits
    // that follow: "\x1c5" would be one character.
    QTest::newRow("every single break")
        << u"0\n1\r2\v3\f4\x1c" u"5\x1d" u"6\x1e" u"7\u0085" u"8\u2028" u"9\u2029" u"10"_s
        << QStringList{u"0"_s, u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"5"_s, u"6"_s, u"7"_s, u"8"_s, u"9"_s, u"10"_s};
    QTest::newRow("U+001F and NBSP do not break") << u"a\x1f" u"b\u00a0c"_s << QStringList{u"a\x1f" u"b\u00a0c"_s};
    QTest::newRow("blank lines kept") << u"\n\na"_s << QStringList{QString(), QString(), u"a"_s};
}

void TestText::split_lines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(kestrune::preflight::split_lines(text), lines);
}

void TestText::fields_and_trimming()
{
    // U+001F separates fields here although split_lines does not break at it. The parentheses
    // around the list keep its commas from splitting the macro's arguments.
    QCOMPARE(split_fields(u"  a\tb\u00a0c\u3000d\x1f" u"e  "_s), (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}));
    QCOMPARE(split_fields(u"\u200bx y"_s), (QStringList{u"\u200bx"_s, u"y"_s})); // zero-width space is no white space
    QCOMPARE(split_fields(u" \t "_s), QStringList{});
    QCOMPARE(trim_white_space(u" \u2003error: closed\r\n"_s), u"error: closed"_s);
    // Text made up of white space alone trims to an empty string; the separator U+001C counts as
    // white space too.
    QCOMPARE(trim_white_space(u"\u00a0\u205f\x1c"_s), QString());
    // This character is a surrogate pair in UTF-16, and trimming must not drop either half.
    QCOMPARE(trim_white_space(u"\U0001F642"_s), u"\U0001F642"_s);
}

QTEST_APPLESS_MAIN(TestText)
#include "tst_text.moc"
