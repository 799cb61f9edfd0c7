// host_probe_win.h: the two Windows sources of the native architecture name, kept apart so that
// each can be checked on its own. native_architecture() (host_probe.h) asks the first and falls
// back to the second. Windows builds only; plain C++, callable from any thread; neither fails.
#pragma once
#include <string>

namespace kestrune::preflight::win {

// The native machine that IsWow64Process2 reports ("AMD64", "ARM64", "x86", "ARM"): the machine's
// own processor even to an emulated or 32-bit process. Empty when kernel32 lacks the call
// (before Windows 10 1511), when it fails, or for a machine it names that is not listed here.
std::string architecture_from_wow64_process2();

// The processor architecture of GetNativeSystemInfo ("AMD64", "ARM64", "x86", "ARM", "IA64").
// Right for a 32-bit process on 64-bit Windows, but an x64 process emulated on ARM64 is told
// "AMD64". Empty for an architecture not listed here.
std::string architecture_from_native_system_info();

} // namespace kestrune::preflight::win
