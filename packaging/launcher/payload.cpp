/*
 * Turns packed bytes into a checked list of entries, unpacks an entry on demand, and builds the
 * same format from files in memory. read_payload() walks the bytes once through Reader and copies
 * no file data: each entry keeps a pointer into the caller's bytes. It inflates nothing, so damage
 * inside an entry shows only when unpack_entry() streams it through zlib. Errors travel as text,
 * with an empty string meaning success.
 */
#include "payload.h"

#include "launcher_core.h"

#include <algorithm>
#include <set>

#include <zlib.h>

namespace kestrune::launcher {

namespace {

// Reads little-endian numbers and strings from the payload, failing once past its end.
class Reader {
public:
    Reader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool number(std::uint64_t &value, int bytes)
    {
        // Subtracting from m_size, rather than adding to m_at, keeps a huge length from wrapping
        // round and passing the test.
        if (m_size - m_at < std::size_t(bytes))
            return false;
        value = 0;
        // The highest byte is taken first: the bytes 34 12 give 0x12, then 0x1234.
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | m_data[m_at + i];
        m_at += bytes;
        return true;
    }
    bool text(std::string &value)
    {
        std::uint64_t length = 0;
        if (!number(length, 2) || m_size - m_at < length)
            return false;
        value.assign(reinterpret_cast<const char *>(m_data + m_at), length);
        m_at += length;
        return true;
    }
    // Hands out a pointer into the payload instead of a copy, so start is good only as long as the
    // payload's bytes are.
    bool bytes(const std::uint8_t *&start, std::uint64_t length)
    {
        if (m_size - m_at < length)
            return false;
        start = m_data + m_at;
        m_at += length;
        return true;
    }
    std::size_t left() const { return m_size - m_at; }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    // Never exceeds m_size, since each read checks before it advances; the subtractions above rely
    // on that.
    std::size_t m_at = 0;
};

// Only ASCII letters change. The bytes of other UTF-8 characters lie outside a to z and pass
// through as they are.
std::string folded(std::string_view path)
{
    std::string result(path);
    for (char &c : result) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    }
    return result;
}

void put(std::string &out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xff));
}

// Starts from a fresh Payload, so a caller that gets an error never sees the entries read before
// it.
Payload failed(std::string error)
{
    Payload payload;
    payload.error = std::move(error);
    return payload;
}

} // namespace

Payload read_payload(const std::uint8_t *data, std::size_t size)
{
    Payload payload;
    if (size < PAYLOAD_MAGIC.size() || std::string_view(reinterpret_cast<const char *>(data), PAYLOAD_MAGIC.size()) != PAYLOAD_MAGIC)
        return failed("the payload does not begin with " + std::string(PAYLOAD_MAGIC));
    Reader reader(data + PAYLOAD_MAGIC.size(), size - PAYLOAD_MAGIC.size());
    std::uint64_t count = 0;
    if (!reader.number(count, 4) || !reader.text(payload.program))
        return failed("the payload ends within its header");
    // Each entry takes at least 23 bytes: a larger count cannot be true.
    if (count == 0 || count > reader.left() / 23)
        return failed("the payload's entry count " + std::to_string(count) + " does not fit its size");
    std::set<std::string> files;   // folded, as Windows compares names
    std::set<std::string> folders; // folded
    std::string previous;
    bool programFound = false;
    payload.entries.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        PayloadEntry entry;
        std::uint64_t crc = 0, storedSize = 0;
        if (!reader.text(entry.path) || !reader.number(entry.size, 8) || !reader.number(storedSize, 8)
            || !reader.number(crc, 4))
            return failed("the payload ends within entry " + std::to_string(i + 1));
        if (!valid_relative_path(entry.path))
            return failed("the payload names a path that is not a plain relative path: \"" + entry.path + "\"");
        // Strictly ascending order also rules out an exact repeat; names that differ only in case
        // are left to the folded sets below.
        if (i > 0 && entry.path <= previous)
            return failed("the payload's paths are not sorted: \"" + entry.path + "\" after \"" + previous + "\"");
        previous = entry.path;
        if (!reader.bytes(entry.stored, storedSize))
            return failed("the payload ends within the data of " + entry.path);
        // The cast loses nothing: bytes() has just shown that storedSize fits in what was left of
        // the payload.
        entry.storedSize = std::size_t(storedSize);
        entry.crc = std::uint32_t(crc);
        // A file's name must not be a folder's too, nor two names the same to Windows.
        const std::string key = folded(entry.path);
        // Sorting alone does not put a file before a folder of the same folded name: "Lib/x" sorts
        // before "lib", and LIB is then already in folders.
        if (!files.insert(key).second || folders.count(key))
            return failed("the payload holds " + entry.path + " twice, or as a file and a folder");
        // Every parent is recorded, not just the nearest: A/B/C.TXT adds A and A/B. If "Lib" came
        // earlier as a file, "Lib/x" stops here.
        for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
            const std::string folder = key.substr(0, slash);
            if (files.count(folder))
                return failed("the payload holds " + entry.path + " under a file");
            folders.insert(folder);
        }
        // The entry's own size is tested first, so the sum after it is at most 2 TiB and cannot
        // overflow 64 bits.
        if (entry.size > (std::uint64_t(1) << 40) || payload.totalSize + entry.size > (std::uint64_t(1) << 40))
            return failed("the payload's files are larger than 1 TiB together");
        payload.totalSize += entry.size;
        // Compared byte for byte, unlike the folded names: the header must spell the program just
        // as its entry does.
        programFound = programFound || entry.path == payload.program;
        payload.entries.push_back(std::move(entry));
    }
    if (reader.left() != 0)
        return failed("the payload has " + std::to_string(reader.left()) + " bytes after its last entry");
    if (!programFound)
        return failed("the payload does not hold its program \"" + payload.program + "\"");
    return payload;
}

