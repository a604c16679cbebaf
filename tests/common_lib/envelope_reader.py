#!/usr/bin/python3
"""An independent reader and writer of the secret envelope, for tests.

Built only from Python's marshal and zlib and the cryptography package, so
that envelopes are checked against a second implementation rather than
against the code under test.

  envelope_reader.py open KEYFILE IN OUT
      IN holds envelope texts, one a line. Each is checked against the
      writer's exact layout and opened; OUT gets one line per envelope,
      "<plaintext hex> <zlib stream length> <zero padding length>", or
      "ERROR <reason>".
  envelope_reader.py seal KEYFILE AAD IN OUT
      IN holds plaintexts in hexadecimal, one a line; OUT gets an envelope
      text for each.
  envelope_reader.py seal-block KEYFILE AAD IN OUT
      Like seal, but each line is the block to encrypt as it stands (no
      record, no compression, no padding added), for forging damaged
      contents under a valid tag.

KEYFILE holds the AES key in hexadecimal.
"""

import base64
import marshal
import os
import re
import struct
import sys
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

NONCE = re.compile(rb"\A[0-9a-f]{16}\Z")


class Damaged(Exception):
    pass


def check_layout(env):
    """The writer's layout, offset by offset: tuple 0x29 of four 0xF3 records."""
    if len(env) < 78 or env[0] != 0x29 or env[1] != 4 or env[2] != 0xF3:
        raise Damaged("bad head")
    n = struct.unpack_from("<I", env, 3)[0]
    if n < 16 or n % 16 != 0 or len(env) != 78 + n:
        raise Damaged("bad ciphertext length")
    for offset, size in ((7 + n, 16), (28 + n, 24), (57 + n, 16)):
        if env[offset] != 0xF3 or struct.unpack_from("<I", env, offset + 1)[0] != size:
            raise Damaged("bad record at %d" % offset)
    if not NONCE.match(env[12 + n:28 + n]):
        raise Damaged("nonce is not lower-case hexadecimal")


def open_envelope(key, text):
    env = base64.b64decode(text, validate=True)
    check_layout(env)
    fields = marshal.loads(env)
    if not (isinstance(fields, tuple) and len(fields) == 4):
        raise Damaged("not a tuple of four")
    ciphertext, nonce, aad, tag = fields
    decryptor = Cipher(algorithms.AES(key), modes.GCM(nonce, tag)).decryptor()
    decryptor.authenticate_additional_data(aad)
    block = decryptor.update(ciphertext) + decryptor.finalize()
    inflater = zlib.decompressobj()
    inner = inflater.decompress(block)
    if not inflater.eof:
        raise Damaged("zlib stream does not end")
    padding = inflater.unused_data
    stream_length = len(block) - len(padding)
    if padding != b"\0" * len(padding) or len(padding) != (-stream_length) % 16:
        raise Damaged("bad zero padding")
    if len(inner) < 5 or inner[0] != 0xF3 or len(inner) != 5 + struct.unpack_from("<I", inner, 1)[0]:
        raise Damaged("bad inner record")
    plaintext = marshal.loads(inner)
    if not isinstance(plaintext, bytes):
        raise Damaged("inner record is not bytes")
    return plaintext, stream_length, len(padding)


def seal_block(key, aad, block):
    nonce = os.urandom(8).hex().encode()
    encryptor = Cipher(algorithms.AES(key), modes.GCM(nonce)).encryptor()
    encryptor.authenticate_additional_data(aad)
    ciphertext = encryptor.update(block) + encryptor.finalize()
    return base64.b64encode(marshal.dumps((ciphertext, nonce, aad, encryptor.tag)))


def seal(key, aad, plaintext):
    stream = zlib.compress(marshal.dumps(plaintext), 6)
    return seal_block(key, aad, stream + b"\0" * ((-len(stream)) % 16))


def lines(path):
    with open(path, "rb") as f:
        return f.read().splitlines()


def main(argv):
    command = argv[1]
    key = bytes.fromhex(open(argv[2]).read().strip())
    out = []
    if command == "open":
        for text in lines(argv[3]):
            try:
                plaintext, stream_length, padding = open_envelope(key, text)
                out.append(b"%s %d %d" % (plaintext.hex().encode(), stream_length, padding))
            except Exception as e:  # every failure is reported per envelope
                out.append(b"ERROR " + type(e).__name__.encode())
        target = argv[4]
    else:
        aad = argv[3].encode()
        make = seal if command == "seal" else seal_block
        out = [make(key, aad, bytes.fromhex(line.decode())) for line in lines(argv[4])]
        target = argv[5]
    with open(target, "wb") as f:
        f.write(b"".join(line + b"\n" for line in out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
