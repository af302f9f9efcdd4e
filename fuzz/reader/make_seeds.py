#!/usr/bin/env python3
"""Writes the reader fuzz target's seeds: a small valid file of each format and variant the
tool reads, made by oiiotool (Debian's openimageio-tools), each behind the byte that picks
its extension in ReaderFuzzer.cpp. The damaged files the tests show (finding-*) are made
here too, so that the fuzzer starts from them; the other finding-* seeds are inputs that
fuzz runs found, kept as they were.

    fuzz/reader/make_seeds.py fuzz/reader/seeds
"""
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

# As in ReaderFuzzer.cpp.
EXTENSIONS = [".png", ".tif", ".jpg", ".exr", ".dpx", ".tga", ".ppm", ".gif", ".bmp", ".hdr", ".sgi", ".iff",
              ".rla", ".fits", ".webp", ".ico", ".cin", ".psd", ".pic", ".dds", ".pgm", ".jp2", ""]

# name, extension, channels, oiiotool output options
VARIANTS = [
    ("png-rgba8", ".png", 4, ["-d", "uint8"]),
    ("png-grey16", ".png", 1, ["-d", "uint16"]),
    ("tiff-rgb8", ".tif", 3, ["-d", "uint8", "--compression", "none"]),
    ("tiff-rgba16-lzw", ".tif", 4, ["-d", "uint16", "--compression", "lzw"]),
    ("tiff-float-zip-tiled", ".tif", 3, ["-d", "float", "--compression", "zip", "--tile", "16", "16"]),
    ("tiff-jpeg", ".tif", 3, ["-d", "uint8", "--compression", "jpeg"]),
    ("tiff-planar", ".tif", 3, ["-d", "uint8", "--planarconfig", "separate"]),
    ("tiff-half-lzw-predicted", ".tif", 4, ["-d", "half", "--attrib", "tiff:half", "1", "--compression", "lzw"]),
    ("tiff-grey-alpha-packbits", ".tif", 2, ["--chnames", "Y,A", "-d", "uint8", "--compression", "packbits"]),
    ("tiff-planar-tiled-16", ".tif", 3, ["-d", "uint16", "--planarconfig", "separate", "--tile", "16", "16"]),
    ("tiff-srgb-exif", ".tif", 3, ["-d", "uint8", "--iscolorspace", "sRGB"]),
    ("jpeg", ".jpg", 3, ["-d", "uint8"]),
    ("exr-half-zip", ".exr", 4, ["-d", "half", "--compression", "zip"]),
    ("exr-float-piz", ".exr", 3, ["-d", "float", "--compression", "piz"]),
    ("exr-half-none-tiled", ".exr", 4, ["-d", "half", "--compression", "none", "--tile", "16", "16"]),
    ("exr-uint-rle", ".exr", 3, ["-d", "uint32", "--compression", "rle"]),
    ("exr-half-dwab", ".exr", 4, ["-d", "half", "--compression", "dwab"]),
    ("exr-half-b44a-windows", ".exr", 4, ["-d", "half", "--compression", "b44a", "--origin", "+3-2",
                                          "--fullsize", "12x9+0+0"]),
    ("exr-float-alpha-pxr24", ".exr", 4, ["-d", "half", "-d", "A=float", "--compression", "pxr24"]),
    ("dpx-8", ".dpx", 3, ["-d", "uint8"]),
    ("dpx-10", ".dpx", 3, ["-d", "uint10"]),
    ("dpx-12", ".dpx", 3, ["-d", "uint12"]),
    ("dpx-16", ".dpx", 4, ["-d", "uint16"]),
    ("tga", ".tga", 4, ["-d", "uint8"]),
    ("tga-rle", ".tga", 3, ["-d", "uint8", "--compression", "rle"]),
    ("ppm-8", ".ppm", 3, ["-d", "uint8"]),
    ("ppm-16", ".ppm", 3, ["-d", "uint16"]),
    ("pgm", ".pgm", 1, ["-d", "uint8"]),
    ("gif", ".gif", 3, ["-d", "uint8"]),
    ("bmp", ".bmp", 3, ["-d", "uint8"]),
    ("hdr", ".hdr", 3, ["-d", "float"]),
    ("sgi", ".sgi", 3, ["-d", "uint8"]),
    ("sgi-rle-16", ".sgi", 4, ["-d", "uint16", "--compression", "rle"]),
    ("iff", ".iff", 4, ["-d", "uint8"]),
    ("rla", ".rla", 4, ["-d", "uint8"]),
    ("fits", ".fits", 1, ["-d", "float"]),
    ("webp", ".webp", 4, ["-d", "uint8"]),
    ("ico", ".ico", 4, ["-d", "uint8"]),
    ("jp2", ".jp2", 3, ["-d", "uint8"]),
]


