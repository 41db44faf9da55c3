"""A stand-in signing tool for the release tests: FAKE_SIGNER MODE IN [OUT].

  sign     adds a certificate table as Authenticode does (zero padding to 8
           bytes, a WIN_CERTIFICATE entry, the security directory naming it)
  flip     signs, and also changes one byte of the payload
  extras   signs, and leaves a log file and a subfolder beside IN

Without OUT the file is signed in place."""
import os
import struct
import sys


def security_entry(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    return optional + (96 if magic == 0x10B else 112) + 8 * 4


def signed(image):
    image = bytearray(image)
    image += b"\0" * ((-len(image)) % 8)
    blob = b"stand-in PKCS#7 signature"
    entry = struct.pack("<IHH", 8 + len(blob), 0x0200, 2) + blob
    entry += b"\0" * ((-len(entry)) % 8)
    struct.pack_into("<II", image, security_entry(image), len(image), len(entry))
    return bytes(image + entry)


def main():
    mode, source = sys.argv[1], sys.argv[2]
    target = sys.argv[3] if len(sys.argv) > 3 else source
    with open(source, "rb") as f:
        image = f.read()
    out = signed(image)
    if mode == "flip":
        at = len(image) - 40
        out = out[:at] + bytes([out[at] ^ 1]) + out[at + 1:]
    with open(target, "wb") as f:
        f.write(out)
    if mode == "extras":
        with open(source + ".log", "w") as f:
            f.write("signed\n")
        os.makedirs(source + ".d", exist_ok=True)
        with open(os.path.join(source + ".d", "note"), "w") as f:
            f.write("x\n")


if __name__ == "__main__":
    main()
