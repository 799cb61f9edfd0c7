// host_probe_win.cpp: host facts on Windows, straight from the Win32 API.
#include "kestrune/preflight/host_probe.h"
#include "kestrune/preflight/host_probe_win.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Older Windows SDKs and MinGW-w64 headers lack the ARM64 names; the values are fixed by the
// PE format and the SYSTEM_INFO documentation.
#ifndef IMAGE_FILE_MACHINE_ARM64
#define IMAGE_FILE_MACHINE_ARM64 0xAA64
#endif
#ifndef PROCESSOR_ARCHITECTURE_ARM64
#define PROCESSOR_ARCHITECTURE_ARM64 12
#endif

namespace kestrune::preflight {

static_assert(sizeof(MEMORYSTATUSEX) == 64, "MEMORYSTATUSEX must be the 64-byte record");

bool running_on_windows() { return true; }

std::optional<std::uint64_t> total_memory_bytes()
{
    MEMORYSTATUSEX status{};          // every field zero
    status.dwLength = sizeof(status); // 64 bytes
    if (!GlobalMemoryStatusEx(&status))
        return std::nullopt;
    return status.ullTotalPhys;
}

std::string system_name() { return "Windows"; }

namespace {

std::string machine_name(USHORT machine)
{
    switch (machine) {
    case IMAGE_FILE_MACHINE_AMD64: return "AMD64";
    case IMAGE_FILE_MACHINE_I386: return "x86";
    case IMAGE_FILE_MACHINE_ARM64: return "ARM64";
    case IMAGE_FILE_MACHINE_ARMNT: return "ARM";
    default: return {};
    }
}

std::string processor_architecture_name(WORD architecture)
{
    switch (architecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "AMD64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    case PROCESSOR_ARCHITECTURE_ARM64: return "ARM64";
    case PROCESSOR_ARCHITECTURE_ARM: return "ARM";
    case PROCESSOR_ARCHITECTURE_IA64: return "IA64";
    default: return {};
    }
}

} // namespace

namespace win {

std::string architecture_from_wow64_process2()
{
    // Looked up at run time: the program also starts on Windows versions without the call.
    using IsWow64Process2Fn = BOOL(WINAPI *)(HANDLE, USHORT *, USHORT *);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return {};
    const auto isWow64Process2 = reinterpret_cast<IsWow64Process2Fn>(
        reinterpret_cast<void *>(GetProcAddress(kernel, "IsWow64Process2")));
    USHORT processMachine = 0;
    USHORT nativeMachine = 0;
    if (!isWow64Process2 || !isWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine))
        return {};
    return machine_name(nativeMachine);
}

std::string architecture_from_native_system_info()
{
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return processor_architecture_name(info.wProcessorArchitecture);
}

} // namespace win

std::string native_architecture()
{
    // IsWow64Process2 names the native machine even to an x64 process emulated on ARM64, where
    // GetNativeSystemInfo would report AMD64; the latter serves where the former is missing.
    std::string name = win::architecture_from_wow64_process2();
    if (name.empty())
        name = win::architecture_from_native_system_info();
    return name;
}

} // namespace kestrune::preflight
