// host_probe.h: facts about the machine the program runs on, straight from the operating system.
// Plain C++ with no Qt, so the Windows implementation can be built and tested on its own.
// Callable from any thread; nothing here fails: a fact that cannot be told is absent or empty.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::preflight {

// Whether this build runs on Windows (any edition, any processor).
bool running_on_windows();

// Installed physical memory in bytes; absent when not on Windows or when the system call fails.
std::optional<std::uint64_t> total_memory_bytes();

// The operating system's own name: "Windows" on Windows, the kernel's name elsewhere ("Linux").
// Empty when it cannot be told.
std::string system_name();

// The name of the machine's native processor architecture, as the system spells it
// ("AMD64", "ARM64", "x86" on Windows; the kernel's machine name such as "x86_64" elsewhere),
// also when this program itself runs emulated or as a 32-bit process. Empty when unknown.
std::string native_architecture();

} // namespace kestrune::preflight
