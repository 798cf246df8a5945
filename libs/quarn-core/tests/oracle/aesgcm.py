"""AES-256-GCM as the store seals objects: nonce = the first 12 bytes of the digest, no
associated data, the tag after the ciphertext.

usage: aesgcm.py seal|open KEY_HEX DIGEST_HEX IN_FILE OUT_FILE"""
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

mode, key, digest, src, dst = sys.argv[1], bytes.fromhex(sys.argv[2]), bytes.fromhex(sys.argv[3]), sys.argv[4], sys.argv[5]
data = open(src, "rb").read()
aead = AESGCM(key)
out = aead.encrypt(digest[:12], data, None) if mode == "seal" else aead.decrypt(digest[:12], data, None)
open(dst, "wb").write(out)
