// Fuzz target: parse_density on any bytes, decoded as `wm density` output is.
#include "fuzz_check.h"

#include "kestrune/preflight/adb_parsers.h"

#include <cstdint>

using namespace kestrune::preflight;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = fuzz::decode(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    const std::optional<DecimalNumber> density = parse_density(text);
    if (density) {
        fuzz::check_number(*density);
        fuzz::check(text.contains(u':'), "a density needs a line with a colon");
    }
    return 0;
}
