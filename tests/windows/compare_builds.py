#!/usr/bin/env python3
"""The Windows build (under Wine) and the Linux build must agree byte for byte: the same
info --json, the same trace of every host call for a table of cases, and the same pixels
(render --checksum) for the same options."""
import argparse
import itertools
import os
import subprocess
import sys

TRACE_CASES = (
    # every shape, both qualities and depths
    [f"--size 6x4 --wave-type {w} --quality {q} --depth {d}"
     for w, (q, d) in zip(range(1, 10), itertools.cycle([("low", 8), ("high", 16), ("high", 8), ("low", 16)]))]
    # every pinning, on grids big enough for ramps
    + [f"--size 9x8 --pinning {p} --quality {q} --antialiasing {a}"
       for p, (q, a) in zip(range(1, 12), itertools.cycle([("low", 1), ("high", 1), ("high", 2), ("high", 3)]))]
    # directions, time, speed, phase, downsampling and pixel aspect
    + ["--size 7x5 --direction 0 --quality low",
       "--size 7x5 --direction 45 --time 15 --time-scale 30 --phase 30 --depth 16",
       "--size 7x5 --direction 33.3 --wave-speed -2.5 --time 7 --downsample-x 1/2 --downsample-y 2/3",
       "--size 7x5 --direction 270 --wave-height -12.5 --wave-width 3 --pixel-aspect 10/11 --quality low",
       "--size 5x5 --wave-type smooth-noise --pinning center --antialiasing high --wave-height 250",
       "--size 4x3 --cancel-at 3",
       "--size 4x3 --wave-height 0"]
)

RENDER_CASES = [
    "--size 64x48",
    "--size 64x48 --quality low --depth 16 --wave-type triangle --pinning all-edges",
    "--size 80x45 --wave-type smooth-noise --antialiasing high --direction 120 --time 12",
    "--size 50x50 --wave-type circle --pinning center --antialiasing medium --depth 16 --downsample 1/2",
]


def run(cmd, env):
    done = subprocess.run(cmd, capture_output=True, env=env, timeout=300)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace").strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--linux-tool", required=True)
    ap.add_argument("--linux-module", required=True)
    ap.add_argument("--windows-tool", required=True)
    ap.add_argument("--windows-module", required=True)
    ap.add_argument("--wine", default="/usr/lib/wine/wine64")
    args = ap.parse_args()
    env = dict(os.environ, WINEDEBUG="-all")
    linux = [args.linux_tool]
    windows = [args.wine, args.windows_tool]
    checks = [["info", "--json"]] + [["trace"] + c.split() for c in TRACE_CASES] + \
             [["render", "--checksum", "--quiet"] + c.split() for c in RENDER_CASES]
    failed = 0
    for check in checks:
        lr = run(linux + check + ["--module", args.linux_module], env)
        wr = run(windows + check + ["--module", args.windows_module], env)
        if wr[0] != 0 and not wr[1] and not wr[2]:
            # The tool never fails without saying why: a silent failure is Wine's own (seen
            # once on a new prefix, while it set up a helper of its own). Once more.
            print(f"retrying, after a silent exit {wr[0]} under Wine: quivara {' '.join(check)}", file=sys.stderr)
            wr = run(windows + check + ["--module", args.windows_module], env)
        if lr != wr:
            failed += 1
            print(f"differ: quivara {' '.join(check)}", file=sys.stderr)
            for name, r in (("linux", lr), ("windows", wr)):
                print(f"  {name}: exit {r[0]}, {len(r[1])} bytes of output, stderr: {r[2][:300]}", file=sys.stderr)
        elif lr[0] not in (0,):
            failed += 1
            print(f"failed on both: quivara {' '.join(check)}: exit {lr[0]}: {lr[2][:300]}", file=sys.stderr)
    print(f"compare_builds: {len(checks)} commands, {len(checks) - failed} identical on Windows and Linux")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
