/*
 * Builds and checks the texts behind the launcher's decisions, using only the values passed in: no
 * function touches a file or keeps state, so they can be called in any order. leftover_program()
 * is the strictest path: it tests the name, then the gathered facts, then hands the contents to
 * program_of_marker(), which ends in valid_relative_path() and its checks of encoding and of each
 * part. host_answer() compares version numbers and borrows windows_name() for its message.
 */
#include "launcher_core.h"

#include <array>
#include <cstdio>
#include <tuple>
#include <utility>

namespace kestrune::launcher {

namespace {

// marker() writes this text and program_of_marker() compares it byte for byte, so after a change
// here the reservations left by earlier launchers are no longer recognised.
constexpr std::string_view MARKER_HEAD = "Velquist one-file launcher reservation\nprogram=";

bool is_lower_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

char ascii_upper(char c)
{
    // Changes ASCII letters only and ignores the locale; bytes of multi-byte UTF-8 characters pass
    // unchanged.
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i]))
            return false;
    }
    return true;
}

// Whether bytes are valid UTF-8 without overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xc2 && c <= 0xdf) {
            length = 2, value = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            length = 3, value = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            length = 4, value = c & 0x07;
        } else {
            // Refuses a stray continuation byte (0x80 to 0xbf), 0xc0 and 0xc1, which could only
            // begin overlong forms, and 0xf5 upwards, which would exceed U+10FFFF.
            return false;
        }
        // Must precede the loop below, which reads up to length - 1 bytes past i.
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xc0) != 0x80)
                return false;
            value = (value << 6) | (next & 0x3f);
        }
        // The lead byte alone does not exclude these: e0 80 80 decodes to 0, an overlong form, and
        // ed a0 80 to 0xd800, a surrogate.
        if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10ffff))
            || (value >= 0xd800 && value <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

// Device names Windows keeps in every folder, with or without an extension ("nul.txt" too).
bool reserved_device_name(std::string_view part)
{
    // Cut at the first dot, so "nul.tar.gz" is judged as "nul"; without a dot, find() gives npos
    // and the whole part is the stem.
    const std::string_view stem = part.substr(0, part.find('.'));
    static constexpr std::array<std::string_view, 6> plain{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const auto name : plain) {
        if (equals_ignoring_case(stem, name))
            return true;
    }
    // Exactly one digit may follow: "com1.log" is refused, while "COM10" is an ordinary name.
    if (stem.size() == 4 && (equals_ignoring_case(stem.substr(0, 3), "COM") || equals_ignoring_case(stem.substr(0, 3), "LPT"))
        && stem[3] >= '0' && stem[3] <= '9')
        return true;
    // COM and LPT with a superscript digit (U+00B9, U+00B2, U+00B3) are devices too.
    if (stem.size() == 5 && (equals_ignoring_case(stem.substr(0, 3), "COM") || equals_ignoring_case(stem.substr(0, 3), "LPT"))
        && static_cast<unsigned char>(stem[3]) == 0xc2
        && (static_cast<unsigned char>(stem[4]) == 0xb9 || static_cast<unsigned char>(stem[4]) == 0xb2
            || static_cast<unsigned char>(stem[4]) == 0xb3))
        return true;
    return false;
}

bool valid_part(std::string_view part)
{
    // The limit of 255 counts UTF-8 bytes, not characters.
    if (part.empty() || part == "." || part == ".." || part.size() > 255)
        return false;
    // Windows drops a trailing dot or space, so the file created would have another name than the
    // one asked for.
    if (part.back() == '.' || part.back() == ' ')
        return false;
    for (const char c : part) {
        // As unsigned, bytes from 0x80 up are not mistaken for control characters, so non-ASCII
        // names pass.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            return false;
    }
    return !reserved_device_name(part);
}

} // namespace

