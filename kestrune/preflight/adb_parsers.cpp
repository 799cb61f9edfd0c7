/*
 * Reads device serials, screen size, density and PNG dimensions out of adb output. The text
 * parsers split the output into lines and work on fields or code points; for size and density a
 * later matching line replaces an earlier one. Numbers stay as digit strings in DecimalNumber, so
 * their length cannot overflow an integer. The PNG reader works on raw bytes instead.
 */
#include "kestrune/preflight/adb_parsers.h"

namespace kestrune::preflight {

namespace {

// The run of decimal digits that starts at points[at], as ASCII digits; `at` moves past it.
QString take_digits(const QList<CodePoint> &points, qsizetype &at)
{
    QString digits;
    while (at < points.size()) {
        const int value = digit_value(points[at].value);
        if (value < 0)
            break;
        // Stores the digit's value as an ASCII character, so 7 becomes '7' whichever character it
        // was read from.
        digits += QChar(u'0' + value);
        ++at;
    }
    return digits;
}

// `lower` must be 'a' to 'z'; the upper-case form is found by offset, so 's' also accepts 'S'.
bool is_letter(char32_t c, char lower)
{
    return c == char32_t(lower) || c == char32_t(lower - 'a' + 'A');
}

// `size:\s*(\d+)x(\d+)` at exactly points[start], case-insensitive on the letters.
std::optional<ScreenSize> match_size_at(const QList<CodePoint> &points, qsizetype start)
{
    static constexpr char keyword[] = "size";
    qsizetype at = start;
    // The string_view leaves out the array's closing zero; looping over the array itself would
    // demand a zero character after "size".
    for (const char letter : std::string_view(keyword)) {
        if (at >= points.size() || !is_letter(points[at].value, letter))
            return std::nullopt;
        ++at;
    }
    if (at >= points.size() || points[at].value != U':')
        return std::nullopt;
    ++at;
    while (at < points.size() && is_white_space(points[at].value))
        ++at;
    const QString width = take_digits(points, at);
    // The x must follow the digits directly, so "size: 1080 x1920" is no match.
    if (width.isEmpty() || at >= points.size() || !is_letter(points[at].value, 'x'))
        return std::nullopt;
    ++at;
    const QString height = take_digits(points, at);
    if (height.isEmpty())
        return std::nullopt;
    return ScreenSize{DecimalNumber::fromDigits(width), DecimalNumber::fromDigits(height)};
}

} // namespace

AdbDevices parse_adb_devices(const QString &output)
{
    AdbDevices devices;
    const QStringList lines = split_lines(output);
    // Starts at 1 to pass over the heading; with no lines at all the loop does not run.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = split_fields(lines[i]);
        // Blank lines and lines without a state end here. Other states, such as "recovery", fall
        // through both tests below and are left out of both lists.
        if (fields.size() < 2)
            continue;
        const QString &state = fields[1];
        if (state == u"device")
            devices.connected << fields[0];
        else if (state == u"offline" || state == u"unauthorized")
            devices.unavailable << fields[0];
    }
    return devices;
}

std::optional<ScreenSize> parse_screen_size(const QString &output)
{
    std::optional<ScreenSize> result;
    for (const QString &line : split_lines(output)) {
        if (!line.contains(u':'))
            continue; // cheap pre-test: every match holds "size:"
        const QList<CodePoint> points = code_points(line);
        for (qsizetype start = 0; start < points.size(); ++start) {
            if (auto size = match_size_at(points, start)) {
                // "Physical size: 1080x1920" followed by "Override size: 720x1280" ends as
                // 720x1280. Within one line the first match counts.
                result = size;
                break;
            }
        }
    }
    return result;
}

std::optional<DecimalNumber> parse_density(const QString &output)
{
    std::optional<DecimalNumber> result;
    for (const QString &line : split_lines(output)) {
        if (!line.contains(u':'))
            continue;
        const QList<CodePoint> points = code_points(line);
        qsizetype end = points.size();
        while (end > 0 && is_white_space(points[end - 1].value))
            --end;
        // Walks back from the last non-blank character: in "Override density: 240 " `end` lands
        // after the 0 and `begin` on the 2. A line that ends in anything but a digit keeps the
        // earlier result.
        qsizetype begin = end;
        while (begin > 0 && digit_value(points[begin - 1].value) >= 0)
            --begin;
        if (begin == end)
            continue;
        qsizetype at = begin;
        result = DecimalNumber::fromDigits(take_digits(points, at));
    }
    return result;
}

std::optional<PngSize> png_dimensions(const QByteArray &data)
{
    // Width and height fill bytes 16 to 23, so 24 bytes must be present before they are read.
    if (data.size() < 24 || !data.startsWith(PNG_SIGNATURE))
        return std::nullopt;
    // Unsigned bytes keep a value of 0x80 or more from being sign-extended into the higher bits.
    // The bytes 00 00 04 38 give 1080.
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const auto bigEndian = [bytes](int offset) {
        return (std::uint32_t(bytes[offset]) << 24) | (std::uint32_t(bytes[offset + 1]) << 16)
            | (std::uint32_t(bytes[offset + 2]) << 8) | std::uint32_t(bytes[offset + 3]);
    };
    return PngSize{bigEndian(16), bigEndian(20)};
}

} // namespace kestrune::preflight
