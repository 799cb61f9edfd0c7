// Fuzz target: parse_screen_size on any bytes, decoded as `wm size` output is.
#include "fuzz_check.h"

#include "kestrune/preflight/adb_parsers.h"

#include <cstdint>

using namespace kestrune::preflight;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = fuzz::decode(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    const std::optional<ScreenSize> screen = parse_screen_size(text);
    if (screen) {
        // A match needs digits on both sides of the x, so both numbers must be well formed.
        fuzz::check_number(screen->width);
        fuzz::check_number(screen->height);
        // The parser takes the keyword in either case, so "SIZE:1x2" yields a size and a
        // case-sensitive search would abort on it.
        fuzz::check(text.contains(QStringLiteral("size:"), Qt::CaseInsensitive), "a size needs \"size:\" in the text");
    }
    return 0;
}
