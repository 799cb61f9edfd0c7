// host_arch.h: the 64-bit test on an architecture name, in plain C++ with no Qt.
// Shared by the host check and the Windows probe's own test, so both judge a name alike.
// Pure, callable from any thread; never fails.
#pragma once
#include <cstddef>
#include <string_view>

namespace kestrune::preflight {

// Whether the name, lower-cased, is "amd64" or "x86_64". An empty or any other name is not 64-bit.
inline bool is_64bit_architecture(std::string_view architecture)
{
    constexpr auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const auto equals = [&](std::string_view expected) {
        if (architecture.size() != expected.size())
            return false;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (lower(architecture[i]) != expected[i])
                return false;
        }
        return true;
    };
    return equals("amd64") || equals("x86_64");
}

} // namespace kestrune::preflight
