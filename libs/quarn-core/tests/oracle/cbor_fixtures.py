"""Depot and patch manifest fixtures made with cbor2, printed as JSON lines:
{"name", "kind": "depot"|"patch", "hex", "expect": "ok" or a text the error must contain}.

cbor2 writes the ordinary encodings; the forms it will not write (wide integers, indefinite
lengths, repeated keys, deep nesting) are spliced in from raw heads around cbor2's own output."""
import json
import cbor2

HASH_A = bytes([0x1E, 0x20]) + bytes(range(32))
HASH_B = bytes([0x1E, 0x20]) + bytes(range(32, 64))


def head(major, value, width):
    codes = {1: 24, 2: 25, 4: 26, 8: 27}
    return bytes([(major << 5) | codes[width]]) + value.to_bytes(width, "big")


def entries(pairs):
    """A definite map of already encoded (key, value) pairs, in the given order."""
    out = bytes([0xA0 + len(pairs)]) if len(pairs) < 24 else head(5, len(pairs), 1)
    for k, v in pairs:
        out += cbor2.dumps(k) + v
    return out


def indefinite(pairs):
    out = b"\xbf"
    for k, v in pairs:
        out += cbor2.dumps(k) + v
    return out + b"\xff"


def file_pairs(**over):
    base = {
        "path": cbor2.dumps("bin/game"),
        "root_hash": cbor2.dumps(HASH_A),
        "size": cbor2.dumps(3),
        "platforms": cbor2.dumps(["linux"]),
        "chunks": cbor2.dumps([HASH_B]),
    }
    base.update(over)
    return [(k, v) for k, v in base.items() if v is not None]


def depot(files, version=cbor2.dumps(1), chunk_size=cbor2.dumps(4)):
    pairs = [("manifest_version", version), ("chunk_size", chunk_size), ("files", files)]
    return entries([(k, v) for k, v in pairs if v is not None])


def one_file(**over):
    return b"\x81" + entries(file_pairs(**over))


def patch(manifest_version=None, **over):
    p = {
        "path": cbor2.dumps("bin/game"),
        "from_hash": cbor2.dumps(HASH_A),
        "to_hash": cbor2.dumps(HASH_B),
        "delta_hash": cbor2.dumps(HASH_A),
        "delta_size": cbor2.dumps(10),
    }
    p.update(over)
    top = [("from_version", cbor2.dumps("1.0")), ("to_version", cbor2.dumps("1.1")),
           ("patches", b"\x81" + entries([(k, v) for k, v in p.items() if v is not None]))]
    if manifest_version is not None:
        top.insert(0, ("manifest_version", manifest_version))
    return entries(top)


fixtures = [
    ("depot", "plain", depot(one_file()), "ok"),
    ("depot", "no chunk_size", depot(one_file(), chunk_size=None), "missing field `chunk_size`"),
    ("depot", "no files", depot(None), "missing field `files`"),
    ("depot", "version in the 8-byte form", depot(one_file(), version=head(0, 1, 8)),
     "integer too wide: 8-byte form, expected u32"),
    ("depot", "version in the 4-byte form", depot(one_file(), version=head(0, 1, 4)), "ok"),
    ("depot", "size in the 8-byte form", depot(one_file(size=head(0, 3, 8))), "ok"),
    ("depot", "negative size", depot(one_file(size=cbor2.dumps(-1))), "invalid value: integer `-1`, expected u64"),
    ("depot", "empty platforms, no options", depot(one_file(platforms=cbor2.dumps([]))), "ok"),
    ("depot", "permissions null", depot(one_file(permissions=cbor2.dumps(None))), "ok"),
    ("depot", "permissions undefined", depot(one_file(permissions=cbor2.dumps(cbor2.undefined))), "ok"),
    ("depot", "permissions", depot(one_file(permissions=cbor2.dumps({"executable": True, "readonly": None}))), "ok"),
    ("depot", "user_modifiable null", depot(one_file(user_modifiable=cbor2.dumps(None))),
     "invalid type: null, expected a boolean"),
    ("depot", "unknown platform", depot(one_file(platforms=cbor2.dumps(["beos"]))),
     "unknown variant `beos`, expected one of `windows`, `linux`, `mac`"),
    ("depot", "33-byte hash", depot(one_file(root_hash=cbor2.dumps(HASH_A[:33]))), "not a blake3 multihash"),
    ("depot", "35-byte hash", depot(one_file(root_hash=cbor2.dumps(HASH_A + b"\0"))), "not a blake3 multihash"),
    ("depot", "a sha2-256 multihash", depot(one_file(root_hash=cbor2.dumps(bytes([0x12, 0x20]) + bytes(32)))),
     "not a blake3 multihash"),
    ("depot", "a hash as text", depot(one_file(root_hash=cbor2.dumps("Hi"))),
     "invalid type: text string, expected a blake3 multihash"),
    ("depot", "indefinite maps and arrays",
     indefinite([("manifest_version", cbor2.dumps(1)), ("chunk_size", cbor2.dumps(4)),
                 ("files", b"\x9f" + indefinite(file_pairs()) + b"\xff")]), "ok"),
    ("depot", "indefinite strings",
     depot(one_file(path=b"\x7f" + cbor2.dumps("bin/") + cbor2.dumps("game") + b"\xff",
                    root_hash=b"\x5f" + cbor2.dumps(HASH_A[:7]) + cbor2.dumps(HASH_A[7:]) + b"\xff")), "ok"),
    ("depot", "a key twice", depot(b"\x81" + entries(file_pairs() + [("size", cbor2.dumps(3))])),
     "duplicate field `size`"),
    ("depot", "unknown keys at every level",
     entries([("manifest_version", cbor2.dumps(1)), ("future", cbor2.dumps({"a": [1, 2.5, None]})),
              ("chunk_size", cbor2.dumps(4)),
              ("files", b"\x81" + entries(file_pairs() + [("later", cbor2.dumps(cbor2.CBORTag(1, 5)))]))]), "ok"),
    ("depot", "deep nesting in an unknown key",
     entries([("manifest_version", cbor2.dumps(1)), ("chunk_size", cbor2.dumps(4)), ("files", b"\x80"),
              ("junk", b"\x81" * 300 + b"\x00")]), "recursion limit exceeded"),
    ("depot", "nesting at the limit",
     entries([("manifest_version", cbor2.dumps(1)), ("chunk_size", cbor2.dumps(4)), ("files", b"\x80"),
              ("junk", b"\x81" * 255 + b"\x00")]), "ok"),
    ("depot", "bytes after the map are not read", depot(one_file()) + b"\xff\xff", "ok"),
    ("patch", "defaults", patch(), "ok"),
    ("patch", "version 2", patch(cbor2.dumps(2)), "ok"),
    ("patch", "algorithm 0 and compression 3",
     patch(algorithm=cbor2.dumps(0), compression=cbor2.dumps(3)), "ok"),
    ("patch", "algorithm in the 2-byte form", patch(algorithm=head(0, 2, 2)), "ok"),
    ("patch", "algorithm in the 4-byte form", patch(algorithm=head(0, 2, 4)),
     "integer too wide: 4-byte form, expected u16"),
    ("patch", "no delta_size", patch(delta_size=None), "missing field `delta_size`"),
    ("patch", "a wrong hash prefix", patch(delta_hash=cbor2.dumps(b"\x1e\x21" + bytes(32))), "not a blake3 multihash"),
]

for kind, name, data, expect in fixtures:
    print(json.dumps({"kind": kind, "name": name, "hex": data.hex(), "expect": expect}))
