#!/usr/bin/env python3
"""Writes the hand-made seeds of the effect fuzz target into seeds/, one file per case.

Each seed is one path a host can drive the effect down (the layout is described at the
top of EffectFuzzer.cpp). The fuzzer's own finds are merged beside them with
`-merge=1`; findings are kept under the name finding-*.
"""
import os
import struct
import sys

OPS = ["AddParam", "Progress", "OpenStringTable", "GetString", "CloseStringTable", "SamplePixel8",
       "SamplePixel16", "GetCallbackAddress", "SampleCallback8", "SampleCallback16", "CopyImage", "NewHandle",
       "LockHandle", "DisposeHandle", "Sine", "Cosine", "SquareRoot", "FormatText", "CopyText", "SuiteAcquire",
       "SuiteRelease", "AngleValue", "RegisterEffect"]
SUITES = {"normal": 0, "none": 1, "empty": 2}


def fixed(v):
    return int(round(v * 65536))


def session(suites="normal", no_callbacks=False, faults=(), stop=None, texts=(), replay=True):
    """faults: (op, call, code, every); stop: (progress call, code); texts: (index, bytes).
    replay: run again on the plain host (only without faults)."""
    flags = SUITES[suites] | (4 if no_callbacks else 0) | (len(faults) << 3) | (0x20 if stop else 0)
    flags |= 0x40 if replay and not faults else 0
    out = struct.pack("<B", flags)
    for op, call, code, every in faults:
        out += struct.pack("<BHiB", OPS.index(op), call, code, 1 if every else 0)
    if stop:
        out += struct.pack("<Hi", *stop)
    out += struct.pack("<B", len(texts))
    for index, text in texts:
        out += struct.pack("<BH", index, len(text)) + text
    return out


def render(wave=1, height=10.0, width=40.0, direction=90.0, speed=1.0, pinning=1, phase=0.0, aa=1,
           quality=0, time=0, scale=30, dsx=(1, 1), dsy=(1, 1), aspect=(1, 1), out16=False, in16=False,
           out_pad=3, in_pad=3, size=(16, 8), layer=(16, 8), fill=0, words=None):
    if words is None:
        words = [wave, fixed(height), fixed(width), fixed(direction), fixed(speed), pinning, fixed(phase), aa]
    out = struct.pack("<B", 0) + struct.pack("<8i", *words)
    out += struct.pack("<iiI", quality, time, scale)
    for n, d in (dsx, dsy, aspect):
        out += struct.pack("<iI", n, d)
    layout = (1 if out16 else 0) | (2 if in16 else 0) | (out_pad << 2) | (in_pad << 5)
    w, h = size
    out += struct.pack("<BHHBBB", layout, w & 0xFFFF, h & 0xFFFF, layer[0], layer[1], fill)
    return out


def extreme(i):
    """An index into the fuzz target's table of sizes that no memory backs."""
    return 0x8000 | i


ABOUT = 6


def other(selector):
    return struct.pack("<Bi", 7, selector)


def seeds():
    s = {}
    s["low-8-sine"] = session() + render()
    s["low-16-pinned-all-edges"] = session() + render(out16=True, in16=True, pinning=2, size=(64, 48), layer=(64, 48))
    s["low-16-from-8-layer"] = session() + render(out16=True, size=(20, 10))
    for aa in (1, 2, 3):
        s[f"high-8-aa{aa}"] = session() + render(quality=1, aa=aa, size=(10, 3), layer=(10, 3))
        s[f"high-16-aa{aa}-center"] = session() + render(quality=1, aa=aa, out16=True, pinning=3, size=(64, 48))
    for wave in range(1, 10):
        s[f"wave-{wave}"] = session() + render(wave=wave, quality=wave % 2, direction=45.0, phase=30.0, time=15)
    for pin in range(1, 12):
        s[f"pin-{pin}"] = session() + render(pinning=pin, quality=pin % 2, size=(24, 24), layer=(24, 24), fill=pin)
    s["wave-height-zero"] = session() + render(height=0.0, quality=1) + render(height=0.0, quality=0, out16=True)
    s["no-suite-provider"] = session(suites="none") + render(quality=1)
    s["suite-stores-nothing"] = session(suites="empty") + render()
    s["no-sampling-callbacks"] = session(no_callbacks=True) + render(quality=1)
    s["proxy-and-aspect"] = session() + render(dsx=(1, 2), dsy=(1, 2), aspect=(10, 11), quality=1)
    s["ratios-zero"] = session() + render(dsx=(0, 0), dsy=(0, 1), aspect=(1, 0), scale=0, time=-7)
    s["ratios-huge"] = session() + render(dsx=(2**31 - 1, 1), dsy=(-2**31, 2**32 - 1), aspect=(2**31 - 1, 1),
                                          time=2**31 - 1, scale=1, speed=-100.0, quality=1)
    s["extreme-words"] = session() + render(words=[0, -2**31, 0, 2**31 - 1, -2**31, 0, 2**31 - 1, 0], quality=1)
    s["antialiasing-refused"] = session() + render(quality=1, aa=0) + render(quality=1, aa=4)
    s["empty-outputs"] = (session() + render(size=(0, 3)) + render(size=(0, 3), quality=1)
                          + render(size=(10, 0), quality=1) + render(size=(0, 0)))
    s["extreme-sizes"] = (session() + render(size=(extreme(9), 0), quality=1) + render(size=(extreme(4), 0), quality=1)
                          + render(size=(extreme(3), 5), quality=1) + render(size=(3, extreme(9)), quality=1))
    s["no-padding"] = session() + render(out_pad=0, in_pad=0, quality=1, size=(7, 5), layer=(5, 3))
    s["about-and-other-selectors"] = session() + bytes([ABOUT]) + other(2) + other(-1) + render()
    s["progress-stops"] = session(stop=(6, 1701)) + render(size=(10, 10)) + render(quality=1, size=(10, 3))
    for op, call, code in [("NewHandle", 1, 0), ("NewHandle", 2, 0), ("OpenStringTable", 1, -33),
                           ("AddParam", 3, 77), ("RegisterEffect", 1, 42), ("CopyImage", 2, -77),
                           ("AngleValue", 1, -1701), ("SuiteAcquire", 1, 5), ("SuiteRelease", 1, 6),
                           ("DisposeHandle", 1, 7), ("DisposeHandle", 2, 7), ("CloseStringTable", 1, 8),
                           ("GetString", 13, 0), ("CopyText", 1, 9), ("FormatText", 1, 10),
                           ("GetCallbackAddress", 1, 11), ("LockHandle", 2, 0), ("Progress", 2, 12),
                           ("SampleCallback8", 5, 13), ("SamplePixel16", 5, 14)]:
        s[f"fault-{op}-{call}"] = session(faults=[(op, call, code, False)]) + render(quality=1) + render(out16=True)
    s["fault-every-sample"] = session(faults=[("SampleCallback16", 1, -5, True), ("SamplePixel8", 1, -5, True)]) + \
        render(quality=1, out16=True) + render()
    long_utf8 = ("Zu wenig Speicher für Quivara – " * 10).encode()[:300] + "ü".encode() * 3
    # The about text formats past MessageText and is cut inside a two-byte character.
    about = b"%s%n%ld%ld%ld%d%%" + "é".encode() * 150
    s["localized-texts"] = session(texts=[(0, about), (12, long_utf8),
                                          (1, b"A name far too long for the parameter's field")]) + \
        bytes([ABOUT]) + render(quality=1, size=(0, 2))
    return s


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    print(f"{len(seeds())} seeds written to {folder}", file=sys.stderr)


if __name__ == "__main__":
    main()