std::string reservation_name(std::uint64_t random)
{
    // 64 bits fill at most 16 hex digits, so with the terminating null nothing is cut off; smaller
    // values are padded with zeros: 0x2a gives "vqc-000000000000002a.tmp".
    char digits[NAME_DIGITS + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
    return std::string(NAME_PREFIX) + digits + std::string(NAME_SUFFIX);
}

std::string folder_name(std::string_view reservation)
{
    return std::string(reservation) + std::string(FOLDER_SUFFIX);
}

bool is_reservation_name(std::string_view name)
{
    // Testing for the exact length of 24 first keeps the subtraction below from wrapping and the
    // prefix, digits and suffix from overlapping.
    if (name.size() != NAME_PREFIX.size() + NAME_DIGITS + NAME_SUFFIX.size())
        return false;
    if (name.substr(0, NAME_PREFIX.size()) != NAME_PREFIX || name.substr(name.size() - NAME_SUFFIX.size()) != NAME_SUFFIX)
        return false;
    for (const char c : name.substr(NAME_PREFIX.size(), NAME_DIGITS)) {
        if (!is_lower_hex(c))
            return false;
    }
    return true;
}

std::string marker(std::string_view program)
{
    // The program is not checked here, but only one that valid_relative_path() accepts can be read
    // back. Its limit of 1024 bytes plus the 47 of the head and the newline make 1072, within
    // MARKER_MAX_SIZE.
    return std::string(MARKER_HEAD) + std::string(program) + "\n";
}

std::optional<std::string> program_of_marker(std::string_view contents)
{
    if (contents.size() > MARKER_MAX_SIZE || contents.substr(0, MARKER_HEAD.size()) != MARKER_HEAD
        || contents.empty() || contents.back() != '\n')
        return std::nullopt;
    // The head ends in "=", so contents that passed the newline test are longer than the head and
    // the length cannot wrap. A further newline inside the program is refused as a control
    // character.
    const std::string_view program = contents.substr(MARKER_HEAD.size(), contents.size() - MARKER_HEAD.size() - 1);
    if (!valid_relative_path(program))
        return std::nullopt;
    return std::string(program);
}

std::optional<std::string> leftover_program(const ReservationFacts &facts)
{
    if (!is_reservation_name(facts.name) || !facts.plainFile || !facts.heldByNobody)
        return std::nullopt;
    // A size that differs from what was read means the contents are not the whole file, so they
    // prove nothing about it.
    if (facts.size != facts.contents.size() || facts.size > MARKER_MAX_SIZE)
        return std::nullopt;
    return program_of_marker(facts.contents);
}

std::string windows_name(std::uint32_t major, std::uint32_t minor, std::uint32_t build)
{
    const std::string numbers = std::to_string(major) + "." + std::to_string(minor) + ", build " + std::to_string(build);
    if (major == 10 && minor == 0) {
        // Windows 11 still reports version 10.0; only the build tells it apart.
        if (build >= 22000)
            return "Windows 11 (build " + std::to_string(build) + ")";
        // Windows 10's releases before the one Qt needs, by the build each began with.
        static constexpr std::array<std::pair<std::uint32_t, const char *>, 7> releases{{
            {17763, "1809"}, {17134, "1803"}, {16299, "1709"}, {15063, "1703"},
            {14393, "1607"}, {10586, "1511"}, {10240, "1507"}}};
        // Newest first, so the first entry not above the build wins: 17000 passes over 17763 and
        // 17134 and gives "1709". Keep this order when adding one.
        for (const auto &[first, release] : releases) {
            if (build >= first)
                return std::string("Windows 10 version ") + release + " (build " + std::to_string(build) + ")";
        }
        return "Windows 10 (build " + std::to_string(build) + ")";
    }
    static constexpr std::array<std::tuple<std::uint32_t, std::uint32_t, const char *>, 6> names{{
        {6, 3, "Windows 8.1"}, {6, 2, "Windows 8"}, {6, 1, "Windows 7"},
        {6, 0, "Windows Vista"}, {5, 2, "Windows XP x64"}, {5, 1, "Windows XP"}}};
    for (const auto &[nameMajor, nameMinor, name] : names) {
        if (major == nameMajor && minor == nameMinor)
            return std::string(name) + " (" + numbers + ")";
    }
    // Cuts numbers at its comma: 6.4 with build 9841 gives "Windows 6.4 (build 9841)".
    return "Windows " + numbers.substr(0, numbers.find(',')) + " (build " + std::to_string(build) + ")";
}

HostAnswer host_answer(const HostFacts &facts)
{
    if (!facts.runsAmd64)
        return {false, "Windows 64-bit: Windows; 64-bit Windows is required"};
    // The build counts only for exactly 10.0: 10.0.17762 is too old, 10.0.17763 is enough, and a
    // higher major or minor passes with any build.
    const bool newEnough = facts.major > 10 || (facts.major == 10 && (facts.minor > 0 || facts.build >= REQUIRED_BUILD));
    if (!newEnough)
        return {false, "Windows version: " + windows_name(facts.major, facts.minor, facts.build)
                           + "; Windows 10 version 1809 (build 17763) or later is required"};
    return {true, {}};
}

bool valid_relative_path(std::string_view path)
{
    if (path.empty() || path.size() > 1024 || !valid_utf8(path))
        return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        // An empty part is invalid, which also refuses "/a", "a/" and "a//b". A backslash is
        // refused inside a part, so "/" is the only separator.
        if (!valid_part(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

std::wstring join_path(std::wstring_view base, std::wstring_view name)
{
    std::wstring path(base);
    // An empty base also gets the separator, giving "\name".
    if (path.empty() || (path.back() != L'\\' && path.back() != L'/'))
        path += L'\\';
    return path + std::wstring(name);
}

} // namespace kestrune::launcher
