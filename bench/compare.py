#!/usr/bin/env python3
"""Whole-process times of quivara render beside ImageMagick's -wave and GEGL's ripple.

It also times the everyday stills (640x480 and 1920x1080 PNG, JPEG, 16-bit TIFF and
half-float OpenEXR, and a 64x64 PNG), where start-up counts as much as the render, and
quivara's low quality beside libvips' `vips mapim` through a precomputed map of the same
wave (1080p JPEG, 4K TIFF).

Every command runs on the same generated inputs, interleaved round by round (one run of
each command, then the next round), so that the machine's load falls on all of them
alike; the medians and their ratios are printed at the end. Not part of make test:

    bench/compare.py [--tool build/bin/quivara] [--work out/compare] [--rounds 3]

It installs what it needs from Debian (ImageMagick, GEGL, OpenImageIO's tools for the
OpenEXR input) when any is missing, and calls the effect-alone benchmark
(build/bin/quivara_bench, beside OpenCV) at the end unless --no-effect.

With --bridges it times the frei0r filter in its hosts instead, on a 60-frame 1920x1080
H.264 clip to H.264 (libx264, CRF 18, 4:2:0, as quivara writes it): ffmpeg's own
transcode, quivara render, ffmpeg -vf frei0r=quivara, and melt with one frame at a time
and four side by side, from the build's lib/frei0r-1 (--build), and from an earlier
build's beside them in the same rounds (--before):

    bench/compare.py --bridges [--build build] [--before ../old/build] [--rounds 5]

The wave is the same in all three tools: 10 pixels high, 80 long (quivara's defaults:
Wave Height 10, Wave Width 40, a period spanning twice the width). ImageMagick is
Debian's own binary (/usr/bin/convert), never a wrapper found first on PATH.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

# ImageMagick's OpenEXR coder comes with its "extra" library.
PACKAGES = ["imagemagick", "libmagickcore-6.q16-6-extra", "gegl", "openimageio-tools", "libvips-tools"]
WIDTH, HEIGHT = 3840, 2160  # --size changes them, for a quick try of the script


def install():
    def installed(p):
        got = subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True)
        return "install ok installed" in got.stdout

    missing = [p for p in PACKAGES if not installed(p)]
    if not missing:
        return
    print("installing:", " ".join(missing), flush=True)
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    lock = ["flock", "/tmp/quivara-apt.lock"]
    subprocess.run(sudo + lock + ["apt-get", "install", "-y", "-q", "--no-install-recommends"] + missing,
                   check=True, env=env)


def run(cmd, cwd):
    """Wall seconds, peak resident megabytes and processor seconds of one run, or None if
    it failed."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, shell=isinstance(cmd, str), stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace").strip()
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        print(f"  failed: {cmd if isinstance(cmd, str) else ' '.join(cmd)}: {err.splitlines()[-1] if err else status}")
        return None
    return wall, usage.ru_maxrss / 1024, usage.ru_utime + usage.ru_stime


def interleave(commands, rounds, cwd):
    """Runs every command once per round, in turn; returns name -> (median s, peak MB)."""
    times = {name: [] for name in commands}
    cpu = {name: [] for name in commands}
    peaks = {name: 0.0 for name in commands}
    for r in range(rounds):
        for name, cmd in commands.items():
            got = run(cmd, cwd)
            if got is None:
                times[name] = None
            elif times[name] is not None:
                times[name].append(got[0])
                cpu[name].append(got[2])
                peaks[name] = max(peaks[name], got[1])
    return {n: (statistics.median(t), peaks[n], statistics.median(cpu[n])) if t else None for n, t in times.items()}


