#!/usr/bin/env python3
"""The bridges in their real hosts: the README's commands, run for real on short clips
made here, give the frames `quivara render` gives for the same frames, times and
parameters.

    bridge_hosts.py --tool build/bin/quivara --build build --readme README.md [TestClass ...]

Each command is held here as the README writes it and must appear there word for word;
only the plate's size is the test's own. Exit status 0 when every test passed, 77 when
every one was skipped because its host program is not installed, 1 otherwise.
"""

from __future__ import annotations

import argparse
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

ARGS = argparse.Namespace()

# The README's commands. {W}x{H} is the plate's size, 1920x1080 in the README.
FFMPEG = 'ffmpeg -i plate.%04d.png -vf "fps=source_fps,frei0r=quivara:0.125|0.56" warped.%04d.png'
MELT = ('melt avformat:plate.%04d.png -filter frei0r.quivara "Wave Type"=0.125 "Wave Height"=0.56 '
        '-consumer avformat:warped.%04d.png real_time=-1 vcodec=png pix_fmt=rgba width={W} height={H} '
        'sample_aspect_num=1 sample_aspect_den=1 display_aspect_num={W} display_aspect_den={H} '
        'frame_rate_num=25 frame_rate_den=1 progressive=1')
# A movie, four frames side by side (MLT's image sequences are not safe so: the consumer is
# then handed one plate for another now and then, filter or none).
MELT_MOVIE = ('melt clip.mp4 -filter frei0r.quivara "Wave Type"=0.125 "Wave Height"=0.56 '
              '-consumer avformat:warped.mp4 real_time=-4 vcodec=libx264 crf=18 pix_fmt=yuv420p an=1')
GSTREAMER = ('gst-launch-1.0 multifilesrc location=plate.%04d.png index=1 caps="image/png,framerate=25/1" '
             '! pngdec ! videoconvert ! frei0r-filter-quivara wave-type=0.125 wave-height=0.56 '
             '! videoconvert ! pngenc ! multifilesink location=warped.%04d.png index=1')
GEGL = ('gegl -- gegl:load path=plate.png quivara:wave wave-type=square wave-height=12 time=0.5 '
        'gegl:png-save path=warped.png bitdepth={BITS}')
PYTHON = '''import numpy as np
import quivara

plate = np.zeros((1080, 1920, 4), np.uint16)
plate[..., 0] = np.arange(1920) * 34  # a red ramp, opaque
plate[..., 3] = 65535
warped = quivara.render(plate, wave_type="smooth-noise", wave_height=12, time=0.5)
print(warped.shape, warped.dtype)'''

# What the README's parameters are on the tool's command line: wave type 0.125 is the
# second item, wave height (0.56 - 0.5) x 200 is 12 pixels.
TOOL_PARAMS = ["--wave-type", "square", "--wave-height", "12"]
FPS = 25


def readme_has(text: str) -> bool:
    with open(ARGS.readme, encoding="utf-8") as f:
        return text in f.read()


def host_env(**extra: str) -> dict:
    env = dict(os.environ)
    env.pop("QUIVARA_MODULE", None)
    if ARGS.preload:
        # Bridges built with the sanitizers need their runtime loaded first in a host
        # that is not; the hosts' own leaks are not ours to find.
        env["LD_PRELOAD"] = ARGS.preload
        env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1"
    env.update(extra)
    return env


def run(command, cwd: str, env: dict | None = None, check: bool = True, timeout: int = 120):
    shell = isinstance(command, str)
    p = subprocess.run(command, cwd=cwd, env=env, shell=shell, capture_output=True, text=True, timeout=timeout,
                       executable="/bin/bash" if shell else None)
    if check and p.returncode != 0:
        raise AssertionError(f"{command if shell else shlex.join(command)}\nexit {p.returncode}\n"
                             f"stdout: {p.stdout[-2000:]}\nstderr: {p.stderr[-4000:]}")
    return p


def tool(*args: str, cwd: str) -> str:
    return run([ARGS.tool, *args], cwd=cwd).stdout.strip()


def pixels_hash(path: str, cwd: str) -> str:
    """The FNV-1a hash of a file's pixels, as the tool hashes its renders."""
    return tool("render", path, "--wave-height", "0", "--checksum", cwd=cwd)


