/*
 * Turns raw bytes into text and cuts that text into lines, fields and numbers. Splitting and
 * trimming share one white-space set, and both walk code_points, whose begin and end lead back to
 * UTF-16 positions. DecimalNumber keeps digits as a string, so length cannot overflow it. The
 * functions share no mutable state and need no order of calls.
 */
#include "kestrune/preflight/text.h"

#include <QChar>
#include <cstring>

namespace kestrune::preflight {

QString decode_utf8(const QByteArray &bytes)
{
    // The WHATWG decoder: it replaces each maximal subpart of an ill-formed sequence by one
    // U+FFFD, as Unicode recommends.
    QString out;
    // Enough for any input: no byte yields more than one UTF-16 unit, and four-byte sequences
    // yield two.
    out.reserve(bytes.size());
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            out += QChar(char16_t(lead));
            ++i;
            continue;
        }
        int needed = 0;
        char32_t codePoint = 0;
        // Bounds for the next byte. Only the second byte is ever narrowed: after E0 or F0 to bar
        // overlong forms, after ED to bar surrogates, after F4 to stay within U+10FFFF.
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        // C0 and C1 could only start overlong forms, so they fall through to the single
        // replacement below.
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            codePoint = lead & 0x0F;
            if (lead == 0xE0)
                lower = 0xA0;
            else if (lead == 0xED)
                upper = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            codePoint = lead & 0x07;
            if (lead == 0xF0)
                lower = 0x90;
            else if (lead == 0xF4)
                upper = 0x8F;
        } else {
            out += QChar::ReplacementCharacter;
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        bool complete = true;
        for (int k = 0; k < needed; ++k, ++j) {
            if (j >= size || data[j] < lower || data[j] > upper) {
                complete = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            codePoint = (codePoint << 6) | (data[j] & 0x3F);
            lower = 0x80;
            upper = 0xBF;
        }
        if (!complete) {
            // The bytes consumed so far form one maximal subpart; resume at the offending byte.
            out += QChar::ReplacementCharacter;
            // The offending byte may start a character itself: E2 82 41 becomes U+FFFD and then
            // "A". Since j is at least i + 1, the loop always advances.
            i = j;
            continue;
        }
        if (codePoint < 0x10000) {
            out += QChar(char16_t(codePoint));
        } else {
            out += QChar(QChar::highSurrogate(codePoint));
            out += QChar(QChar::lowSurrogate(codePoint));
        }
        i = j;
    }
    return out;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0
        || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029
        || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Narrower than is_white_space: tab and U+001F part fields but leave a line whole.
static bool is_line_break(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028
        || c == 0x2029;
}

QStringList split_lines(const QString &text)
{
    QStringList lines;
    const qsizetype size = text.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < size) {
        const char16_t c = text.at(i).unicode();
        if (!is_line_break(c)) {
            ++i;
            continue;
        }
        lines << text.mid(start, i - start);
        // Skipping both units of CR LF avoids a false empty line: "a\r\n\nb" gives "a", "" and
        // "b".
        i += (c == u'\r' && i + 1 < size && text.at(i + 1) == u'\n') ? 2 : 1;
        start = i;
    }
    // Text after the last break is a line too; after a final break, start equals size and nothing
    // is added.
    if (start < size)
        lines << text.mid(start);
    return lines;
}

QList<CodePoint> code_points(const QString &text)
{
    QList<CodePoint> points;
    points.reserve(text.size());
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            points.append({QChar::surrogateToUcs4(c, text.at(i + 1)), i, i + 2});
            i += 2;
        } else {
            points.append({c.unicode(), i, i + 1});
            ++i;
        }
    }
    return points;
}

QStringList split_fields(const QString &text)
{
    QStringList fields;
    // Start of the open field in UTF-16 units, or -1 between fields, which is how a run of white
    // space adds no empty field.
    qsizetype fieldStart = -1;
    for (const CodePoint &point : code_points(text)) {
        if (is_white_space(point.value)) {
            if (fieldStart >= 0)
                fields << text.mid(fieldStart, point.begin - fieldStart);
            fieldStart = -1;
        } else if (fieldStart < 0) {
            fieldStart = point.begin;
        }
    }
    if (fieldStart >= 0)
        fields << text.mid(fieldStart);
    return fields;
}

QString trim_white_space(const QString &text)
{
    const QList<CodePoint> points = code_points(text);
    qsizetype first = 0;
    qsizetype last = points.size();
    while (first < last && is_white_space(points[first].value))
        ++first;
    while (last > first && is_white_space(points[last - 1].value))
        --last;
    if (first == last)
        return {};
    // first and last count code points, so begin and end convert them to the units that mid()
    // expects.
    return text.mid(points[first].begin, points[last - 1].end - points[first].begin);
}

int digit_value(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    // The category test keeps out characters such as superscript two, U+00B2, while U+0663 passes
    // and gives 3.
    if (c < 0x80 || QChar::category(c) != QChar::Number_DecimalDigit)
        return -1;
    return QChar::digitValue(c);
}

DecimalNumber DecimalNumber::fromDigits(const QString &asciiDigits)
{
    DecimalNumber number;
    qsizetype first = 0;
    // Stops one short of the end so that "000" keeps a "0"; "007" becomes "7". Empty input skips
    // the loop and leaves the default "0".
    while (first < asciiDigits.size() - 1 && asciiDigits.at(first) == u'0')
        ++first;
    if (!asciiDigits.isEmpty())
        number.m_digits = asciiDigits.mid(first);
    return number;
}

DecimalNumber DecimalNumber::fromValue(std::uint64_t value)
{
    return fromDigits(QString::number(value));
}

bool DecimalNumber::equals(std::int64_t value) const
{
    // Comparing strings is exact because neither side has leading zeros, and a number too long for
    // 64 bits simply differs.
    return value >= 0 && m_digits == QString::number(value);
}

char *toString(const DecimalNumber &number)
{
    const QByteArray text = number.digits().toLatin1();
    // The caller owns this array and frees it with delete[]; the extra byte holds the terminating
    // zero, copied along with the text.
    char *copy = new char[text.size() + 1];
    std::memcpy(copy, text.constData(), text.size() + 1);
    return copy;
}

} // namespace kestrune::preflight
