// windows_checks.cpp: the Windows-only code, checked on a real Win32 API (Wine on CI, or Windows).
// Plain C++ with no Qt, cross-built with MinGW-w64 and linked statically, so nothing but the
// system's own DLLs is needed. Covers the host probe, the executable's icon and version
// resources (this program carries the same resource script as the product), and starting a
// child with CREATE_NO_WINDOW the way the command runner does.
// Prints each failed expectation and exits 1 when there is one; one line and 0 otherwise.
#include "kestrune/preflight/host_arch.h"
#include "kestrune/preflight/host_probe.h"
#include "kestrune/preflight/host_probe_win.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

using namespace kestrune::preflight;

namespace {

int failures = 0;

void expect(bool holds, const std::string &what)
{
    if (!holds) {
        ++failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

std::string narrow(const wchar_t *text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 128 ? char(*text) : '?';
    return out;
}

void check_host_probe()
{
    expect(running_on_windows(), "running_on_windows() is true");
    expect(system_name() == "Windows", "system_name() is \"Windows\", got \"" + system_name() + "\"");

    // Any PC that can run the program has well over 256 MiB; a mis-sized record gives 0 or garbage.
    const std::optional<std::uint64_t> memory = total_memory_bytes();
    expect(memory.has_value(), "total_memory_bytes() answers");
    if (memory) {
        expect(*memory > 256ULL * 1024 * 1024, "installed memory above 256 MiB, got " + std::to_string(*memory));
        expect(*memory < (1ULL << 50), "installed memory below 1 PiB, got " + std::to_string(*memory));
    }

    // Both sources of the architecture, and the combination the check uses, must pass the
    // 64-bit test on a 64-bit x86 machine.
    const struct {
        const char *source;
        std::string name;
    } architectures[] = {
        {"native_architecture()", native_architecture()},
        {"IsWow64Process2", win::architecture_from_wow64_process2()},
        {"GetNativeSystemInfo", win::architecture_from_native_system_info()},
    };
    for (const auto &row : architectures) {
        expect(is_64bit_architecture(row.name),
               std::string(row.source) + " names a 64-bit x86 machine, got \"" + row.name + "\"");
    }
}

// The version resource of this executable, as Explorer's Properties page reads it.
void check_version_resource()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    expect(length > 0 && length < MAX_PATH, "GetModuleFileNameW gives this program's path");
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    expect(size > 0, "the executable carries version information");
    if (size == 0)
        return;
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(path, 0, size, info.data())) {
        expect(false, "GetFileVersionInfoW reads the version information");
        return;
    }

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT fixedSize = 0;
    const bool hasFixed = VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &fixedSize)
                          && fixed && fixedSize >= sizeof(VS_FIXEDFILEINFO);
    expect(hasFixed, "the version information has its fixed part");
    if (hasFixed) {
        const DWORD expectedMs = (DWORD(KESTRUNE_VERSION_MAJOR) << 16) | DWORD(KESTRUNE_VERSION_MINOR);
        const DWORD expectedLs = DWORD(KESTRUNE_VERSION_PATCH) << 16;
        expect(fixed->dwFileVersionMS == expectedMs && fixed->dwFileVersionLS == expectedLs,
               "the file version number is " KESTRUNE_VERSION ".0");
        expect(fixed->dwProductVersionMS == expectedMs && fixed->dwProductVersionLS == expectedLs,
               "the product version number is " KESTRUNE_VERSION ".0");
        expect(fixed->dwFileType == VFT_APP, "the file type is an application");
    }

    const wchar_t *const versionKeys[] = {
        L"\\StringFileInfo\\040904B0\\FileVersion",
        L"\\StringFileInfo\\040904B0\\ProductVersion",
    };
    for (const wchar_t *key : versionKeys) {
        wchar_t *value = nullptr;
        UINT valueLength = 0;
        const bool found = VerQueryValueW(info.data(), key, reinterpret_cast<void **>(&value), &valueLength);
        expect(found && value && narrow(value) == KESTRUNE_VERSION,
               narrow(key) + " reads \"" KESTRUNE_VERSION "\", got \"" + (found ? narrow(value) : "") + "\"");
    }
}