def fnv1a(data: bytes) -> str:
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


def make_plates(cwd: str, width: int, height: int, count: int, depth: int = 8, first: int = 0):
    """plate.NNNN.png from `first` on: the test card, moving and with transparent edges from a wave."""
    run([ARGS.tool, "render", "--size", f"{width}x{height}", "--depth", str(depth), "--wave-height", "6",
         "--direction", "30", "--frames", f"{first}-{first + count - 1}", "--fps", str(FPS), "builtin:testcard",
         "plate.%04d.png"], cwd=cwd)


def sequence_hashes(pattern: str, first: int, count: int, *options: str, cwd: str) -> list[str]:
    """The tool's hashes of frames first.. of a numbered sequence, frame n at n / FPS seconds."""
    lines = tool("render", pattern, "--frames", f"{first}-{first + count - 1}", "--fps", str(FPS), *options,
                 "--checksum", cwd=cwd).splitlines()
    return [line.split()[1] for line in lines]


def need(*programs: str):
    missing = [p for p in programs if shutil.which(p) is None]
    if missing:
        raise unittest.SkipTest(f"{', '.join(missing)} not installed (tools/install-deps.sh installs it)")


class HostTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quivara-bridge-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def assertFramesMatch(self, count: int, plates_from: int, params=TOOL_PARAMS):
        """warped.0001.png on hold plate frames 0, 1, ... (plate.NNNN.png from `plates_from`)
        rendered at 0, 1/FPS, ... seconds."""
        got = sequence_hashes("warped.%04d.png", 1, count, "--wave-height", "0", cwd=self.dir)
        if plates_from == 0:  # frame n of the tool's sequence is then at the host's time
            want = sequence_hashes("plate.%04d.png", 0, count, *params, cwd=self.dir)
        else:
            want = [tool("render", f"plate.{k + plates_from:04d}.png", *params, "--time", str(k), "--time-scale",
                         str(FPS), "--checksum", cwd=self.dir) for k in range(count)]
        self.assertEqual(got, want, "the bridge's frames differ from quivara render's")


class Frei0rFfmpeg(HostTest):
    def setUp(self):
        need("ffmpeg")
        super().setUp()
        self.env = host_env(FREI0R_PATH=os.path.join(ARGS.build, "lib", "frei0r-1"))

    def test_readme_command_matches_the_tool(self):
        self.assertTrue(readme_has(FFMPEG), "the README's ffmpeg command changed: change it here too")
        # 320 wide: ffmpeg passes the times, in milliseconds; 352: it repacks the frames and
        # drops their times, which the bridge counts; 426: it pads the rows, too.
        for width, height in [(320, 240), (352, 288), (426, 240)]:
            with self.subTest(size=f"{width}x{height}"):
                for name in os.listdir(self.dir):
                    os.remove(os.path.join(self.dir, name))
                make_plates(self.dir, width, height, 3)
                run(FFMPEG, self.dir, self.env)
                self.assertFramesMatch(3, 0)

    def test_no_parameters_render_the_effect_defaults_at_high_quality(self):
        make_plates(self.dir, 1366, 4, 2)  # a width ffmpeg pads and repacks, four rows
        run(FFMPEG.replace(":0.125|0.56", ""), self.dir, self.env)
        self.assertFramesMatch(2, 0, params=[])

    def test_values_no_host_should_pass_still_render(self):
        # ffmpeg passes any double it parses (not "inf"): NaN takes the default, the rest are
        # held to the effect's ranges.
        make_plates(self.dir, 64, 48, 1)
        p = run('ffmpeg -i plate.%04d.png -vf "frei0r=quivara:nan|1e308|-inf|0.25|1e308|-7|1e300|9|n|-1" '
                'warped.%04d.png', self.dir, self.env)
        self.assertNotIn("quivara:", p.stderr)
        want = tool("render", "plate.0000.png", "--wave-height", "32000", "--wave-width", "1", "--wave-speed", "100",
                    "--antialiasing", "high", "--checksum", cwd=self.dir)
        self.assertEqual(pixels_hash("warped.0001.png", self.dir), want)

    def test_without_its_module_frames_pass_unchanged_with_one_line(self):
        make_plates(self.dir, 40, 30, 3)
        env = dict(self.env, QUIVARA_MODULE=os.path.join(self.dir, "missing.so"))
        p = run(FFMPEG, self.dir, env)
        lines = [line for line in p.stderr.splitlines() if line.startswith("quivara:")]
        self.assertEqual(len(lines), 1, p.stderr)
        self.assertIn("missing.so", lines[0])
        self.assertEqual(sequence_hashes("warped.%04d.png", 1, 3, "--wave-height", "0", cwd=self.dir),
                         sequence_hashes("plate.%04d.png", 0, 3, "--wave-height", "0", cwd=self.dir))

    def test_frames_past_the_sample_reach_pass_unchanged_with_one_line(self):
        # Sample positions reach 32767 pixels a side: a wider frame would come back
        # transparent past that column, so it passes as it came.
        for size in ("32768x2", "2x32768"):
            with self.subTest(size=size):
                raw = ("ffmpeg -v error -f lavfi -i testsrc2=s={}:d=0.04 -frames:v 1 -vf format=rgba{} "
                       "-f rawvideo -pix_fmt rgba pipe:1")
                source = subprocess.run(raw.format(size, ""), shell=True, cwd=self.dir, env=self.env,
                                        capture_output=True, check=True).stdout
                p = subprocess.run(raw.format(size, ",frei0r=quivara"), shell=True, cwd=self.dir, env=self.env,
                                   capture_output=True, check=True)
                self.assertTrue(p.stdout == source, "the frame changed")
                lines = [line for line in p.stderr.decode().splitlines() if line.startswith("quivara:")]
                self.assertEqual(lines, [f"quivara: {size} pixels is too large: the host's 16.16 sample positions "
                                         "reach 32767 pixels a side; the frame passes unchanged"])


