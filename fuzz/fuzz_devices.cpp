// Fuzz target: decode_utf8 and parse_adb_devices on any bytes, as `adb devices` output.
#include "fuzz_check.h"

#include "kestrune/preflight/adb_parsers.h"

#include <algorithm>
#include <cstdint>

using namespace kestrune::preflight;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The bytes are borrowed from the caller, not copied, so they are valid for this call only.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = fuzz::decode(bytes);
    const AdbDevices devices = parse_adb_devices(text);

    const qsizetype lines = split_lines(text).size();
    // The line count is signed, so a text that splits into no lines gives -1 here; the maximum
    // lifts the bound to 0, which an empty result still meets.
    fuzz::check(devices.connected.size() + devices.unavailable.size() <= std::max<qsizetype>(lines - 1, 0),
                "at most one device per line after the heading");
    for (const QString &serial : devices.connected) {
        fuzz::check(!serial.isEmpty(), "a serial is never empty");
        for (const CodePoint &point : code_points(serial))
            fuzz::check(!is_white_space(point.value), "a serial holds no white space");
        // The serial must occur unaltered in the decoded text, so a parser that rewrote one would
        // abort here.
        fuzz::check(text.contains(serial), "a serial comes from the text");
    }
    return 0;
}
