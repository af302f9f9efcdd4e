#!/usr/bin/env python3
"""Compare `quivara trace` with the reference model, call by call.

    check_trace.py --tool build/bin/quivara [--module PATH] [--cases N] [--seed S]
                   [--out-of-range]

Runs a table of hand-picked cases and N random ones; for each, the tool's
JSON Lines must equal the model's list exactly: same ops in the same order,
same keys, same integers, doubles equal bit for bit (and of the same sign
at zero).  The first mismatch of each failing case is printed with the
case's command line.  Exit status 0 when every case agrees, 1 otherwise.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import math
import os
import random
import shlex
import subprocess
import sys
from dataclasses import dataclass, field
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import trace_model  # noqa: E402

# Keys whose values are doubles; JSON may write an integral double without
# a fraction, so these accept an int of the same value.
DOUBLE_KEYS = {"arg"}

# Option order on the command line; also the keys a case may carry.
OPTION_ORDER = ["size", "depth", "quality", "wave_type", "wave_height",
                "wave_width", "direction", "wave_speed", "pinning", "phase",
                "antialiasing", "time", "time_scale", "downsample_x",
                "downsample_y", "pixel_aspect", "cancel_at"]


@dataclass
class Case:
    name: str
    opts: dict
    # The tool may refuse these options (for example a 0-pixel frame); a
    # refusal is then reported as skipped rather than failed.
    may_refuse: bool = False
    unchecked: bool = field(default=False, init=False)

    def __post_init__(self):
        self.unchecked = bool(self.opts.pop("unchecked", False)) or needs_unchecked(self.opts)


def needs_unchecked(opts: dict) -> bool:
    """True when a value lies outside the ranges the tool checks by default."""
    def outside(key, lo, hi):
        return key in opts and not (lo <= Fraction(str(opts[key])) <= hi)

    if outside("wave_height", -32000, 32000) or outside("wave_width", 1, 32000) \
            or outside("wave_speed", -100, 100):
        return True
    for key in ("downsample_x", "downsample_y", "pixel_aspect"):
        if key in opts:
            num, den = (int(v) for v in str(opts[key]).split("/"))
            if num < 1 or den < 1:
                return True
    return False


def command(tool: str, module: str | None, case: Case) -> list[str]:
    argv = [tool, "trace"]
    if module:
        argv.append(f"--module={module}")
    for key in OPTION_ORDER:
        if key in case.opts and case.opts[key] is not None:
            # --name=value keeps negative values from reading as options
            argv.append(f"--{key.replace('_', '-')}={case.opts[key]}")
    if case.unchecked:
        argv.append("--unchecked")
    return argv


# ---------------------------------------------------------------------------
# Comparison


def same_value(key: str, want, got) -> bool:
    if isinstance(want, list):
        return (type(got) is list and len(got) == len(want)
                and all(same_value(key, w, g) for w, g in zip(want, got)))
    if want is None or isinstance(want, str):
        return type(got) is type(want) and got == want
    if isinstance(want, float) or key in DOUBLE_KEYS:
        if isinstance(got, bool) or not isinstance(got, (int, float)):
            return False
        if math.isnan(want):
            return isinstance(got, float) and math.isnan(got)
        if float(got) != want:
            return False
        # a printed -0.0 must match a computed -0.0
        return not isinstance(got, float) or math.copysign(1, got) == math.copysign(1, want)
    return type(got) is int and got == want


def first_mismatch(expected: list[dict], lines: list[str]):
    """(index, expected, actual, reason) of the first difference, or None."""
    for i, want in enumerate(expected):
        if i >= len(lines):
            return i, want, None, "the tool's output ends here"
        try:
            got = json.loads(lines[i])
        except json.JSONDecodeError as e:
            return i, want, lines[i], f"not JSON ({e})"
        if not isinstance(got, dict):
            return i, want, got, "not a JSON object"
        if list(got)[:1] != list(want)[:1]:
            return i, want, got, f"first key should be {list(want)[0]!r}"
        if "op" in want and got.get("op") != want["op"]:
            return i, want, got, "another operation"
        if set(got) != set(want):
            extra = sorted(set(got) - set(want))
            missing = sorted(set(want) - set(got))
            return i, want, got, f"keys differ (extra {extra}, missing {missing})"
        for key, value in want.items():
            if not same_value(key, value, got[key]):
                return i, want, got, f"value of {key!r} differs"
    if len(lines) > len(expected):
        return len(expected), None, lines[len(expected)], "the tool prints more lines"
    return None


def render(value) -> str:
    if isinstance(value, dict):
        # repr keeps every double's digits, which json.dumps also does, but
        # shows NaN and infinities unquoted
        return "{" + ", ".join(f"{k!r}: {v!r}" for k, v in value.items()) + "}"
    return repr(value)


# ---------------------------------------------------------------------------
# Cases


def handpicked() -> list[Case]:
    cases: list[Case] = []

    def add(name, may_refuse=False, **opts):
        cases.append(Case(name, opts, may_refuse))

    # Worked frames of the sine wave, height 10, width 40, direction 90.
    add("defaults")
    add("direct-row", size="20x1", quality="low")
    add("direct-all-edges-64x48", size="64x48", quality="low", pinning="all-edges")
    add("direct-center-64x48", size="64x48", quality="low", pinning="center")
    add("direct-half-resolution", size="9x7", quality="low",
        downsample_x="1/2", downsample_y="1/2")
    add("direct-aspect-10/11", size="9x3", quality="low", pixel_aspect="10/11")
    add("direct-direction-0", size="6x8", quality="low", direction="0")
    add("direct-direction-45-time-phase", size="7x7", quality="low",
        direction="45", time=15, time_scale=30, phase="30")
    add("super-s2", size="3x2", antialiasing=1)
    add("super-s3", size="3x2", antialiasing="medium")
    add("super-s4", size="3x2", antialiasing="high")
    add("super-direction-0", size="3x3", direction="0")
    add("super-all-edges-64x48", size="64x48", pinning=2)
    add("super-center-64x48", size="64x48", pinning=3)
    add("super-10x3-rows", size="10x3")
    add("super-cancel-mid-strip", size="10x3", cancel_at=3)
    add("super-cancel-first", size="4x2", antialiasing=3, cancel_at=1)
    add("super-cancel-on-copy-row", size="4x3", antialiasing=2, cancel_at=6)
    add("direct-cancel-row-6", size="4x9", quality="low", cancel_at=6)
    add("direct-cancel-last", size="3x4", quality="low", cancel_at=4)
    add("super-16bit", size="5x3", depth=16, antialiasing=2, pinning=11, wave_type="circle")
    add("direct-16bit", size="5x3", depth=16, quality="low", pinning=2, wave_type="noise")
    add("super-strip-200", size="200x1", antialiasing=1, wave_type="square")
    add("super-strip-100-16bit", size="100x1", antialiasing=3, depth=16, wave_type="square")

    # Wave Height 0 copies; a height that rounds to 0 copies too.
    add("height-0-high", wave_height="0")
    add("height-0-low", quality="low", wave_height="0", depth=16)
    add("height-rounds-to-0", wave_height="0.000007")
    add("height-one-unit", size="5x2", quality="low", wave_height="0.00001")
    add("height-minus-half-unit", size="4x2", quality="low", wave_height="-0.00000762939453125")

    # Every shape and every pinning on one mid-sized frame each.
    for shape in range(1, 10):
        add(f"shape-{shape}-40x30", size="40x30", quality="low", wave_type=shape,
            direction="33.3", pinning=2, wave_height="7.5")
    for name in trace_model.WAVE_TYPES:
        add(f"shape-{name}-super", size="6x4", wave_type=name, antialiasing=2,
            direction="135", phase="12.5")
    for pin in range(1, 12):
        add(f"pin-{pin}-direct", size="13x11", quality="low", pinning=pin,
            direction="60", wave_type=3)
        add(f"pin-{pin}-super", size="7x5", pinning=pin, antialiasing=1 + pin % 3,
            direction="-20", wave_type=6, depth=8 << (pin % 2))
    for name in trace_model.PINNINGS:
        add(f"pin-name-{name}", size="9x9", quality="low", pinning=name, wave_type=4)
    add("super-40x30-s4-center", size="40x30", antialiasing=3, pinning=3, wave_type=9)

    # Directions, including ones whose cosine or sine is a tiny non-zero.
    for d in ("0", "45", "90", "135", "180", "270", "-90", "-33.3", "33.3",
              "360", "720.5", "-1000.25", "0.0001"):
        add(f"direction-{d}", size="6x5", quality="low", direction=d, wave_type=1)
        add(f"direction-{d}-super", size="4x3", direction=d, antialiasing=2, wave_type=5)

    # Time, speed and phase feed the start phase.
    for t, ts, sp, ph in ((15, 30, "1", "30"), (-7, 24, "2.5", "0"), (1, 1, "-1", "-45.5"),
                          (1000, 25, "0", "255.9"), (29, 30, "100", "1000"),
                          (123456, 1000, "-100", "-3000.125"), (3, 7, "0.1", "0.5"),
                          (1, 4294967295, "1", "0"), (-2147483648, 1, "1", "0")):
        add(f"time-{t}/{ts}-speed-{sp}-phase-{ph}", size="7x4", quality="low",
            time=t, time_scale=ts, wave_speed=sp, phase=ph, wave_type=8)
    add("speed-outside-range", size="5x3", quality="low", time=3, wave_speed="5000")
    # 3/0 seconds is an infinite phase and 0/0 a NaN one: both index entry 0.
    add("time-scale-0", may_refuse=True, unchecked=True, size="5x3", quality="low",
        time=3, time_scale=0)
    add("time-0-scale-0", may_refuse=True, unchecked=True, size="5x3", time=0,
        time_scale=0)

    # Downsampling and pixel aspect.
    for ratio_x, ratio_y, aspect in (("1/2", "1/2", "1/1"), ("2/3", "2/3", "10/11"),
                                     ("1/4", "1/3", "2/1"), ("3/8", "1/1", "4/3"),
                                     ("1/1", "1/4", "9/10"), ("5/7", "7/5", "1/2")):
        add(f"ratios-{ratio_x}-{ratio_y}-{aspect}", size="8x5", quality="low",
            downsample_x=ratio_x, downsample_y=ratio_y, pixel_aspect=aspect,
            direction="30", wave_type=1)
        add(f"ratios-{ratio_x}-{ratio_y}-{aspect}-super", size="5x3", antialiasing=2,
            downsample_x=ratio_x, downsample_y=ratio_y, pixel_aspect=aspect,
            direction="120", wave_type=7)
    add("numerator-0", may_refuse=True, size="4x3", quality="low", downsample_x="0/1",
        direction="30")
    add("denominator-0", may_refuse=True, size="4x3", quality="low", downsample_y="1/0",
        pixel_aspect="3/0", direction="30")
    add("numerator-negative", may_refuse=True, size="4x3", downsample_x="-1/2",
        downsample_y="-3/4", direction="30")

    # Heights and widths, and the wrap-around they can provoke.
    for h in ("-10", "0.3", "-2.71828", "1000", "32000", "-32000", "12345.678"):
        add(f"height-{h}", size="6x4", quality="low", wave_height=h, direction="70",
            wave_type=2)
    for wd in ("1", "0.5", "7.25", "32000", "32767.5", "3"):
        add(f"width-{wd}", size="9x4", quality="low", wave_width=wd, direction="10")
    add("width-0", may_refuse=True, size="4x3", quality="low", wave_width="0")
    add("column-phase-wraps", size="40x30", quality="low", wave_width="1",
        downsample_x="1/8", pixel_aspect="3/1", direction="80", wave_type=4)
    add("column-step-overflows", size="6x3", quality="low", wave_width="1",
        downsample_x="1/300", direction="90", wave_type=4)
    add("row-phase-wraps", size="3x30", antialiasing=1, wave_width="1",
        downsample_y="1/64", direction="0", wave_type=4)
    add("position-wraps", size="40x2", quality="low", wave_height="32767",
        direction="180", wave_type=2)
    add("position-wraps-super", size="10x2", antialiasing=1, wave_height="-32767.9",
        direction="0", wave_type=2)
    add("direction-subtraction-wraps", size="5x4", quality="low", direction="-32767.5")
    add("direction-large", size="5x4", antialiasing=2, direction="32767.99", phase="-32767.99")
    add("displacement-overflows", size="5x2", quality="low", wave_height="20000",
        downsample_x="2/1", direction="180", wave_type=2)

    # Tiny and empty frames.
    for size in ("1x1", "3x2", "2x3", "1x5", "5x1", "3x3", "4x4", "3x7"):
        add(f"size-{size}-direct", size=size, quality="low", pinning=2, wave_type=9)
        add(f"size-{size}-center", size=size, antialiasing=1, pinning=3, wave_type=6)
    # Empty frames need --unchecked; the renderers still have defined paths.
    add("empty-width-direct", may_refuse=True, unchecked=True, size="0x3", quality="low")
    add("empty-height-direct", may_refuse=True, unchecked=True, size="5x0", quality="low")
    add("empty-height-super", may_refuse=True, unchecked=True, size="4x0", wave_type=8)
    add("empty-width-super", may_refuse=True, unchecked=True, size="0x4", depth=16,
        wave_type=8)
    add("empty-both-super", may_refuse=True, unchecked=True, size="0x0")
    add("empty-width-cancel", may_refuse=True, unchecked=True, size="0x5", quality="low",
        cancel_at=2)

    # Pinning items no rule names pin nothing.
    for pin in (0, 12, -3):
        add(f"pin-unknown-{pin}", may_refuse=True, unchecked=True, size="9x7",
            pinning=pin, antialiasing=1, wave_type=3)
    return cases


def out_of_range() -> list[Case]:
    """Antialiasing items the host's pop-up never delivers, taken literally:
    the factor is still the item number plus one (0 gives 1, 4 gives 5)."""
    return [Case(f"antialiasing-{aa}-{quality}",
                 {"size": "3x2", "antialiasing": aa, "quality": quality,
                  "wave_type": 2, "unchecked": True})
            for aa in (0, 4, 7) for quality in ("high", "low")]


def random_decimal(rng: random.Random, lo: float, hi: float, places: int) -> str:
    text = f"{rng.uniform(lo, hi):.{places}f}"
    return text.rstrip("0").rstrip(".") if "." in text else text


def random_case(rng: random.Random, n: int) -> Case:
    high = rng.random() < 0.5
    s = rng.randint(1, 3)
    max_w, max_h = (6, 5) if high else (12, 9)
    opts = {
        "size": f"{rng.randint(1, max_w)}x{rng.randint(1, max_h)}",
        "depth": rng.choice((8, 16)),
        "quality": "high" if high else "low",
        "wave_type": rng.choice(list(range(1, 10)) + list(trace_model.WAVE_TYPES)),
        "wave_height": rng.choice(("10", "-10", "0.3", "-1.5", "32000", "-32000", "1000",
                                   random_decimal(rng, -200, 200, rng.randint(0, 5)),
                                   random_decimal(rng, -32000, 32000, 2))),
        "wave_width": rng.choice(("40", "1", "2.5", "32000",
                                  random_decimal(rng, 1, 300, rng.randint(0, 4)))),
        "direction": rng.choice(("0", "45", "90", "135", "180", "270", "-45", "33.3",
                                 "-123.456", random_decimal(rng, -720, 720, rng.randint(0, 4)))),
        "wave_speed": rng.choice(("1", "0", "-1", "2.5", "-0.75", "100", "-100",
                                  random_decimal(rng, -100, 100, rng.randint(0, 3)))),
        "pinning": rng.choice(list(range(1, 12)) + list(trace_model.PINNINGS)),
        "phase": rng.choice(("0", "30", "-45.5", "255.9", "1000",
                             random_decimal(rng, -2000, 2000, rng.randint(0, 4)))),
        "antialiasing": rng.choice((s, ("low", "medium", "high")[s - 1])),
        "time": rng.choice((0, 1, 15, -7, 299, rng.randint(-5000, 5000))),
        "time_scale": rng.choice((30, 24, 25, 1, 1000, 7, rng.randint(1, 100000))),
        "downsample_x": rng.choice(("1/1", "1/2", "2/3", "1/4", "1/3", "3/8")),
        "downsample_y": rng.choice(("1/1", "1/2", "2/3", "1/4", "1/3", "5/6")),
        "pixel_aspect": rng.choice(("1/1", "10/11", "2/1", "4/3", "9/10", "1/2", "40/33")),
    }
    if rng.random() < 0.15:
        # Values the tool passes only with --unchecked: overflowing steps and
        # displacements, infinite or NaN phases, zero or negative ratios.
        extreme = {
            "wave_height": random_decimal(rng, -32767.99, 32767.99, 2),
            "wave_width": rng.choice(("0", "0.01", "0.5", "32767",
                                      random_decimal(rng, 0.001, 1, 5))),
            "wave_speed": random_decimal(rng, -30000, 30000, 3),
            "time_scale": rng.choice((0, 1, 4294967295)),
            "downsample_x": rng.choice(("0/1", "1/0", "-1/2", "2/1", "1/300", "7/1")),
            "downsample_y": rng.choice(("0/1", "1/0", "-3/4", "2/1", "1/300", "1/4294967295")),
            "pixel_aspect": rng.choice(("0/1", "3/0", "-2/3", "1000/1", "1/1000")),
            "pinning": rng.choice((0, 12, -1)),
        }
        for key in rng.sample(sorted(extreme), rng.randint(1, 4)):
            opts[key] = extreme[key]
        opts["unchecked"] = True
    if rng.random() < 0.1:
        rows = int(opts["size"].split("x")[1]) * (s + 1 if high else 1)
        opts["cancel_at"] = rng.randint(1, rows)
    return Case(f"random-{n}", opts)


# ---------------------------------------------------------------------------


def run_case(tool: str, module: str | None, case: Case):
    """'ok', 'skipped' or 'failed', with the lines to print."""
    argv = command(tool, module, case)
    shown = shlex.join(argv)
    expected = trace_model.expected_trace({**case.opts, "unchecked": case.unchecked})
    try:
        proc = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        return "failed", [f"FAIL {case.name}: {shown}", f"  could not run: {e}"]
    lines = [line for line in proc.stdout.splitlines() if line.strip()]
    if proc.returncode < 0:
        return "failed", [f"FAIL {case.name}: {shown}",
                          f"  the tool crashed (signal {-proc.returncode}) after "
                          f"{len(lines)} lines: {proc.stderr.strip()}"]
    if not lines and proc.returncode != 0:
        status = "skipped" if case.may_refuse else "failed"
        word = "SKIP" if case.may_refuse else "FAIL"
        return status, [f"{word} {case.name}: {shown}",
                        f"  the tool refused (exit {proc.returncode}): {proc.stderr.strip()}"]
    miss = first_mismatch(expected, lines)
    if miss is None:
        return "ok", []
    index, want, got, reason = miss
    return "failed", [f"FAIL {case.name}: {shown}",
                      f"  call {index}: {reason}",
                      f"  expected {render(want)}",
                      f"  actual   {render(got)}"]


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="path of the quivara executable")
    ap.add_argument("--module", help="plug-in module passed through to the tool")
    ap.add_argument("--cases", type=int, default=300, help="random cases (default 300)")
    ap.add_argument("--seed", type=int, default=1, help="seed of the random cases (default 1)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                    help="cases run at the same time (default: all cores)")
    ap.add_argument("--out-of-range", action="store_true",
                    help="add Antialiasing items outside 1..3 (with --unchecked)")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    cases = handpicked() + [random_case(rng, n) for n in range(args.cases)]
    if args.out_of_range:
        cases += out_of_range()
    counts = {"ok": 0, "skipped": 0, "failed": 0}
    # Each case is its own process; the reports still come out in case order.
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for status, report in pool.map(lambda c: run_case(args.tool, args.module, c), cases):
            counts[status] += 1
            for line in report:
                print(line)
    print(f"check_trace: {len(cases)} cases, {counts['ok']} agree, "
          f"{counts['failed']} differ, {counts['skipped']} refused by the tool "
          f"(seed {args.seed})")
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
