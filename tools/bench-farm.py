#!/usr/bin/env python3
"""The numbers a render farm's plan rests on, measured on this machine, and the
scaling model built on them.

    tools/bench-farm.py [TOOL] [WORK]      (default build/bin/quivara, out/bench-farm)

Measures, with hyperfine, whole processes of `quivara render` on plates with film
grain (16-bit half OpenEXR, RGBA, zip-compressed like a scanned plate, made from
the test card with oiiotool's noise):

- a task's start-up: the quickest of ten runs that render one 16x16 frame;
- the CPU time of a frame at 1920x1080 and 3840x2160 (plate read, render, output
  written), from runs of two frames per core on every core, and so a node's rate;
- what a resumed task pays per frame it finds made (a header read);
- the bytes each frame moves (plate read, render written) and this disk's write
  bandwidth (dd with fdatasync);

then prints the model: wall time of a shot of F frames on N such nodes in tasks of
C frames, and where adding nodes stops helping. Not part of make test. Needs
hyperfine and oiiotool (apt-get install hyperfine openimageio-tools).
"""

from __future__ import annotations

import argparse
import json
import math
import os
import shutil
import subprocess
import sys
from pathlib import Path


def run(argv: list[str], **kw) -> subprocess.CompletedProcess:
    return subprocess.run(argv, check=True, **kw)


def hyperfine(name: str, command: str, runs: int, work: Path, prepare: str | None = None) -> dict:
    """hyperfine's result for `command`: wall times ("mean", "min") and CPU times
    ("user", "system"), in seconds."""
    out = work / f"{name}.json"
    argv = ["hyperfine", "--style", "none", "--warmup", "1", "--runs", str(runs), "--export-json", str(out)]
    if prepare:
        argv += ["--prepare", prepare]
    run(argv + [command], stdout=subprocess.DEVNULL)
    return json.loads(out.read_text())["results"][0]


def cpu(result: dict) -> float:
    return result["user"] + result["system"]


