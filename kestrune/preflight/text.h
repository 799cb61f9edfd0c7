// text.h: how the checks read text that a child process wrote.
// Decoding, line breaks, white space and digits follow fixed sets of their own, not the
// library's, so every platform reads `adb` output alike. Pure functions, callable from any
// thread; none fails.
#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace kestrune::preflight {

// UTF-8 to text. Each maximal invalid subpart becomes one U+FFFD; a leading byte-order
// mark is kept as U+FEFF.
QString decode_utf8(const QByteArray &bytes);

// White space: U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// A break between lines: CR LF as one, or any one of LF, CR, VT, FF, U+001C..U+001E,
// U+0085, U+2028, U+2029. A break at the very end opens no further line.
QStringList split_lines(const QString &text);

// Fields between runs of white space; none empty.
QStringList split_fields(const QString &text);

// The text without white space at either end.
QString trim_white_space(const QString &text);

// A whole non-negative number of any length, kept exactly as its decimal digits
// (ASCII, no leading zeros; "0" for zero).
class DecimalNumber {
public:
    DecimalNumber() = default;
    static DecimalNumber fromDigits(const QString &asciiDigits);
    static DecimalNumber fromValue(std::uint64_t value);

    const QString &digits() const { return m_digits; }
    // Whether it equals the given integer exactly (a negative one never).
    bool equals(std::int64_t value) const;

    friend bool operator==(const DecimalNumber &, const DecimalNumber &) = default;

private:
    QString m_digits = QStringLiteral("0");
};

// One decoded code point with its place in the UTF-16 text.
struct CodePoint {
    char32_t value;
    qsizetype begin; // index of its first UTF-16 unit
    qsizetype end;   // index after its last UTF-16 unit
};

// The text as code points (a lone surrogate stands for itself).
QList<CodePoint> code_points(const QString &text);

// The decimal value of a Unicode decimal digit (category Nd), or -1.
int digit_value(char32_t c);

// The digits, as a failing QCOMPARE prints them.
char *toString(const DecimalNumber &number);

} // namespace kestrune::preflight