// Pieces reach write before the size and CRC of the whole are known, so output already written
// counts for nothing if an error comes back.
std::string unpack_entry(const PayloadEntry &entry, const Writer &write)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return "zlib could not start";
    std::uint8_t buffer[1 << 16];
    std::uint64_t written = 0;
    uLong crc = crc32(0, nullptr, 0);
    const std::uint8_t *next = entry.stored;
    std::size_t left = entry.storedSize;
    int result = Z_OK;
    std::string error;
    while (result != Z_STREAM_END) {
        // Refilled only once zlib has used up the last piece. avail_in is a 32-bit count, hence
        // pieces of at most 1 GiB.
        if (stream.avail_in == 0) {
            const std::size_t piece = std::min<std::size_t>(left, 1u << 30);
            stream.next_in = const_cast<Bytef *>(next);
            stream.avail_in = uInt(piece);
            next += piece;
            left -= piece;
        }
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        // A stream cut short ends here too: with no input left and nothing to put out, inflate()
        // returns Z_BUF_ERROR, so the loop cannot spin.
        if (result != Z_OK && result != Z_STREAM_END) {
            error = entry.path + ": its data is damaged (zlib: " + (stream.msg ? stream.msg : "no progress") + ")";
            break;
        }
        const std::size_t produced = sizeof buffer - stream.avail_out;
        // Tested before writing, so write never receives more than entry.size bytes, however far
        // the stream would expand.
        if (written + produced > entry.size) {
            error = entry.path + ": its data is longer than its size " + std::to_string(entry.size);
            break;
        }
        crc = crc32(crc, buffer, uInt(produced));
        written += produced;
        // An empty file produces no bytes, and write is then not called at all.
        if (produced && !write(buffer, produced)) {
            error = entry.path + ": it could not be written";
            break;
        }
    }
    const bool trailing = stream.avail_in != 0 || left != 0;
    // Failures in the loop break rather than return, so that zlib's memory is released here on
    // every path.
    inflateEnd(&stream);
    if (!error.empty())
        return error;
    if (trailing)
        return entry.path + ": its stored data goes on after its end";
    if (written != entry.size)
        return entry.path + ": its data holds " + std::to_string(written) + " bytes, not " + std::to_string(entry.size);
    if (crc != entry.crc)
        return entry.path + ": its data does not match its CRC";
    return {};
}

// The list is taken by value, so sorting it leaves the caller's order alone. The order is the one
// read_payload() demands.
std::string write_payload(std::vector<PayloadFile> files, std::string_view program)
{
    std::sort(files.begin(), files.end(), [](const PayloadFile &a, const PayloadFile &b) { return a.path < b.path; });
    std::string out(PAYLOAD_MAGIC);
    put(out, files.size(), 4);
    put(out, program.size(), 2);
    out += program;
    for (const PayloadFile &file : files) {
        // Starts as the largest size compression could need; compress2() replaces it with the size
        // used, and the string is then cut to that.
        uLongf storedSize = compressBound(uLong(file.data.size()));
        std::string stored(storedSize, '\0');
        compress2(reinterpret_cast<Bytef *>(stored.data()), &storedSize,
                  reinterpret_cast<const Bytef *>(file.data.data()), uLong(file.data.size()), 9);
        stored.resize(storedSize);
        put(out, file.path.size(), 2);
        out += file.path;
        put(out, file.data.size(), 8);
        put(out, stored.size(), 8);
        // Taken over the original bytes, not the compressed ones, as unpack_entry() computes it
        // over its output.
        put(out, crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef *>(file.data.data()), uInt(file.data.size())), 4);
        out += stored;
    }
    return out;
}

} // namespace kestrune::launcher
