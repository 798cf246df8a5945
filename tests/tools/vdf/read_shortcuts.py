#!/usr/bin/python3
"""Reads a binary VDF file (Steam's key-value format) on its own, from the format's description,
and prints the document as JSON: maps as lists of [key, value] pairs, strings as text (bytes
outside UTF-8 escaped), int32 as {"int32": n}, other fixed-size types as {"type": t, "hex": h}.
With --shortcuts, prints instead one object per library shortcut with its AppName, Exe,
LaunchOptions, the stored appid as unsigned, the appid zlib.crc32(Exe + AppName) | 0x80000000
computes, and the shortcut's other keys. Exit code 2 for a file that is not binary VDF."""

import json
import struct
import sys
import zlib

FIXED = {0x02: 4, 0x03: 4, 0x04: 4, 0x06: 4, 0x07: 8, 0x0A: 8}


class Unreadable(Exception):
    pass


def cstring(data, pos):
    end = data.find(b"\x00", pos)
    if end < 0:
        raise Unreadable("unterminated")
    return data[pos:end], end + 1


def read_map(data, pos):
    entries = []
    while True:
        if pos >= len(data):
            raise Unreadable("missing end")
        kind = data[pos]
        pos += 1
        if kind == 0x08:
            return entries, pos
        key, pos = cstring(data, pos)
        if kind == 0x00:
            value, pos = read_map(data, pos)
        elif kind == 0x01:
            value, pos = cstring(data, pos)
        elif kind in FIXED:
            size = FIXED[kind]
            if len(data) - pos < size:
                raise Unreadable("short value")
            chunk = data[pos:pos + size]
            pos += size
            value = ("int32", struct.unpack("<i", chunk)[0]) if kind == 0x02 else ("raw", kind, chunk)
        else:
            raise Unreadable("type %d" % kind)
        entries.append((key, value))


def plain(value):
    if isinstance(value, list):
        return [[k.decode("utf-8", "backslashreplace"), plain(v)] for k, v in value]
    if isinstance(value, bytes):
        return value.decode("utf-8", "backslashreplace")
    if value[0] == "int32":
        return {"int32": value[1]}
    return {"type": value[1], "hex": value[2].hex()}


def shortcuts(root):
    found = [v for k, v in root if k.lower() == b"shortcuts" and isinstance(v, list)]
    out = []
    for key, entry in (found[0] if found else []):
        fields = {k.decode("utf-8", "backslashreplace"): v for k, v in entry}
        exe = fields.get("Exe", b"")
        name = fields.get("AppName", b"")
        stored = fields.get("appid")
        out.append({
            "key": key.decode(),
            "AppName": name.decode("utf-8", "backslashreplace"),
            "Exe": exe.decode("utf-8", "backslashreplace"),
            "LaunchOptions": fields.get("LaunchOptions", b"").decode("utf-8", "backslashreplace"),
            "appid": None if stored is None else stored[1] & 0xFFFFFFFF,
            "computed_appid": zlib.crc32(exe + name) | 0x80000000,
            "keys": list(fields.keys()),
            "fields": {k: plain(v) for k, v in fields.items()},
        })
    return out


def main():
    args = sys.argv[1:]
    want_shortcuts = "--shortcuts" in args
    path = [a for a in args if a != "--shortcuts"][0]
    with open(path, "rb") as f:
        data = f.read()
    try:
        root, pos = read_map(data, 0)
        if pos != len(data):
            raise Unreadable("trailing bytes")
    except (Unreadable, RecursionError):
        sys.exit(2)
    print(json.dumps(shortcuts(root) if want_shortcuts else plain(root)))


main()