def oiiotool(*args):
    subprocess.run(["oiiotool", *args], check=True, stdout=subprocess.DEVNULL)


def without_app13(data):
    """A JPEG without its APP13 segments: the library's writer puts an IPTC block there
    that only repeats what the Exif block already holds."""
    out, at = bytearray(data[:2]), 2  # SOI
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] != 0xDA:  # up to the scan
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        if data[at + 1] != 0xED:
            out += data[at:at + 2 + length]
        at += 2 + length
    return bytes(out + data[at:])


def strips_past_the_end(data):
    """A little-endian TIFF whose second half of strips is said to lie past the end of the
    file, as if it were cut short with its directory kept."""
    out = bytearray(data)
    ifd = struct.unpack_from("<I", out, 4)[0]
    for i in range(struct.unpack_from("<H", out, ifd)[0]):
        tag, kind, count, value = struct.unpack_from("<HHII", out, ifd + 2 + 12 * i)
        if tag != 273:  # StripOffsets
            continue
        at = [ifd + 2 + 12 * i + 8] if count == 1 else [value + 4 * k for k in range(count)]
        for a in at[len(at) // 2:]:
            struct.pack_into("<I", out, a, struct.unpack_from("<I", out, a)[0] + len(out))
    return bytes(out)


def seed(folder, name, extension, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(bytes([EXTENSIONS.index(extension)]) + data)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        files = {}
        for name, ext, channels, options in VARIANTS:
            out = os.path.join(tmp, name + ext)
            oiiotool("--pattern", "fill:topleft=0,0.2,0.4,1:topright=1,0.5,0,0.5:bottomleft=0,1,0,0:bottomright=1,1,1,1",
                     "7x5", str(channels), *options, "-o", out)
            with open(out, "rb") as f:
                files[name] = f.read()
            if ext == ".jpg":
                files[name] = without_app13(files[name])
            seed(folder, name, ext, files[name])
        # Two frames in one file: an animated GIF and a two-image TIFF.
        for name, ext in (("gif-animated", ".gif"), ("tiff-two-images", ".tif")):
            out = os.path.join(tmp, name + ext)
            oiiotool("--pattern", "checker:width=2:height=2", "7x5", "3", "--pattern", "constant:color=0.2,0.4,0.6",
                     "7x5", "3", "--siappend", "-d", "uint8", "-o", out)
            with open(out, "rb") as f:
                seed(folder, name, ext, f.read())

        # OpenEXR's MIP-mapped tiles, and a file of two parts.
        for name, args in (("exr-mip-tiled", ["--tile", "4", "4", "-otex"]),
                           ("exr-two-parts", ["--pattern", "constant:color=0.2,0.4,0.6", "7x5", "4", "--siappend",
                                              "-o"])):
            out = os.path.join(tmp, name + ".exr")
            oiiotool("--pattern", "checker:width=2:height=2", "7x5", "3", "-d", "half", *args, out)
            with open(out, "rb") as f:
                seed(folder, name, ".exr", f.read())

        # The damaged files of the tests.
        dpx10, dpx8 = files["dpx-10"], files["dpx-8"]
        seed(folder, "finding-dpx10-truncated", ".dpx", dpx10[: len(dpx10) * 9 // 10])
        big = dpx8[:32] + struct.pack("<I" if dpx8[:4] == b"XPDS" else ">I", 0xFFFFFFF0) + dpx8[36:]
        seed(folder, "finding-dpx-user-data", ".dpx", big)
        png = bytearray(files["png-grey16"])
        png[16:24] = struct.pack(">II", 32767, 16000)
        import zlib
        png[29:33] = struct.pack(">I", zlib.crc32(bytes(png[12:29])) & 0xFFFFFFFF)
        seed(folder, "finding-png-declaring-32767x16000", ".png", bytes(png))
        seed(folder, "finding-tiff-strips-past-the-end", ".tif", strips_past_the_end(files["tiff-rgba16-lzw"]))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "seeds"))