def make_inputs(work, tool):
    """A photograph-like picture (smooth shapes and grain, so that PNG compresses as it
    does a photograph), as 8 and 16-bit TIFF (uncompressed), PNG and PPM, and half-float
    OpenEXR; and a 60-frame 1920x1080 PNG sequence of it moving."""
    src = work / "in"
    src.mkdir(parents=True, exist_ok=True)
    photo = src / "photo16.png"  # 16 bits of its own, not 8 bits widened
    if not photo.exists():
        subprocess.run(["/usr/bin/convert", "-seed", "7", "-size", f"{WIDTH // 4}x{HEIGHT // 4}", "plasma:fractal",
                        "-blur", "0x2", "-resize", f"{WIDTH}x{HEIGHT}!", "-attenuate", "0.2", "+noise", "Gaussian",
                        "-depth", "16", f"PNG48:{photo}"], check=True)
    made = {
        "photo8.png": ["/usr/bin/convert", str(photo), "-depth", "8", "PNG24:{}"],
        "photo8.tif": ["/usr/bin/convert", str(photo), "-depth", "8", "-compress", "none", "{}"],
        "photo16.tif": ["/usr/bin/convert", str(photo), "-depth", "16", "-compress", "none", "{}"],
        "photo8.ppm": ["/usr/bin/convert", str(photo), "-depth", "8", "{}"],
        "photo16.ppm": ["/usr/bin/convert", str(photo), "-depth", "16", "{}"],
        # ImageMagick writes OpenEXR uncompressed whatever it reads; quivara keeps the
        # input's compression. The uncompressed input is the like-for-like comparison.
        "photo.exr": ["/usr/bin/oiiotool", str(photo), "-d", "half", "--compression", "none", "-o", "{}"],
        "photo-zip.exr": ["/usr/bin/oiiotool", str(photo), "-d", "half", "--compression", "zip", "-o", "{}"],
    }
    for name, cmd in made.items():
        if not (src / name).exists():
            subprocess.run([a.replace("{}", str(src / name)) for a in cmd], check=True)
    seq = work / "seq"
    seq.mkdir(exist_ok=True)
    for i in range(60):
        frame = seq / f"f.{i:04d}.png"
        if not frame.exists():
            subprocess.run(["/usr/bin/convert", str(src / "photo8.png"), "-resize", "1920x1080", "-roll",
                            f"+{i * 10}+0", str(frame)], check=True)
    return src, seq


# The stills a user renders most: a photo from a phone or a web page, a frame of HD video,
# and an icon, in the formats they come in.
EVERYDAY = [("640x480", ["png", "jpg", "tif", "exr"]), ("1920x1080", ["png", "jpg", "tif", "exr"]),
            ("64x64", ["png"])]


def make_everyday(src):
    """The everyday stills, made from the photograph: 8-bit PNG and JPEG (quality 90),
    16-bit TIFF (uncompressed) and half-float OpenEXR (zip)."""
    made = []
    for size, exts in EVERYDAY:
        for ext in exts:
            path = src / f"everyday-{size}.{ext}"
            made.append(path)
            if path.exists():
                continue
            if ext == "exr":
                subprocess.run(["/usr/bin/oiiotool", str(src / "photo16.png"), "--resize", size, "-d", "half",
                                "--compression", "zip", "-o", str(path)], check=True)
                continue
            depth = {"tif": ["-depth", "16", "-compress", "none"], "jpg": ["-quality", "90"]}.get(ext, ["-depth", "8"])
            subprocess.run(["/usr/bin/convert", str(src / "photo16.png"), "-resize", f"{size}!"] + depth + [str(path)],
                           check=True)
    return made


def wave_map(work, width, height):
    """A map for vips mapim of the same wave as quivara's defaults at low quality: every
    pixel fetched from up to 10 pixels up or down, along a sine of period 80 across the
    rows; made once, by vips itself. The map costs vips nothing at render time, which
    quivara's wave does: the comparison is generous to vips."""
    path = work / f"map-{width}x{height}.v"
    if not path.exists():
        t = lambda n: str(work / f"map-{n}.v")  # noqa: E731
        steps = [["xyz", t("xyz"), str(width), str(height)],
                 ["extract_band", t("xyz"), t("x"), "0"], ["extract_band", t("xyz"), t("y"), "1"],
                 ["linear", t("x"), t("angle"), "4.5", "0"],  # degrees: 360 over 80 pixels
                 ["math", t("angle"), t("sine"), "sin"], ["linear", t("sine"), t("dy"), "10", "0"],
                 ["add", t("y"), t("dy"), t("fy")], ["cast", t("x"), t("fx"), "float"],
                 ["bandjoin", f"{t('fx')} {t('fy')}", str(path)]]
        for step in steps:
            subprocess.run(["vips"] + step, check=True, stdout=subprocess.DEVNULL)
        for n in ["xyz", "x", "y", "angle", "sine", "dy", "fy", "fx"]:
            Path(t(n)).unlink()
    return path


