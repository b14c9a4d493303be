#!/usr/bin/env python3
"""The program's start maps no library that only later features use.

Notifications, sounds and updates open their libraries on first use; the program itself must not
name them as NEEDED again (a link flag brought back through a pkg-config module would). Reads the
dynamic section of the program given as the only argument.
"""
import struct
import sys

# What each later feature opens on first use, by SONAME.
LATER = {
    "libnotify.so.4": "notifications",
    "libcanberra-gtk3.so.0": "sounds",
    "libcanberra.so.0": "sounds",
    "libarchive.so.13": "updates",
}

DT_NULL, DT_NEEDED, DT_STRTAB = 0, 1, 5
PT_LOAD, PT_DYNAMIC = 1, 2


def needed(path):
    """The NEEDED names of a 64-bit little-endian ELF file, read from its program headers."""
    data = open(path, "rb").read()
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise SystemExit(f"{path}: not a 64-bit little-endian ELF file")
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    loads, dynamic = [], None
    for i in range(phnum):
        p_type, _, p_offset, p_vaddr, _, p_filesz, _, _ = struct.unpack_from("<IIQQQQQQ", data, phoff + i * phentsize)
        if p_type == PT_LOAD:
            loads.append((p_vaddr, p_offset, p_filesz))
        elif p_type == PT_DYNAMIC:
            dynamic = (p_offset, p_filesz)
    if dynamic is None:
        return []

    def file_offset(vaddr):
        for start, offset, size in loads:
            if start <= vaddr < start + size:
                return offset + vaddr - start
        raise SystemExit(f"{path}: address {vaddr:#x} is in no loaded segment")

    entries, strtab = [], None
    offset, end = dynamic[0], dynamic[0] + dynamic[1]
    while offset + 16 <= end:
        tag, value = struct.unpack_from("<qQ", data, offset)
        offset += 16
        if tag == DT_NULL:
            break
        if tag == DT_NEEDED:
            entries.append(value)
        elif tag == DT_STRTAB:
            strtab = file_offset(value)
    if strtab is None:
        raise SystemExit(f"{path}: a dynamic section without a string table")
    return [data[strtab + e:data.index(b"\0", strtab + e)].decode() for e in entries]


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: start_libraries_test.py PROGRAM")
    names = needed(sys.argv[1])
    if "libc.so.6" not in names:
        raise SystemExit(f"{sys.argv[1]}: read no NEEDED libc.so.6 (read {names}); the reader is wrong")
    back = [n for n in names if n in LATER]
    for n in back:
        print(f"{n} is NEEDED at start again, though only {LATER[n]} use it: open it on first use instead")
    print(f"{len(names)} NEEDED libraries: {' '.join(names)}")
    sys.exit(1 if back else 0)


if __name__ == "__main__":
    main()
