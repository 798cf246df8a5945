"""Checks what depot-builder published using only tools that no one here wrote: b3sum (plain and
keyed) for digests and the key schedule, cryptography's AESGCM, cbor2, zstd, xz and rdiff.

usage: check_depot.py OUT_DIR NEW_TREE [OLD_TREE]
Prints one line per finding and "checked: N files, M chunks, P patches" at the end."""
import base64
import json
import os
import subprocess
import sys
import tempfile

import cbor2
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

out_dir, new_tree = sys.argv[1], sys.argv[2]
old_tree = sys.argv[3] if len(sys.argv) > 3 else None


def b3(data, key=None):
    args = ["b3sum", "--no-names"]
    if key is not None:
        args.append("--keyed")
        with tempfile.NamedTemporaryFile(delete=False) as f:
            f.write(data)
        try:
            r = subprocess.run(args + [f.name], input=key, capture_output=True, check=True)
        finally:
            os.unlink(f.name)
    else:
        r = subprocess.run(args, input=data, capture_output=True, check=True)
    return bytes.fromhex(r.stdout.decode().split()[0])


def unhash(text):
    raw = base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    assert len(raw) == 34 and raw[:2] == b"\x1e\x20", text
    return raw[2:]


def text_of(wire):
    return base64.urlsafe_b64encode(wire).decode().rstrip("=")


def opened(key, digest, body):
    return AESGCM(key).decrypt(digest[:12], body, None)


def tool(args, data):
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


with open(os.path.join(out_dir, "version.json")) as f:
    version = json.load(f)
depot = version["depots"][0]
kek = base64.urlsafe_b64decode(depot["kek"] + "=" * (-len(depot["kek"]) % 4))
assert len(kek) == 32
manifest_key = b3(b"manifest-kek", kek)
chunk_key = b3(b"chunk-kek", kek)
patch_key = b3(b"patch-kek", kek)

manifest_digest = unhash(depot["manifest_hash"])
rel = depot["manifest_url"][len(version["block_endpoint"]) + 1:]
with open(os.path.join(out_dir, rel), "rb") as f:
    plain = opened(manifest_key, manifest_digest, f.read())
assert b3(plain) == manifest_digest, "manifest hash"
manifest = cbor2.loads(plain)
chunk_size = manifest["chunk_size"]

files = chunks = 0
for entry in manifest["files"]:
    with open(os.path.join(new_tree, entry["path"]), "rb") as f:
        want = f.read()
    assert entry["size"] == len(want), entry["path"]
    assert entry["root_hash"] == b"\x1e\x20" + b3(want), entry["path"]
    assert len(entry["chunks"]) == (len(want) + chunk_size - 1) // chunk_size, entry["path"]
    got = b""
    for wire in entry["chunks"]:
        digest = wire[2:]
        path = os.path.join(out_dir, "depot", depot["depot_id"], "c", text_of(wire))
        with open(path, "rb") as f:
            piece = tool(["zstd", "-d", "-c", "-q"], opened(b3(digest, chunk_key), digest, f.read()))
        assert b3(piece) == digest, path
        got += piece
        chunks += 1
    assert got == want, entry["path"]
    files += 1

patches = 0
if old_tree is not None:
    patch_digest = unhash(depot["patch_hash"])
    rel = depot["patch_url"][len(version["block_endpoint"]) + 1:]
    with open(os.path.join(out_dir, rel), "rb") as f:
        pplain = opened(patch_key, patch_digest, f.read())
    assert b3(pplain) == patch_digest, "patch manifest hash"
    pm = cbor2.loads(pplain)
    assert pm["to_version"] == version["version"]
    for p in pm["patches"]:
        digest = p["delta_hash"][2:]
        path = os.path.join(out_dir, "depot", depot["depot_id"], "d", text_of(p["delta_hash"]))
        with open(path, "rb") as f:
            body = f.read()
        assert len(body) == p["stored_size"], path
        stored = opened(b3(digest, patch_key), digest, body)
        delta = tool(["xz", "-d", "-c"] if p["compression"] == 2 else ["zstd", "-d", "-c", "-q"], stored)
        assert len(delta) == p["delta_size"] and b3(delta) == digest, path
        with tempfile.TemporaryDirectory() as t:
            with open(os.path.join(t, "delta"), "wb") as f:
                f.write(delta)
            old = os.path.join(old_tree, p["path"])
            assert b"\x1e\x20" + b3(open(old, "rb").read()) == p["from_hash"], p["path"]
            subprocess.run(["rdiff", "patch", old, os.path.join(t, "delta"), os.path.join(t, "new")], check=True)
            assert b"\x1e\x20" + b3(open(os.path.join(t, "new"), "rb").read()) == p["to_hash"], p["path"]
        patches += 1

print(f"checked: {files} files, {chunks} chunks, {patches} patches")
