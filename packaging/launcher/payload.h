// payload.h: the program's folder as the one-file launcher carries it (a PE resource), and its
// reading. pack.py writes it; write_payload() here writes the same bytes (for tests).
//
// Format, every number little-endian:
//   "VQCPAYL1"                     8 bytes
//   u32 entry count
//   u16 length, the program's path (UTF-8; one of the entries)
//   each entry, sorted by path bytes, no two equal ignoring ASCII case:
//     u16 length, path (UTF-8, parts separated by "/", valid_relative_path())
//     u64 size, u64 stored size, u32 CRC-32 of the file
//     stored size bytes: the file as one zlib stream
//   nothing after the last entry
// Folders are those the paths name; there are no empty folders, links, times or attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::launcher {

inline constexpr std::string_view PAYLOAD_MAGIC = "VQCPAYL1";

struct PayloadEntry {
    std::string path;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    const std::uint8_t *stored = nullptr;
    std::size_t storedSize = 0;
};

struct Payload {
    std::string program;
    std::vector<PayloadEntry> entries;
    std::uint64_t totalSize = 0;
    std::string error; // empty when the payload is whole; else one sentence
};

// Reads the directory of the payload (the bytes must outlive the result); checks every path and
// that the entries fill the bytes exactly. The data is checked as it is unpacked.
Payload read_payload(const std::uint8_t *data, std::size_t size);

// Unpacks one entry, passing its bytes in pieces to write (which returns false to stop). Returns
// an empty string, or what was wrong: a damaged stream, another size or CRC, or write's refusal.
using Writer = std::function<bool(const std::uint8_t *data, std::size_t size)>;
std::string unpack_entry(const PayloadEntry &entry, const Writer &write);

struct PayloadFile {
    std::string path;
    std::string data;
};
std::string write_payload(std::vector<PayloadFile> files, std::string_view program);

} // namespace kestrune::launcher