#pragma pack(push, 2)
struct IconGroupEntry { // GRPICONDIRENTRY
    BYTE width;         // 0 means 256
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
struct IconGroupHeader { // GRPICONDIR without its entries
    WORD reserved;
    WORD type; // 1 for icons
    WORD count;
};
#pragma pack(pop)

BOOL CALLBACK count_name(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count)
{
    ++*reinterpret_cast<int *>(count);
    return TRUE;
}

// The icon group is what Explorer shows for the executable: it must list the small sizes of its
// views, and every image it lists must be there with the size the group states.
void check_icon_resource()
{
    const HMODULE self = GetModuleHandleW(nullptr);
    int groups = 0;
    EnumResourceNamesW(self, MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, count_name, reinterpret_cast<LONG_PTR>(&groups));
    expect(groups == 1, "the executable has one icon group, got " + std::to_string(groups));
    const HRSRC groupResource = FindResourceW(self, L"IDI_ICON1", MAKEINTRESOURCEW(14));
    expect(groupResource != nullptr, "the icon group is IDI_ICON1");
    if (!groupResource)
        return;
    const auto *bytes = static_cast<const unsigned char *>(LockResource(LoadResource(self, groupResource)));
    const DWORD groupSize = SizeofResource(self, groupResource);
    if (!bytes || groupSize < sizeof(IconGroupHeader)) {
        expect(false, "the icon group can be read");
        return;
    }
    IconGroupHeader header;
    std::memcpy(&header, bytes, sizeof header);
    expect(header.type == 1 && header.count > 0, "the icon group lists icons");
    if (groupSize < sizeof header + header.count * sizeof(IconGroupEntry)) {
        expect(false, "the icon group holds all the entries it counts");
        return;
    }

    bool has16 = false;
    bool has32 = false;
    for (WORD i = 0; i < header.count; ++i) {
        IconGroupEntry entry;
        std::memcpy(&entry, bytes + sizeof header + i * sizeof entry, sizeof entry);
        const int side = entry.width == 0 ? 256 : entry.width;
        has16 = has16 || side == 16;
        has32 = has32 || side == 32;
        const HRSRC image = FindResourceW(self, MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3) /* RT_ICON */);
        expect(image && SizeofResource(self, image) == entry.bytes,
               "the " + std::to_string(side) + " px icon image is present with its stated size");
        expect(entry.bitCount == 32, "the " + std::to_string(side) + " px icon image has 32 bits per pixel");
    }
    expect(has16 && has32, "the icon has 16 and 32 px images");
}

// The command runner's Windows branch adds CREATE_NO_WINDOW to the flags of the CreateProcess
// call through a modifier of this shape; the child must still run and hand back its output
// and exit status through the captured pipe.
struct CreateProcessArguments {
    DWORD flags = 0;
};

constexpr int CHILD_EXIT_CODE = 7;
constexpr char CHILD_OUTPUT[] = "child output through the pipe";

void check_child_without_window()
{
    wchar_t self[MAX_PATH];
    const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (selfLength == 0 || selfLength >= MAX_PATH) {
        expect(false, "GetModuleFileNameW gives this program's path");
        return;
    }

    const auto modifier = [](CreateProcessArguments *arguments) { arguments->flags |= CREATE_NO_WINDOW; };
    CreateProcessArguments arguments;
    modifier(&arguments);
    expect((arguments.flags & CREATE_NO_WINDOW) != 0, "CREATE_NO_WINDOW is set in the flags");

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        expect(false, "CreatePipe for the child's output");
        return;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --child";
    const BOOL started = CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, arguments.flags,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    expect(started, "the child starts with CREATE_NO_WINDOW");
    if (!started) {
        CloseHandle(readEnd);
        return;
    }

    std::string output;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
        output.append(buffer, got);
    CloseHandle(readEnd);
    // A safety bound so that a stuck child cannot hang CI; the child ends at once.
    const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    if (!ended)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    expect(ended, "the child ends");
    expect(output == CHILD_OUTPUT, "the child's output arrives through the pipe, got \"" + output + "\"");
    expect(exitCode == CHILD_EXIT_CODE, "the child's exit status arrives, got " + std::to_string(exitCode));
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc > 1 && std::wcscmp(argv[1], L"--child") == 0) {
        std::fputs(CHILD_OUTPUT, stdout);
        return CHILD_EXIT_CODE;
    }

    check_host_probe();
    check_version_resource();
    check_icon_resource();
    check_child_without_window();

    if (failures > 0)
        return 1;
    std::printf("Windows checks passed: memory %llu bytes, system %s, architecture %s\n",
                static_cast<unsigned long long>(total_memory_bytes().value_or(0)), system_name().c_str(),
                native_architecture().c_str());
    return 0;
}