class Frei0rMelt(HostTest):
    def setUp(self):
        need("melt")
        super().setUp()
        self.env = host_env(FREI0R_PATH=os.path.join(ARGS.build, "lib", "frei0r-1"))

    def test_readme_command_matches_the_tool(self):
        self.assertTrue(readme_has(MELT.format(W=1920, H=1080)), "the README's melt command changed")
        make_plates(self.dir, 426, 240, 3)
        run(MELT.format(W=426, H=240), self.dir, self.env)
        self.assertFramesMatch(3, 0)

    def test_movie_frames_side_by_side_render_as_one_at_a_time(self):
        need("ffmpeg")
        self.assertTrue(readme_has(MELT_MOVIE), "the README's melt command for movies changed")
        run("ffmpeg -v error -f lavfi -i testsrc2=s=426x240:r=25:d=0.48 -c:v libx264 -pix_fmt yuv420p clip.mp4",
            self.dir)
        run(MELT_MOVIE, self.dir, self.env)
        run(MELT_MOVIE.replace("warped.mp4 real_time=-4", "alone.mp4 real_time=-1"), self.dir, self.env)
        got, alone = ([line.split(",")[-1] for line in run(f"ffmpeg -v error -i {name} -f framemd5 -",
                                                            self.dir).stdout.splitlines() if not line.startswith("#")]
                      for name in ("warped.mp4", "alone.mp4"))
        self.assertEqual(len(got), 12)
        self.assertEqual(got, alone, "frames rendered side by side differ from those rendered one at a time")

    def test_sliced_threads_pass_frames_unchanged_with_one_line(self):
        make_plates(self.dir, 352, 288, 2)
        command = MELT.format(W=352, H=288).replace("-consumer", "threads=4 -consumer")
        p = run(command, self.dir, self.env)
        lines = [line for line in p.stderr.splitlines() if line.startswith("quivara:")]
        self.assertEqual(len(lines), 1, p.stderr)
        self.assertIn("threads", lines[0])
        self.assertEqual(sequence_hashes("warped.%04d.png", 1, 2, "--wave-height", "0", cwd=self.dir),
                         sequence_hashes("plate.%04d.png", 0, 2, "--wave-height", "0", cwd=self.dir))


