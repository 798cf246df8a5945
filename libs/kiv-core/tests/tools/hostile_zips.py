"""Writes the hostile package archives the archive tests read, one zip per case, into argv[1].

Python's zipfile writes each archive; what it refuses to write (NUL bytes, code page 437 names,
sizes that lie, bad CRCs, Unix and MS-DOS host bits) is patched into the bytes afterwards.
"""
import io
import os
import struct
import sys
import unicodedata
import zipfile

MANIFEST = b'{"name": "com.test.hostile", "version": "1.0.0"}'


def base(z):
    z.writestr("package.json", MANIFEST)
    z.writestr("package.json.meta", b"guid: 0")


def build(entries, with_manifest=True):
    """entries: list of (name, data) or ZipInfo pairs."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        if with_manifest:
            base(z)
        for name, data in entries:
            z.writestr(name, data)
    return bytearray(buf.getvalue())


def central_records(data):
    """Offsets of each central-directory record, by the name it holds."""
    end = data.rfind(b"PK\x05\x06")
    count = struct.unpack_from("<H", data, end + 10)[0]
    at = struct.unpack_from("<I", data, end + 16)[0]
    out = {}
    for _ in range(count):
        nlen, xlen, clen = struct.unpack_from("<HHH", data, at + 28)
        out[bytes(data[at + 46 : at + 46 + nlen])] = at
        at += 46 + nlen + xlen + clen
    return out


def patch(data, name, size=None, crc=None, host=None, attrs=None):
    at = central_records(data)[name.encode() if isinstance(name, str) else name]
    if host is not None:
        data[at + 5] = host
    if crc is not None:
        local = struct.unpack_from("<I", data, at + 42)[0]
        struct.pack_into("<I", data, at + 16, crc)
        struct.pack_into("<I", data, local + 14, crc)
    if size is not None:
        struct.pack_into("<I", data, at + 24, size)
    if attrs is not None:
        struct.pack_into("<I", data, at + 38, attrs)


def rename_raw(data, old, new, utf8_flag=None):
    """Replaces a name's bytes (same length) in its local and central headers."""
    assert len(old) == len(new)
    at = central_records(data)[old]
    local = struct.unpack_from("<I", data, at + 42)[0]
    data[local + 30 : local + 30 + len(old)] = new
    data[at + 46 : at + 46 + len(old)] = new
    if utf8_flag is not None:
        for flags_at in (local + 6, at + 8):
            flags = struct.unpack_from("<H", data, flags_at)[0]
            flags = flags | 0x800 if utf8_flag else flags & ~0x800
            struct.pack_into("<H", data, flags_at, flags)


def main(out):
    os.makedirs(out, exist_ok=True)
    cases = {}

    d = build([("../evil.txt", b"x"), ("/abs.txt", b"x"), ("C:x.txt", b"x"),
               ("a\\..\\..\\b.txt", b"x"), ("dir/x:y.txt", b"x"), ("nulXname.txt", b"x"),
               ("ok//./fine.txt", b"x")])
    rename_raw(d, b"nulXname.txt", b"nul\x00name.txt")
    cases["paths"] = d

    d = build([("link", b"/etc/passwd"), ("dosfile", b"x")])
    patch(d, "link", host=3, attrs=(0o120777 << 16))
    patch(d, "dosfile", host=0, attrs=(0o120777 << 16) | 0x20)
    cases["links"] = d

    d = build([("exact.bin", b"x"), ("over.bin", b"x")])
    patch(d, "exact.bin", size=2**31)
    patch(d, "over.bin", size=2**31 + 1)
    cases["sizes"] = d

    d = build([("g%d.bin" % i, b"") for i in range(11)])
    for i in range(11):
        patch(d, "g%d.bin" % i, size=2**31)
    cases["eleven"] = d

    d = build([("bomb.bin", b"\0" * (8 << 20))])
    patch(d, "bomb.bin", size=1000)
    cases["bomb"] = d

    d = build([("first.txt", b"fine"), ("badcrc.txt", b"some bytes here")])
    patch(d, "badcrc.txt", crc=0x12345678)
    cases["badcrc"] = d

    d = build([("Readme.txt", b"1"), ("README.txt", b"2"),
               ("trail", b"1"), ("trail. ", b"2"),
               (unicodedata.normalize("NFC", "caf\u00e9"), b"1"),
               (unicodedata.normalize("NFD", "caf\u00e9"), b"2"),
               ("\u00c4.txt", b"1"), ("\u00e4.txt", b"2"),
               ("Folder", b"1"), ("folder/x.txt", b"2"), ("folder/y.txt", b"3"),
               ("sub/a.txt", b"1"), ("SUB", b"2"), ("sub/c.txt", b"3"),
               ("CAF\u00c9.txt", b"1"), ("cafX.txt", b"2")])
    rename_raw(d, b"cafX.txt", b"caf\x82.txt", utf8_flag=False)
    cases["collisions"] = d

    cases["nested"] = build([("inner.ZIP", b"x"), ("dir/pkg.tar.gz", b"x"),
                             ("folder.zip/", b""), ("x.unitypackage", b"x"), ("a.tgz", b"x")])

    # Central records near their largest size: read in pieces, the directory splits inside them.
    records = []
    for name in ["c0.txt", "c1.txt", "c2.txt", "n" * 250 + ".zip", "c3.txt", "late.zip"]:
        info = zipfile.ZipInfo(name)
        info.comment = b"c" * 65535
        records.append((info, b"x"))
    cases["long_records"] = build(records)

    cases["upm_layout"] = build([("package/package.json", MANIFEST)], with_manifest=False)
    cases["empty"] = build([], with_manifest=False)

    d = build([])
    patch(d, "package.json", size=5 << 20)
    cases["huge_manifest"] = d

    d = build([("fine.txt", b"x"), ("badXname.txt", b"x")])
    rename_raw(d, b"badXname.txt", b"bad\xffname.txt", utf8_flag=True)
    cases["bad_utf8_name"] = d

    # Template definitions read into memory: one that inflates far past its declared size, and
    # one that truly is larger than any definition needs (valid JSON, white space after it).
    definition = b'{"kivTemplate": 1, "id": "com.test.bomb", "base": "com.test.base"}'
    d = build([("template.kivtemplate", definition + b" " * (8 << 20))], with_manifest=False)
    patch(d, "template.kivtemplate", size=1000)
    cases["template_bomb"] = d
    cases["template_huge"] = build([("template.kivtemplate", definition + b" " * (5 << 20))],
                                   with_manifest=False)

    for name, data in cases.items():
        with open(os.path.join(out, name + ".zip"), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "text.zip"), "wb") as f:
        f.write(b"this is not a zip archive\n")


if __name__ == "__main__":
    main(sys.argv[1])
