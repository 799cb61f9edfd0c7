// Fuzz target: png_dimensions on any bytes, as a screen capture stream.
#include "fuzz_check.h"

#include "kestrune/preflight/adb_parsers.h"

#include <cstdint>
#include <cstring>

using namespace kestrune::preflight;

namespace {

std::uint32_t big_endian(const std::uint8_t *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Raw data without a copy, so reading past its end is caught.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<PngSize> png = png_dimensions(bytes);
    const bool isPng = size >= 24 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0;
    fuzz::check(png.has_value() == isPng, "dimensions exactly for 24 bytes or more that open with the signature");
    if (png) {
        fuzz::check(png->width == big_endian(data + 16), "width is bytes 16 to 19, most significant first");
        fuzz::check(png->height == big_endian(data + 20), "height is bytes 20 to 23, most significant first");
    }
    return 0;
}
