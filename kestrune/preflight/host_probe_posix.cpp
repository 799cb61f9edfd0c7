// host_probe_posix.cpp: host facts on Unix-like systems, from uname().
#include "kestrune/preflight/host_probe.h"

#include <sys/utsname.h>

namespace kestrune::preflight {

bool running_on_windows() { return false; }

std::optional<std::uint64_t> total_memory_bytes()
{
    return std::nullopt; // the memory figure is only probed on Windows
}

std::string system_name()
{
    utsname info{};
    if (uname(&info) != 0)
        return {};
    return info.sysname;
}

std::string native_architecture()
{
    utsname info{};
    if (uname(&info) != 0)
        return {};
    return info.machine;
}

} // namespace kestrune::preflight