def everyday(args, tool, src, work, summary):
    out = work / "everyday-out"
    out.mkdir(exist_ok=True)
    print(f"== everyday stills, {args.rounds} rounds interleaved", flush=True)
    for path in make_everyday(src):
        ext = path.suffix
        o = lambda who: str(out / f"{path.stem}-{who}{ext}")  # noqa: E731
        commands = {
            "quivara high": [tool, "render", "--quiet", str(path), o("qh")],
            "quivara low": [tool, "render", "--quiet", "--quality", "low", str(path), o("ql")],
            "convert -wave": ["/usr/bin/convert", str(path), "-wave", "10x80", o("mw")],
            "convert copy": ["/usr/bin/convert", str(path), o("mc")],
        }
        stretch = (ext == ".jpg" and "1920x1080" in path.stem)
        if stretch and shutil.which("vips"):
            w, h = (int(v) for v in path.stem.split("-")[1].split("x"))
            commands["vips mapim"] = ["vips", "mapim", str(path), o("vm"), str(wave_map(work, w, h))]
        print(f"-- {path.name}", flush=True)
        got = interleave(commands, args.rounds, work)
        for n, v in got.items():
            print(f"  {n:15s} {fmt_time(v)}")
        wave = got["convert -wave"]
        line = (f"{path.name:24s} high {ratio(wave, got['quivara high'])}  low {ratio(wave, got['quivara low'])}  "
                f"high / convert copy {ratio(got['convert copy'], got['quivara high'])}")
        if "vips mapim" in got:
            line += f"  low / vips mapim {ratio(got['vips mapim'], got['quivara low'])}"
        summary.append(line)


def bridges(args, tool):
    """The frei0r filter in ffmpeg and melt beside quivara render of the same clip."""
    work = Path(args.work).resolve() / "bridges"
    work.mkdir(parents=True, exist_ok=True)
    clip = work / "clip.mp4"
    if not clip.exists():
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=2.4",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", str(clip)], check=True)
    x264 = ["-c:v", "libx264", "-crf", "18"]
    melt_out = ["vcodec=libx264", "crf=18", "pix_fmt=yuv420p", "an=1"]

    def hosts(build, label):
        env = ["env", f"FREI0R_PATH={Path(build).resolve() / 'lib' / 'frei0r-1'}"]
        melt = env + ["melt", "-quiet", str(clip), "-filter", "frei0r.quivara", "-consumer"]
        return {
            f"ffmpeg -vf frei0r{label}": env + ["ffmpeg", "-v", "error", "-y", "-i", str(clip), "-vf",
                                                "fps=source_fps,frei0r=quivara,format=yuv420p"] + x264 +
                                               [str(work / f"ffmpeg{label.strip()}.mp4")],
            f"melt real_time=-1{label}": melt + [f"avformat:{work / f'melt1{label.strip()}.mp4'}",
                                                 "real_time=-1"] + melt_out,
            f"melt real_time=-4{label}": melt + [f"avformat:{work / f'melt4{label.strip()}.mp4'}",
                                                 "real_time=-4"] + melt_out,
        }

    commands = {
        "ffmpeg transcode": ["ffmpeg", "-v", "error", "-y", "-i", str(clip), "-pix_fmt", "yuv420p"] + x264 +
                            [str(work / "transcode.mp4")],
        "quivara render": [tool, "render", "--quiet", str(clip), str(work / "quivara.mp4")],
    }
    commands.update(hosts(args.build, ""))
    if args.before:
        commands.update(hosts(args.before, " before"))
    if shutil.which("melt") is None:
        commands = {n: c for n, c in commands.items() if "melt" not in n}
    print(f"== the frei0r filter in its hosts: 60 frames of 1920x1080 H.264 to H.264, {args.rounds} rounds "
          f"interleaved, load {os.getloadavg()[0]:.1f}", flush=True)
    got = interleave(commands, args.rounds, work)
    for n, v in got.items():
        print(f"  {n:27s} {fmt_time(v)}")
    print("== ratios (each one's time / quivara render's; the goal is 1.3 at most for ffmpeg and melt -4)")
    for n, v in got.items():
        if n != "quivara render":
            print(f"  {n:27s} {ratio(v, got['quivara render'])}")
    return 0