def plate(tool: str, size: str, pattern: Path, frames: int) -> None:
    """Frames of the test card with film grain, as a scanner leaves it: the grain makes
    the files as hard to compress as photographed ones."""
    if (pattern.parent / pattern.name.replace("####", f"{frames - 1:04d}")).exists():
        return
    clean = pattern.parent / "clean.exr"
    run([tool, "render", "--quiet", "--size", size, "--depth", "16", "--wave-height", "0", str(clean)])
    for n in range(frames):
        out = pattern.parent / pattern.name.replace("####", f"{n:04d}")
        run(["oiiotool", str(clean), "--noise:type=gaussian:stddev=0.02:seed=" + str(n), "-d", "half",
             "--compression", "zip", "-o", str(out)])
    clean.unlink()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("tool", nargs="?", default="build/bin/quivara", help="the quivara to measure")
    parser.add_argument("work", nargs="?", default="out/bench-farm", help="where the plates and results go")
    args = parser.parse_args()
    tool = os.path.realpath(args.tool)
    if not os.access(tool, os.X_OK):
        sys.exit(f"bench-farm.py: {args.tool}: not an executable quivara (build it with make demo)")
    work = Path(args.work).resolve()
    for t in ("hyperfine", "oiiotool"):
        if not shutil.which(t):
            sys.exit(f"bench-farm.py: {t} is missing (apt-get install hyperfine openimageio-tools)")
    work.mkdir(parents=True, exist_ok=True)
    cores = os.cpu_count() or 1
    frames = 2 * cores  # every core busy twice over
    m: dict[str, float] = {}

    # A shared machine's other work slows wall times, not the CPU time a frame takes: the
    # frame costs are CPU seconds, and a node's rate is its cores over them (frames are
    # independent renders). The wall rate measured here is printed beside it.
    startup = hyperfine("startup", f"'{tool}' render --quiet --size 16x16 --frames 0-0 {work}/s/t.####.exr",
                        10, work, prepare=f"mkdir -p {work}/s")
    m["startup"] = startup["min"]
    for label, size in (("1080p", "1920x1080"), ("4k", "3840x2160")):
        plates = work / f"plate-{label}"
        outs = work / f"out-{label}"
        plates.mkdir(exist_ok=True)
        outs.mkdir(exist_ok=True)
        plate(tool, size, plates / "p.####.exr", frames)
        base = f"'{tool}' render --quiet {plates}/p.####.exr {outs}/o.####.exr"
        every = hyperfine(f"{label}-all-cores", f"{base} --frames 0-{frames - 1}", 3, work)
        m[f"{label}_frame_cpu"] = (cpu(every) - cpu(startup)) / frames
        m[f"{label}_node_frames_per_s"] = cores / m[f"{label}_frame_cpu"]
        m[f"{label}_wall_frames_per_s"] = frames / (every["min"] - m["startup"])
        single = hyperfine(f"{label}-one-frame", f"{base} --frames 0-0", 5, work)
        m[f"{label}_one_frame_wall"] = single["min"] - m["startup"]
        resume = hyperfine(f"{label}-resume", f"{base} --frames 0-{frames - 1} --resume", 5, work)
        m[f"{label}_resume_check"] = max(0.0, (resume["min"] - m["startup"]) / frames)
        m[f"{label}_bytes"] = (sum(f.stat().st_size for f in plates.glob("p.*.exr")) +
                               sum(f.stat().st_size for f in outs.glob("o.*.exr"))) / frames
    dd = subprocess.run(["dd", "if=/dev/zero", f"of={work}/dd.bin", "bs=16M", "count=64", "conv=fdatasync"],
                        capture_output=True, text=True, check=True)
    (work / "dd.bin").unlink()
    m["disk_bytes_per_s"] = 1024 ** 3 / float(dd.stderr.strip().splitlines()[-1].split(",")[2].split()[0])
    (work / "measured.json").write_text(json.dumps(m, indent=1))

    load = os.getloadavg()[0]
    print(f"Measured on {cores} cores (load average {load:.1f} at the end):")
    print(f"  a task's start-up: {m['startup']:.2f} s")
    for label, name in (("1080p", "1920x1080"), ("4k", "3840x2160")):
        print(f"  {name}: {m[f'{label}_frame_cpu']:.2f} CPU s a frame (read, render, write), so "
              f"{m[f'{label}_node_frames_per_s']:.1f} frames/s a node (measured here, sharing the machine: "
              f"{m[f'{label}_wall_frames_per_s']:.1f}); {m[f'{label}_bytes'] / 1e6:.0f} MB read and written a frame; "
              f"{1000 * m[f'{label}_resume_check']:.0f} ms a frame a resumed task finds made; one frame alone "
              f"on the node {m[f'{label}_one_frame_wall']:.2f} s")
    print(f"  this disk writes {m['disk_bytes_per_s'] / 1e6:.0f} MB/s")
    model(m, cores)
    return 0


def model(m: dict[str, float], cores: int) -> None:
    """Wall time of F frames on N nodes like this one, in tasks of C frames that use the
    whole node (--jobs 0), with the storage's bandwidth B shared by all of them:

        task      = s + max(C / r, t1)           (s start-up, r the node's frames/s,
                                                  t1 one frame alone on the node)
        compute   = ceil(F / (C N)) * task       (rounds of one task per node)
        storage   = F b / B                      (b bytes per frame, read and written)
        wall      = max(compute, storage)

    Adding nodes stops helping at N = B / (r b), where the storage is saturated, or
    at N = F / C, past which nodes have no task."""
    F = 2400  # 100 s of a shot at 24 frames per second
    s = m["startup"]
    B = m["disk_bytes_per_s"]
    for label, name in (("4k", "3840x2160"), ("1080p", "1920x1080")):
        r, b, t1 = m[f"{label}_node_frames_per_s"], m[f"{label}_bytes"], m[f"{label}_one_frame_wall"]
        print(f"\n{F} frames of {name}, wall time in minutes (storage {B / 1e6:.0f} MB/s; saturated from "
              f"N = {B / (r * b):.1f} nodes):")
        chunks = (1, 10, 100)
        print("  nodes " + "".join(f"  C={c:<5}" for c in chunks) + "  storage floor")
        for n in (1, 2, 4, 8, 16, 32, 64):
            cells = []
            for c in chunks:
                compute = math.ceil(F / (c * n)) * (s + max(c / r, t1))
                cells.append(max(compute, F * b / B) / 60)
            print(f"  {n:5d} " + "".join(f"  {x:7.1f}" for x in cells) + f"  {F * b / B / 60:7.1f}")


if __name__ == "__main__":
    sys.exit(main())