class Frei0rGstreamer(HostTest):
    def setUp(self):
        need("gst-launch-1.0")
        super().setUp()
        # A registry of this test's own, so no earlier scan of the plug-in folder is reused.
        self.env = host_env(FREI0R_PATH=os.path.join(ARGS.build, "lib", "frei0r-1"),
                            GST_REGISTRY=os.path.join(self.dir, "registry.bin"))

    def test_readme_command_matches_the_tool(self):
        self.assertTrue(readme_has(GSTREAMER), "the README's gst-launch-1.0 command changed")
        make_plates(self.dir, 854, 10, 3, first=1)  # the README's multifilesrc starts at 1
        run(GSTREAMER, self.dir, self.env)
        self.assertFramesMatch(3, 1)

    def test_no_parameters_render_the_effect_defaults(self):
        make_plates(self.dir, 1, 33, 2, first=1)  # one column
        run(GSTREAMER.replace(" wave-type=0.125 wave-height=0.56", ""), self.dir, self.env)
        self.assertFramesMatch(2, 1, params=[])


class GeglTool(HostTest):
    def setUp(self):
        need("gegl", "pkg-config")
        super().setUp()
        system = run(["pkg-config", "--variable=pluginsdir", "gegl-0.4"], self.dir).stdout.strip()
        self.env = host_env(GEGL_PATH=os.path.join(ARGS.build, "lib", "gegl-0.4") + ":" + system)

    def test_readme_commands_match_the_tool_at_8_and_16_bits(self):
        for bits in (8, 16):
            with self.subTest(bits=bits):
                self.assertTrue(readme_has(GEGL.format(BITS=bits)), "the README's gegl command changed")
                make_plates(self.dir, 301, 107, 1, depth=bits)
                os.replace(os.path.join(self.dir, "plate.0000.png"), os.path.join(self.dir, "plate.png"))
                run(GEGL.format(BITS=bits), self.dir, self.env)
                want = tool("render", "plate.png", *TOOL_PARAMS, "--time", "1", "--time-scale", "2", "--checksum",
                            cwd=self.dir)
                self.assertEqual(pixels_hash("warped.png", self.dir), want)

    def test_out_of_range_and_odd_sizes_still_render(self):
        for size, props in [("1x1", "time=nan"), ("1x57", "direction=inf phase=-inf"), ("355x1", "wave-width=0")]:
            with self.subTest(size=size, props=props):
                run([ARGS.tool, "render", "--size", size, "--wave-height", "0", "builtin:testcard", "plate.png"],
                    self.dir)
                p = run(f"gegl -- gegl:load path=plate.png quivara:wave {props} gegl:png-save path=warped.png "
                        "bitdepth=8", self.dir, self.env)
                self.assertNotIn("quivara", p.stderr)
                self.assertTrue(os.path.exists(os.path.join(self.dir, "warped.png")))