def fmt_time(v):
    return "failed" if v is None else f"{v[0]:.3f} s, {v[1]:.0f} MB, {v[2]:.2f} s of processor"


def ratio(slow, fast):
    return "-" if slow is None or fast is None else f"{slow[0] / fast[0]:.2f}x"


def main():
    global WIDTH, HEIGHT
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tool", default="build/bin/quivara")
    ap.add_argument("--work", default="out/compare")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--no-install", action="store_true")
    ap.add_argument("--no-effect", action="store_true", help="skip the effect-alone benchmark")
    ap.add_argument("--no-gegl", action="store_true", help="skip GEGL (slow: about 4 s a still)")
    ap.add_argument("--size", default="3840x2160", help="the stills' size (a smaller one for a quick try)")
    ap.add_argument("--bridges", action="store_true",
                    help="only the frei0r filter in ffmpeg and melt beside quivara render of the same movie")
    ap.add_argument("--build", default="build", help="with --bridges: the build whose lib/frei0r-1 is used")
    ap.add_argument("--before", help="with --bridges: an earlier build whose filter runs beside, in the same rounds")
    ap.add_argument("--everyday-only", action="store_true",
                    help="only the everyday stills (640x480, 1920x1080 and 64x64) beside ImageMagick and vips")
    args = ap.parse_args()
    WIDTH, HEIGHT = (int(v) for v in args.size.split("x"))
    if args.bridges:
        return bridges(args, str(Path(args.tool).resolve()))
    if not args.no_install:
        install()
    tool = str(Path(args.tool).resolve())
    work = Path(args.work).resolve()
    src, seq = make_inputs(work, tool)
    cores = os.cpu_count()
    print(f"== {WIDTH}x{HEIGHT} stills, {args.rounds} rounds interleaved, {cores} cores, "
          f"load {os.getloadavg()[0]:.1f}", flush=True)

    summary = []
    everyday(args, tool, src, work, summary)
    if args.everyday_only:
        print("== ratios (ImageMagick's time / quivara's: above 1, quivara is faster)")
        for line in summary:
            print(line)
        return 0
    out = work / "out"
    for name in ["photo8.tif", "photo16.tif", "photo.exr", "photo-zip.exr", "photo8.png", "photo16.png", "photo8.ppm",
                 "photo16.ppm"]:
        ext = Path(name).suffix
        stem = Path(name).stem
        i = str(src / name)
        out.mkdir(exist_ok=True)
        o = lambda who: str(out / f"{stem}-{who}{ext}")  # noqa: E731
        commands = {
            "quivara high": [tool, "render", "--quiet", i, o("qh")],
            "quivara low": [tool, "render", "--quiet", "--quality", "low", i, o("ql")],
            "quivara copy": [tool, "render", "--quiet", "--wave-height", "0", i, o("qc")],
            "convert -wave": ["/usr/bin/convert", i, "-wave", "10x80", o("mw")],
            "convert copy": ["/usr/bin/convert", i, o("mc")],
        }
        if name == "photo8.tif" and shutil.which("vips"):
            commands["vips mapim"] = ["vips", "mapim", i, o("vm"), str(wave_map(work, WIDTH, HEIGHT))]
        if not args.no_gegl:
            commands["gegl ripple"] = ["/usr/bin/gegl", i, "-o", o("gr"), "--", "ripple", "amplitude=10", "period=80"]
            commands["gegl copy"] = ["/usr/bin/gegl", i, "-o", o("gc")]
        print(f"-- {name}", flush=True)
        got = interleave(commands, args.rounds, work)
        for n, v in got.items():
            print(f"  {n:15s} {fmt_time(v)}")
        wave = got["convert -wave"]
        line = (f"{name:12s} high {ratio(wave, got['quivara high'])}  low {ratio(wave, got['quivara low'])}  "
                f"copy {ratio(got['convert copy'], got['quivara copy'])}")
        if "vips mapim" in got:
            line += f"  low / vips mapim {ratio(got['vips mapim'], got['quivara low'])}"
        if ext == ".png":
            q, m = Path(o("qh")), Path(o("mw"))
            if q.exists() and m.exists():
                line += f"  file {q.stat().st_size / m.stat().st_size:.3f} of ImageMagick's"
        if ext == ".ppm" and Path(o("qh")).exists():
            with open(o("qh"), "rb") as f:
                header = f.read(32).split()
            line += f"  maxval {header[3].decode()}"
        summary.append(line)

    print(f"== 60 frames of 1920x1080 PNG, {args.rounds} rounds interleaved", flush=True)
    for d in ["q", "qs", "q1", "m"]:
        shutil.rmtree(work / "seq-out" / d, ignore_errors=True)
        (work / "seq-out" / d).mkdir(parents=True)
    frames = sorted(str(p) for p in seq.glob("f.*.png"))
    commands = {
        "quivara --frames": [tool, "render", "--quiet", str(seq / "f.####.png"), "seq-out/q/f.####.png",
                             "--frames", "0-59"],
        f"quivara --frames --jobs {cores}": [tool, "render", "--quiet", "--jobs", str(cores),
                                             str(seq / "f.####.png"), "seq-out/q/f.####.png", "--frames", "0-59"],
        "quivara 60 stills": [tool, "render", "--quiet"] + frames + ["seq-out/qs/"],
        f"xargs -P {cores} convert": f"ls {seq}/f.*.png | xargs -P {cores} -I{{}} sh -c "
                                     f"'/usr/bin/convert {{}} -wave 10x80 seq-out/m/$(basename {{}})'",
    }
    got = interleave(commands, args.rounds, work)
    one = interleave({"quivara --frames --jobs 1": [tool, "render", "--quiet", "--jobs", "1",
                                                     str(seq / "f.####.png"), "seq-out/q1/f.####.png", "--frames",
                                                     "0-59"]}, 1, work)
    got.update(one)
    for n, v in got.items():
        print(f"  {n:32s} {fmt_time(v)}")
    xargs = got[f"xargs -P {cores} convert"]
    jobs1, jobsn = got["quivara --frames --jobs 1"], got[f"quivara --frames --jobs {cores}"]
    # Wall-clock efficiency needs the cores to be free; the processor time spent shows what
    # running side by side costs whatever else the machine does.
    efficiency = "-" if jobs1 is None or jobsn is None else f"{jobs1[0] / jobsn[0] / cores * 100:.0f} %"
    cpu_share = "-" if jobs1 is None or jobsn is None else f"{jobs1[2] / jobsn[2] * 100:.0f} %"
    summary.append(f"sequence     {ratio(xargs, got['quivara --frames'])} xargs -P convert; 60 stills in one run "
                   f"{ratio(xargs, got['quivara 60 stills'])}; --jobs efficiency at {cores}: {efficiency} of the "
                   f"wall clock, {cpu_share} of the processor time (load {os.getloadavg()[0]:.1f})")

    start = [("--version", [tool, "--version"]), ("info", [tool, "info"])]
    got = interleave(dict(start), max(args.rounds, 5), work)
    summary.append("start-up     " + ", ".join(f"{n} {v[0] * 1000:.1f} ms {v[1]:.0f} MB" for n, v in got.items() if v))

    print("== ratios (ImageMagick's time / quivara's: above 1, quivara is faster)")
    for line in summary:
        print(line)

    bench = Path(tool).parent / "quivara_bench"
    if not args.no_effect and bench.exists():
        print("== the effect alone, beside OpenCV (build/bin/quivara_bench)", flush=True)
        subprocess.run([str(bench)], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
