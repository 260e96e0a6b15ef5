#!/usr/bin/env python3
"""Reads the version resource of a Windows program, as Explorer does.

    version_resource.py PROGRAM.exe

Walks the PE file's resource directory to the RT_VERSION resource and prints
its fixed part and its strings, one a line:

    FileVersion X.Y.Z.0            (the numbers of VS_FIXEDFILEINFO)
    ProductVersion X.Y.Z.0
    040904B0 FileVersion=X.Y.Z     (the StringFileInfo table, its language)
    ...
    Translation 0409 1200          (VarFileInfo)

Fails with a message when the file has no version resource or a malformed
one. Written from the PE and VERSIONINFO layouts alone, so that it does not
trust the tools that made the resource.
"""

import struct
import sys

RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD


class Malformed(Exception):
    pass


def u16(data, offset):
    return struct.unpack_from("<H", data, offset)[0]


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def sections(data):
    """The resource directory's RVA and a function from RVA to file offset."""
    if data[:2] != b"MZ":
        raise Malformed("not an MZ executable")
    pe = u32(data, 0x3C)
    if data[pe : pe + 4] != b"PE\0\0":
        raise Malformed("no PE signature")
    count = u16(data, pe + 6)
    optional_size = u16(data, pe + 20)
    optional = pe + 24
    magic = u16(data, optional)
    directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -1)
    if directories < optional:
        raise Malformed("unknown optional header 0x%X" % magic)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if resource_size == 0:
        raise Malformed("no resource directory")
    table = []
    for index in range(count):
        entry = optional + optional_size + 40 * index
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", data, entry + 8)
        table.append((virtual_address, max(virtual_size, raw_size), raw_offset))

    def file_offset(rva):
        for address, size, raw in table:
            if address <= rva < address + size:
                return raw + rva - address
        raise Malformed("RVA 0x%X lies in no section" % rva)

    return resource_rva, file_offset


def version_data(data):
    """The bytes of the first RT_VERSION resource."""
    resource_rva, file_offset = sections(data)
    root = file_offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * index)
            yield name, target

    def first_leaf(target):
        while target & 0x80000000:
            children = list(entries(root + (target & 0x7FFFFFFF)))
            if not children:
                raise Malformed("an empty resource directory")
            target = children[0][1]
        rva, size = struct.unpack_from("<II", data, root + target)
        start = file_offset(rva)
        return data[start : start + size]

    for name, target in entries(root):
        if name == RT_VERSION:
            return first_leaf(target)
    raise Malformed("no version resource (RT_VERSION)")


def aligned(offset):
    return (offset + 3) & ~3


def node(block, offset):
    """One VERSIONINFO node at @p offset: (key, value bytes, text?, children
    offsets, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", block, offset)
    if length < 6 or offset + length > len(block):
        raise Malformed("a node of length %d at %d" % (length, offset))
    end = offset + length
    key_end = offset + 6
    while block[key_end : key_end + 2] != b"\0\0":
        key_end += 2
        if key_end >= end:
            raise Malformed("a key without its end at %d" % offset)
    key = block[offset + 6 : key_end].decode("utf-16-le")
    value_start = aligned(key_end + 2)
    # A text value counts UTF-16 characters, a binary one bytes.
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = block[value_start : value_start + value_bytes]
    children = []
    child = aligned(value_start + value_bytes)
    while child < end:
        children.append(child)
        child_length = u16(block, child)
        if child_length == 0:
            raise Malformed("a child node of length 0 at %d" % child)
        child = aligned(child + child_length)
    return key, value, kind == 1, children


def describe(block):
    key, value, _, children = node(block, 0)
    if key != "VS_VERSION_INFO":
        raise Malformed("the resource is %r, not VS_VERSION_INFO" % key)
    if len(value) < 52 or u32(value, 0) != FIXED_SIGNATURE:
        raise Malformed("no VS_FIXEDFILEINFO")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", value, 8)
    lines = [
        "FileVersion %d.%d.%d.%d" % (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF),
        "ProductVersion %d.%d.%d.%d"
        % (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF),
    ]
    for child in children:
        child_key, _, _, grandchildren = node(block, child)
        for table in grandchildren:
            table_key, table_value, is_text, entries = node(block, table)
            if child_key == "StringFileInfo":
                for entry in entries:
                    name, text, _, _ = node(block, entry)
                    lines.append("%s %s=%s" % (table_key, name, text.decode("utf-16-le").rstrip("\0")))
            elif child_key == "VarFileInfo" and not is_text:
                for at in range(0, len(table_value) - 3, 4):
                    language, codepage = struct.unpack_from("<HH", table_value, at)
                    lines.append("%s %04X %d" % (table_key, language, codepage))
    return lines


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: version_resource.py PROGRAM.exe")
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        lines = describe(version_data(data))
    except (Malformed, struct.error, UnicodeDecodeError) as failure:
        sys.exit("version_resource.py: %s: %s" % (sys.argv[1], failure))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