class PythonModule(HostTest):
    def setUp(self):
        super().setUp()
        self.env = host_env(PYTHONPATH=os.path.join(ARGS.build, "lib", "python"))

    def python(self, code: str):
        return run([ARGS.python, "-c", code], self.dir, self.env)

    def test_readme_example_runs(self):
        self.assertTrue(readme_has(PYTHON), "the README's Python example changed")
        self.assertEqual(self.python(PYTHON).stdout.strip(), "(1080, 1920, 4) uint16")

    def test_matches_the_tool_at_8_and_16_bits(self):
        given = ('wave_type="smooth-noise", wave_height=12.5, pinning="center", antialiasing="high", direction=30, '
                 'time=0.5')
        options = ["--wave-type", "smooth-noise", "--wave-height", "12.5", "--pinning", "center", "--antialiasing",
                   "high", "--direction", "30", "--time", "1", "--time-scale", "2"]
        # With no parameters given: the effect's defaults at high quality, as the tool's.
        for bits, dtype, kwargs, want_options in [(8, "uint8", given, options), (16, "uint16", given, options),
                                                  (8, "uint8", "", [])]:
            with self.subTest(bits=bits, kwargs=kwargs):
                code = f'''
import numpy as np, quivara, sys
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
from bridge_hosts import write_png, fnv1a
rng = np.random.default_rng(7)
plate = rng.integers(0, np.iinfo(np.{dtype}).max, (61, 97, 4), dtype=np.{dtype}, endpoint=True)
write_png("plate.png", plate)
out = quivara.render(plate, {kwargs})
assert out.shape == plate.shape and out.dtype == plate.dtype
print(fnv1a(out.astype("<u{bits // 8}").tobytes()))
'''
                got = self.python(code).stdout.strip()
                want = tool("render", "plate.png", *want_options, "--checksum", cwd=self.dir)
                self.assertEqual(got, want)

    def test_bad_values_raise_naming_them(self):
        code = '''
import numpy as np, quivara
plate = np.zeros((4, 5, 4), np.uint8)
for kwargs in [dict(wave_type="zigzag"), dict(pinning="(-"), dict(wave_height=float("nan")), dict(wave_width=0),
               dict(time=float("inf")), dict(quality="best"), dict(downsample=(1, 0)), dict(wave_hight=3),
               dict(wave_type="sinus")]:
    try:
        quivara.render(plate, **kwargs)
        print("accepted", kwargs)
    except (ValueError, TypeError) as e:
        print(type(e).__name__, e)
for image in [np.zeros((4, 5, 3), np.uint8), np.zeros((4, 5, 4), np.float32), np.zeros(4, np.uint8)]:
    try:
        quivara.render(image)
        print("accepted", image.shape)
    except TypeError as e:
        print("TypeError", e)
'''
        lines = self.python(code).stdout.splitlines()
        self.assertEqual(len(lines), 12, lines)
        self.assertFalse([line for line in lines if line.startswith("accepted")], lines)
        self.assertIn("'zigzag': expected sine, square", lines[0])
        self.assertNotIn("did you mean", lines[0])
        self.assertIn("wave_hight", lines[7])
        self.assertIn("; did you mean wave_height?", lines[7])
        self.assertIn("'sinus': expected sine, square", lines[8])
        self.assertIn("; did you mean sine?", lines[8])

    def test_images_past_the_sample_reach_raise_naming_size_and_limit(self):
        code = '''
import numpy as np, quivara
for shape in [(2, 32768, 4), (32768, 1, 4), (3, 40000, 4)]:
    try:
        quivara.render(np.zeros(shape, np.uint16))
        print("rendered", shape)
    except ValueError as e:
        print(e)
# A view with strides of its own, refused before it is copied.
try:
    quivara.render(np.zeros((2, 70000, 4), np.uint8)[:, ::2])
except ValueError as e:
    print(e)
print(quivara.render(np.zeros((1, 32767, 4), np.uint8)).shape)
'''
        reach = "pixels is too large: the host's 16.16 sample positions reach 32767 pixels a side"
        self.assertEqual(self.python(code).stdout.splitlines(),
                         [f"quivara.render: image: {size} {reach}" for size in ("32768x2", "1x32768", "40000x3",
                                                                               "35000x2")] + ["(1, 32767, 4)"])

    def test_numpy_scalars_and_fractions_are_numbers(self):
        code = '''
import numpy as np, quivara
from fractions import Fraction
plate = np.full((20, 30, 4), 200, np.uint8)
a = quivara.render(plate, wave_type=np.int64(2), wave_height=np.float32(12.5), time=np.float64(0.5),
                   downsample=Fraction(1, 2))
b = quivara.render(plate, wave_type=2, wave_height=12.5, time=1, time_scale=2, downsample="1/2")
c = quivara.render(plate, wave_type="square", wave_height=12.5, time=np.int32(1), time_scale=np.uint16(2),
                   downsample=(1, 2))
print(np.array_equal(a, b), np.array_equal(b, c))
for bad in [dict(wave_height=True), dict(time=1j), dict(wave_type=2.0), dict(time="0.5")]:
    try:
        quivara.render(plate, **bad)
        print("accepted", bad)
    except ValueError:
        pass
'''
        self.assertEqual(self.python(code).stdout.strip(), "True True")

    def test_renders_on_threads_as_on_one(self):
        code = '''
import numpy as np, quivara, threading
rng = np.random.default_rng(3)
plates = [rng.integers(0, 255, (90, 160, 4), dtype=np.uint8, endpoint=True) for _ in range(8)]
alone = [quivara.render(p, time=k / 25) for k, p in enumerate(plates)]
together = [None] * len(plates)
def work(k):
    together[k] = quivara.render(plates[k], time=k / 25)
threads = [threading.Thread(target=work, args=(k,)) for k in range(len(plates))]
for t in threads: t.start()
for t in threads: t.join()
print(all(np.array_equal(a, b) for a, b in zip(alone, together)))
'''
        self.assertEqual(self.python(code).stdout.strip(), "True")

    def test_info_is_the_registration(self):
        code = '''
import quivara
i = quivara.info()
print(i["name"], i["match_name"], i["category"], len(i["parameters"]))
print(*(p["keyword"] for p in i["parameters"]))
print(i["parameters"][5]["items"][3], i["parameters"][5]["items"][4])
'''
        lines = self.python(code).stdout.splitlines()
        self.assertEqual(lines[0], "Quivara BRTL Quivara Distort 8")
        self.assertEqual(lines[1], "wave_type wave_height wave_width direction wave_speed pinning phase antialiasing")
        self.assertEqual(lines[2], "None left-edge")


