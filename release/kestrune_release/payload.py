"""Reading the one-file launcher's payload back: the program and the files a launcher carries, as
packaging/launcher/pack.py packed them (the format is described in packaging/launcher/payload.h):

    "VQCPAYL1", u32 file count, u16 length + the program's path,
    then per file: u16 length + path, u64 size, u64 stored size, u32 CRC-32, zlib stream.
"""
import struct
import zlib

MAGIC = b"VQCPAYL1"
RESOURCE_ID = 1  # the launcher's payload: resource 1 of type RCDATA (launcher.rc.in)


class Refused(Exception):
    """The bytes are no whole payload, or a launcher carries none."""


def read_payload(data, at):
    """The program and the files (path, bytes) of the payload at offset at of data; raises
    Refused when the bytes there are not a whole payload."""
    try:
        if data[at:at + len(MAGIC)] != MAGIC:
            raise Refused("no payload at %d" % at)
        count, length = struct.unpack_from("<IH", data, at + 8)
        at += 14
        program = data[at:at + length].decode("utf-8")
        at += length
        files = []
        for _ in range(count):
            (length,) = struct.unpack_from("<H", data, at)
            name = data[at + 2:at + 2 + length].decode("utf-8")
            at += 2 + length
            size, stored, crc = struct.unpack_from("<QQI", data, at)
            at += 20
            content = zlib.decompress(data[at:at + stored])
            at += stored
            if len(content) != size or zlib.crc32(content) != crc:
                raise Refused("%s: its size or CRC differs from the payload's record" % name)
            files.append((name, content))
        if program not in [name for name, _ in files]:
            raise Refused("the payload's program %r is none of its files" % program)
        return program, files
    except (struct.error, zlib.error, UnicodeDecodeError) as problem:
        raise Refused("the bytes are no whole payload: %s" % problem)


def payload_files(launcher):
    """The program and the files a launcher carries: its payload is resource 1 of type RCDATA, where
    the launcher itself finds it (FindResource). Raises Refused for a file that is no PE file or has
    no such resource, and for a payload that is not whole."""
    import pefile  # python3-pefile; imported here, so that reading a payload's bytes needs no PE reader

    try:
        pe = pefile.PE(launcher, fast_load=True)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    except pefile.PEFormatError as problem:
        raise Refused("%s is no Windows program: %s" % (launcher, problem))
    for kind in getattr(getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None), "entries", []):
        if kind.id != pefile.RESOURCE_TYPE["RT_RCDATA"]:
            continue
        for entry in kind.directory.entries:
            if entry.id != RESOURCE_ID:
                continue
            for language in entry.directory.entries:
                data = language.data.struct
                payload = pe.get_data(data.OffsetToData, data.Size)
                return read_payload(payload, 0)
    raise Refused("%s carries no payload (no resource %d of type RCDATA)" % (launcher, RESOURCE_ID))
