#!/usr/bin/env python3
"""Writes the reader fuzz target's two seeds that carry an XMP packet: the "jpeg" seed with
the packet in an APP1 marker just after its start, and the "png-rgba8" seed with it in an
iTXt chunk just after IHDR. They are made from those two seeds at configure time, so the
names XMP fixes are spelled once, as bytes, as src/cli/files/FormatNames.h spells them.

    fuzz/reader/made_seeds.py SEEDS_FOLDER OUTPUT_FOLDER
"""
import os
import struct
import sys
import zlib

WORD = bytes([0x61, 0x64, 0x6F, 0x62, 0x65])  # as QUIVARA_XMP_WORD
NS = b"http://ns." + WORD + b".com/"

PACKET = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="' + WORD +
          b':ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description '
          b'rdf:about="" xmlns:xmp="' + NS + b'xap/1.0/" xmlns:dc="http://purl.org/dc/elements/1.1/" '
          b'xmlns:crs="' + NS + b'camera-raw-settings/1.0/" xmp:Rating="3" crs:Exposure2012="+0.50">'
          b'<dc:subject><rdf:Bag><rdf:li>sea</rdf:li><rdf:li>sky</rdf:li></rdf:Bag></dc:subject>'
          b'<xmp:CreatorTool>Editor</xmp:CreatorTool></rdf:Description></rdf:RDF></x:xmpmeta>'
          b'<?xpacket end="w"?>')


def jpeg_with_xmp(seed):
    """The first byte picks the extension; then SOI, then the new APP1."""
    data = NS + b"xap/1.0/\0" + PACKET
    return seed[:3] + b"\xff\xe1" + struct.pack(">H", len(data) + 2) + data + seed[3:]


def png_with_xmp(seed):
    """After the extension byte, the signature (8) and IHDR (25)."""
    body = b"iTXt" + b"XML:com." + WORD + b".xmp\0\0\0\0\0" + PACKET
    chunk = struct.pack(">I", len(body) - 4) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    return seed[:34] + chunk + seed[34:]


def main(seeds, out):
    os.makedirs(out, exist_ok=True)
    for name, base, make in (("jpeg-xmp", "jpeg", jpeg_with_xmp), ("png-xmp", "png-rgba8", png_with_xmp)):
        with open(os.path.join(seeds, base), "rb") as f:
            made = make(f.read())
        with open(os.path.join(out, name), "wb") as f:
            f.write(made)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
