// host_probe_win.cpp: host facts on Windows, straight from the Win32 API.
#include "kestrune/preflight/host_probe.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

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

std::string native_architecture()
{
    // IsWow64Process2 (Windows 10 1511 and later) names the native machine even to an x64 process
    // emulated on ARM64, where GetNativeSystemInfo would report AMD64.
    using IsWow64Process2Fn = BOOL(WINAPI *)(HANDLE, USHORT *, USHORT *);
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        const auto isWow64Process2 = reinterpret_cast<IsWow64Process2Fn>(
            reinterpret_cast<void *>(GetProcAddress(kernel, "IsWow64Process2")));
        USHORT processMachine = 0;
        USHORT nativeMachine = 0;
        if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine)) {
            std::string name = machine_name(nativeMachine);
            if (!name.empty())
                return name;
        }
    }
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    return processor_architecture_name(info.wProcessorArchitecture);
}

} // namespace kestrune::preflight
