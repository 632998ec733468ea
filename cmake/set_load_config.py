#!/usr/bin/env python3
"""set_load_config.py EXE: points the load-configuration entry of EXE's PE
header (data directory 10) at the structure _load_config_used that the
program defines (src/platform/win32/load_config.cpp), as linkers other than
GNU ld do, and brings the header's checksum up to date. Run right after the
link, while EXE still has its symbol table. Fails when EXE has no such
structure, so that no program ships without it."""
import struct
import sys

LOAD_CONFIG = 10
SYMBOL = b"_load_config_used"


def fail(exe, why):
    sys.exit(f"set_load_config.py: {exe}: {why}")


def checksum(image, field):
    """The PE checksum: 16-bit words summed with carries folded, the
    checksum field counted as zero, plus the file's length."""
    data = image[:field] + b"\0\0\0\0" + image[field + 4:]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def main(exe):
    with open(exe, "rb") as f:
        image = bytearray(f.read())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        fail(exe, "not a PE file")
    sections, symbols_at, symbol_count, optional_size = struct.unpack_from("<2xH4xIIH", image, pe + 4)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        fail(exe, "not a PE32+ file")
    if struct.unpack_from("<I", image, optional + 108)[0] <= LOAD_CONFIG:
        fail(exe, "no load-configuration entry in the header")

    headers = [struct.unpack_from("<8xIII", image, optional + optional_size + 40 * i) for i in range(sections)]
    strings = symbols_at + 18 * symbol_count
    rva = None
    i = 0
    while symbols_at and i < symbol_count:
        raw_name, value, section, aux = struct.unpack_from("<8sIhxxxB", image, symbols_at + 18 * i)
        if raw_name[:4] == b"\0\0\0\0":
            start = strings + struct.unpack_from("<I", raw_name, 4)[0]
            name = bytes(image[start:image.index(b"\0", start)])
        else:
            name = raw_name.rstrip(b"\0")
        if name == SYMBOL and 0 < section <= sections:
            _, address, _ = headers[section - 1]
            rva = address + value
            break
        i += 1 + aux
    if rva is None:
        fail(exe, "no symbol _load_config_used (stripped, or the program lacks its load configuration)")

    # The structure's own first field is its size, which the entry repeats.
    size = None
    for index in range(sections):
        virtual_size, address, raw_size = headers[index]
        raw_at = struct.unpack_from("<I", image, optional + optional_size + 40 * index + 20)[0]
        if address <= rva < address + min(virtual_size, raw_size):
            size = struct.unpack_from("<I", image, raw_at + rva - address)[0]
    if not size:
        fail(exe, "_load_config_used lies in no section's file data")

    struct.pack_into("<II", image, optional + 112 + 8 * LOAD_CONFIG, rva, size)
    struct.pack_into("<I", image, optional + 64, checksum(image, optional + 64))
    with open(exe, "r+b") as f:
        f.write(image)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: set_load_config.py EXE")
    main(sys.argv[1])
