/*
 * Turns probed machine facts into the two host results: host_checks gathers the facts and hands
 * them to decision functions that touch no system call themselves.
 */
#include "kestrune/preflight/host_checks.h"

#include "kestrune/preflight/host_probe.h"

#include <charconv>

namespace kestrune::preflight {

Check windows_check(bool onWindows, std::string_view systemName, std::string_view architecture)
{
    const bool is64 = is_64bit_architecture(architecture);
    QString detail = QString::fromUtf8(systemName.data(), qsizetype(systemName.size()));
    detail += is64 ? QStringLiteral(" 64-bit") : QStringLiteral("; 64-bit Windows is required");
    // Both conditions must hold: "Linux" with "x86_64" fails, and so does "Windows" with "ARM64".
    return {onWindows && is64 ? PASS : FAIL, QStringLiteral("Windows 64-bit"), detail};
}

QString format_gigabytes(std::uint64_t bytes)
{
    // std::to_chars rounds the exact binary value of the double, ties to even;
    // QString::number rounds 7.25 up to "7.3", which is wrong here.
    const double gigabytes = double(bytes) / double(GIGABYTE_BYTES);
    char buffer[64];
    // The largest 64-bit count gives "17179869184.0", 13 characters, so the buffer always
    // suffices; no terminator is written, hence the explicit length below.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, gigabytes, std::chars_format::fixed, 1);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

Check memory_check(std::optional<std::uint64_t> totalBytes)
{
    const QString name = QStringLiteral("System memory");
    if (!totalBytes)
        return {WARNING, name, QStringLiteral("Could not detect installed RAM")};
    const QString figure = format_gigabytes(*totalBytes) + QStringLiteral(" GB");
    // Compares bytes, not the rounded figure: one byte under the threshold shows "8.0 GB" yet
    // warns.
    if (*totalBytes >= MEMORY_THRESHOLD_BYTES)
        return {PASS, name, figure};
    return {WARNING, name, figure + QStringLiteral("; about 8 GB is recommended, more for multiple instances")};
}

CheckList host_checks()
{
    // The temporary strings behind the views live until windows_check has copied the name.
    return {windows_check(running_on_windows(), system_name(), native_architecture()),
            memory_check(total_memory_bytes())};
}

} // namespace kestrune::preflight
