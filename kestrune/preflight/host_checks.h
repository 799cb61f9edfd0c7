// host_checks.h: the two host checks, "Windows 64-bit" and "System memory".
// The decisions take the probed facts as arguments, so they can be tested on any platform.
// Callable from any thread; never fail.
#pragma once
#include "kestrune/preflight/check.h"
#include "kestrune/preflight/host_arch.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrune::preflight {

inline constexpr std::uint64_t MEMORY_THRESHOLD_BYTES = 8ULL * 1073741824ULL;
inline constexpr std::uint64_t GIGABYTE_BYTES = 1073741824ULL;

// "Windows 64-bit" from the facts given.
Check windows_check(bool onWindows, std::string_view systemName, std::string_view architecture);

// The byte count in binary gigabytes with one decimal, ties to even on the exact quotient.
QString format_gigabytes(std::uint64_t bytes);

// "System memory" from the probed total (absent when there is no answer).
Check memory_check(std::optional<std::uint64_t> totalBytes);

// Both host checks, probed on this machine, in their order.
CheckList host_checks();

} // namespace kestrune::preflight
