// launcher_core.h: what the one-file launcher decides without Windows, so that it compiles and is
// tested on Linux too: the names it gives its reservation and folder under %TEMP% and the only
// names it recognises as its own, the marker it writes into a reservation, whether a reservation
// found at start is a leftover to remove, and whether this PC can run the program at all (with
// the message shown when not). launcher_win.cpp and win_*.cpp do the Windows part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::launcher {

// Exit statuses of the launcher's own (any other status is the program's, passed on unchanged).
inline constexpr std::uint32_t NOT_STARTED = 126;    // the program could not be unpacked or started
inline constexpr std::uint32_t HOST_UNSUITABLE = 125; // this PC cannot run the program: told so, nothing written

// --- names ---------------------------------------------------------------------------------------
// A reservation is <TEMP>\vqc-<16 lowercase hex digits>.tmp, a file holding the marker; the
// program's folder is the same name plus ".d". No other name is ever taken for the launcher's.
inline constexpr std::string_view NAME_PREFIX = "vqc-";
inline constexpr std::string_view NAME_SUFFIX = ".tmp";
inline constexpr std::string_view FOLDER_SUFFIX = ".d";
inline constexpr std::size_t NAME_DIGITS = 16;
// The pattern a directory search lists candidates with; is_reservation_name() decides.
inline constexpr std::string_view SEARCH_PATTERN = "vqc-*.tmp";

std::string reservation_name(std::uint64_t random);
std::string folder_name(std::string_view reservation);
bool is_reservation_name(std::string_view name);

// The marker: the whole content of a reservation, naming the program that runs from its folder
// (a later launcher tries that file first: while the program runs, the folder stays).
std::string marker(std::string_view program);
// The program named by contents when they are exactly a marker; nothing otherwise.
std::optional<std::string> program_of_marker(std::string_view contents);
// A marker is never longer than this; a longer file is not one.
inline constexpr std::size_t MARKER_MAX_SIZE = 1200;

// What the launcher found out about a reservation at start. heldByNobody: it could be opened with
// no sharing at all (a running launcher keeps its own open that way).
struct ReservationFacts {
    std::string name;
    bool plainFile = false;   // not a directory, not a link (reparse point)
    bool heldByNobody = false;
    std::uint64_t size = 0;   // all 64 bits of it
    std::string contents;     // read only when size <= MARKER_MAX_SIZE
};
// The program of a leftover to remove, or nothing when the reservation is not one: another
// program's file, a reservation still held, or anything that is not exactly the launcher's.
std::optional<std::string> leftover_program(const ReservationFacts &facts);

// --- the host ------------------------------------------------------------------------------------
// Machines as IMAGE_FILE_MACHINE_* numbers them.
inline constexpr std::uint16_t MACHINE_I386 = 0x014c;
inline constexpr std::uint16_t MACHINE_ARMNT = 0x01c4;
inline constexpr std::uint16_t MACHINE_AMD64 = 0x8664;
inline constexpr std::uint16_t MACHINE_ARM64 = 0xaa64;

// Qt 6.8's floor: Windows 10 version 1809.
inline constexpr std::uint32_t REQUIRED_BUILD = 17763;

struct HostFacts {
    std::uint16_t nativeMachine = 0;
    bool runsAmd64 = false; // x64 programs run here (natively, or emulated on ARM64)
    std::uint32_t major = 0, minor = 0, build = 0; // the true version (RtlGetVersion)
};
struct HostAnswer {
    bool runs = false;
    std::string message; // one sentence, as the host check words it; empty when it runs
};
HostAnswer host_answer(const HostFacts &facts);
// "Windows 7 (6.1, build 7601)", "Windows 10 version 1803 (build 17134)", ...
std::string windows_name(std::uint32_t major, std::uint32_t minor, std::uint32_t build);

// --- paths ---------------------------------------------------------------------------------------
// A relative path of the program's folder as the payload holds it ("plugins/platforms/x.dll"):
// valid only when every part is a name Windows creates as it is (no "." or "..", no drive, no
// stream, no reserved device name, no character Windows refuses, no trailing dot or space) in
// valid UTF-8.
bool valid_relative_path(std::string_view path);

// base\name with one separator between them, whether base ends with one (a drive's root, "D:\")
// or not: Windows does not tidy a \\?\ path, where a doubled separator names nothing.
std::wstring join_path(std::wstring_view base, std::wstring_view name);

} // namespace kestrune::launcher