class Installed(HostTest):
    """cmake --install puts each bridge where its host looks, and each finds the installed module."""

    def setUp(self):
        super().setUp()
        self.prefix = os.path.join(self.dir, "prefix")
        run(["cmake", "--install", ARGS.build, "--prefix", self.prefix], self.dir)
        make_plates(self.dir, 96, 54, 2)

    def find(self, *parts: str) -> str:
        path = os.path.join(self.prefix, *parts)
        self.assertTrue(os.path.exists(path), f"{path} not installed")
        return path

    def test_frei0r_filter_finds_the_installed_module(self):
        need("ffmpeg")
        folder = os.path.dirname(self.find("lib", "frei0r-1", "quivara.so"))
        self.find("lib", "quivara", "Quivara.so")
        run(FFMPEG, self.dir, host_env(FREI0R_PATH=folder))
        self.assertFramesMatch(2, 0)

    def test_gegl_operation_found_through_a_link_in_the_user_plugin_folder(self):
        need("gegl")
        op = self.find("lib", "gegl-0.4", "quivara.so")
        data = os.path.join(self.dir, "data")
        os.makedirs(os.path.join(data, "gegl-0.4", "plug-ins"))
        os.symlink(op, os.path.join(data, "gegl-0.4", "plug-ins", "quivara.so"))
        os.replace(os.path.join(self.dir, "plate.0000.png"), os.path.join(self.dir, "plate.png"))
        env = host_env(XDG_DATA_HOME=data)
        env.pop("GEGL_PATH", None)
        run(GEGL.format(BITS=8), self.dir, env)
        want = tool("render", "plate.png", *TOOL_PARAMS, "--time", "1", "--time-scale", "2", "--checksum",
                    cwd=self.dir)
        self.assertEqual(pixels_hash("warped.png", self.dir), want)

    def test_python_module_on_debian_path_finds_the_installed_module(self):
        folder = [d for d, _, files in os.walk(self.prefix) if any(f.startswith("quivara.cpython") for f in files)]
        self.assertEqual(len(folder), 1, "the Python module is not installed")
        self.assertTrue(folder[0].endswith("dist-packages"), folder[0])
        p = run([ARGS.python, "-c", "import quivara; print(quivara.info()['module'])"], self.dir,
                host_env(PYTHONPATH=folder[0]))
        self.assertEqual(os.path.realpath(p.stdout.strip()), os.path.realpath(self.find("lib", "quivara", "Quivara.so")))


def write_png(path: str, pixels) -> None:
    """An RGBA PNG of a uint8 or uint16 array of shape (height, width, 4), unfiltered."""
    height, width, _ = pixels.shape
    bits = pixels.dtype.itemsize * 8
    rows = pixels.astype(f">u{bits // 8}").reshape(height, -1).tobytes()
    stride = width * 4 * (bits // 8)
    raw = b"".join(b"\0" + rows[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bits, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--build", required=True, help="the build folder holding lib/ and the bridges")
    parser.add_argument("--readme", required=True)
    parser.add_argument("--python", default="/usr/bin/python3", help="the Python the module is built for")
    parser.add_argument("--preload", default="", help="libraries to preload into the hosts (sanitizer runtimes)")
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    for name in ("tool", "build", "readme", "python"):
        setattr(ARGS, name, os.path.abspath(getattr(args, name)))
    ARGS.preload = args.preload
    loader = unittest.defaultTestLoader
    suite = loader.loadTestsFromNames(args.tests, sys.modules[__name__]) if args.tests else \
        loader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    return 77 if result.testsRun and len(result.skipped) == result.testsRun else 0


if __name__ == "__main__":
    sys.exit(main())
