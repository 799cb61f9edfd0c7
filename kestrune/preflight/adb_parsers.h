// adb_parsers.h: turn what `adb` prints into values.
// Pure functions, callable from any thread. None fails: text without the expected form gives
// an empty or absent result. The text parsers take standard output decoded with decode_utf8.
#pragma once
#include "kestrune/preflight/text.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

namespace kestrune::preflight {

// The 8 bytes that open every PNG stream.
inline const QByteArray PNG_SIGNATURE = QByteArray::fromRawData("\x89PNG\r\n\x1a\n", 8);

struct AdbDevices {
    QStringList connected;   // serials in state "device", in listing order
    QStringList unavailable; // one entry (the line's serial) per "offline" or "unauthorized" line
};

struct ScreenSize {
    DecimalNumber width;
    DecimalNumber height;
    friend bool operator==(const ScreenSize &, const ScreenSize &) = default;
};

struct PngSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PngSize &, const PngSize &) = default;
};

// Output of `adb devices`; its first line (the heading) is dropped whatever it holds.
AdbDevices parse_adb_devices(const QString &output);

// Output of `wm size`: the last line holding "size:", blanks, digits, "x", digits (any case).
std::optional<ScreenSize> parse_screen_size(const QString &output);

// Output of `wm density`: the number ending the last line that holds a colon and ends in digits.
std::optional<DecimalNumber> parse_density(const QString &output);

// Width and height from the header of a PNG stream; absent for short or non-PNG data.
std::optional<PngSize> png_dimensions(const QByteArray &data);

} // namespace kestrune::preflight
