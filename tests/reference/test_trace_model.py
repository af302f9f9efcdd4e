"""Self-tests of the reference model against hand-worked numbers.

Run: python3 tests/reference/test_trace_model.py
"""

import math
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import trace_model as m  # noqa: E402


def params(**opts):
    return m.params_from_options(opts)


def samples(trace):
    return [(c["x"], c["y"]) for c in trace if c.get("op", "").startswith("Sample")]


def sample_at(trace, width, x, y):
    return samples(trace)[y * width + x]


def ops(trace, name):
    return [c for c in trace if c.get("op") == name]


class Primitives(unittest.TestCase):
    def test_truncation_and_rounding(self):
        cases = [  # (value, T, RoundToFixed)
            (0.0, 0, 0),
            (-0.7, 0, -45875),
            (-1.2, -1, -78643),
            (2147483647.9, 2147483647, m.INT32_MIN),
            (-2147483648.9, -2147483648, m.INT32_MIN),
            (2147483648.0, m.INT32_MIN, m.INT32_MIN),
            (math.nan, m.INT32_MIN, m.INT32_MIN),
            (-math.inf, m.INT32_MIN, m.INT32_MIN),
        ]
        for v, t, r in cases:
            with self.subTest(v=v):
                self.assertEqual(m.trunc32(v), t)
                self.assertEqual(m.round_to_fixed(v), r)
        # a zero of either sign takes +0.5
        self.assertEqual(m.round_to_fixed(-0.0), 0)
        # the half goes onto the double product: 0.5 + 2^-53 * 65536 rounds
        # away from what the exact product would give
        self.assertEqual(m.round_to_fixed(0.49999999999999994 / 65536.0), 1)

    def test_table_index_truncates_toward_zero(self):
        self.assertEqual(m.table_index(0, -0.7), 0)
        self.assertEqual(m.table_index(0, -1.2), 255)
        self.assertEqual(m.table_index(0, 3e10), 0)       # out of range
        self.assertEqual(m.table_index(0, math.nan), 0)
        self.assertEqual(m.table_index(m.INT32_MIN, 0.0), 0)
        self.assertEqual(m.table_index(65536 * 257 + 1, 0.0), 1)

    def test_wrap_and_integer_division(self):
        self.assertEqual(m.wrap32(2147483647 + 1), m.INT32_MIN)
        self.assertEqual(m.wrap32(-m.INT32_MIN), m.INT32_MIN)
        self.assertEqual(m.div_toward_zero(-11404, 3), -3801)
        self.assertEqual(m.div_toward_zero(11404, 3), 3801)

    def test_ieee_division(self):
        self.assertTrue(math.isnan(m.fdiv(0.0, 0.0)))
        self.assertEqual(m.fdiv(-3.0, 0.0), -math.inf)
        self.assertEqual(m.fdiv(3.0, 0.0), math.inf)

    def test_option_values_round_exactly(self):
        cases = [("10", 655360), ("33.3", 2182349), ("-33.3", -2182349),
                 ("0.000007", 0), ("0.00001", 1),
                 # exactly half a unit: away from zero on both sides
                 ("0.00000762939453125", 1), ("-0.00000762939453125", -1),
                 ("0.0000228881835937", 1), ("1e1", 655360)]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(m.fixed_from_decimal(text), want)


class WaveTables(unittest.TestCase):
    TELLING = {  # entries 0, 1, 32, 64, 127, 128, 192, 255
        1: [0, 1608, 46341, 65536, 1608, 0, -65536, -1608],
        2: [65536, 65536, 65536, 65536, 65536, -65536, -65536, -65536],
        3: [-65536, -64512, -32768, 0, 64512, 65536, 0, -64512],
        4: [-65536, -65024, -49152, -32768, -512, 0, 32768, 65024],
        5: [0, 11540, 56756, 65536, 11540, 0, -65536, -11540],
        6: [65536, 49184, -21160, -47976, -65532, -65536, -47976, 49184],
        7: [65536, 53996, 8780, 0, 53996, -65536, 0, -53996],
        8: [-4252, -34868, -47400, -57980, 22212, 14120, 51468, 36012],
        9: [2399, 2337, -6790, -1005, -411, -1117, 7530, 2336],
    }
    PROBES = [0, 1, 32, 64, 127, 128, 192, 255]

    def test_telling_values(self):
        for shape, want in self.TELLING.items():
            with self.subTest(shape=shape):
                table, _ = m.build_wave_table(shape)
                self.assertEqual([table[i] for i in self.PROBES], want)
                self.assertTrue(all(-65536 <= v <= 65536 for v in table))

    def test_host_calls_per_shape(self):
        counts = {1: ("Sine", 256), 5: ("SquareRoot", 128),
                  6: ("SquareRoot", 256), 7: ("SquareRoot", 128)}
        for shape in range(1, 10):
            with self.subTest(shape=shape):
                _, calls = m.build_wave_table(shape)
                op, n = counts.get(shape, (None, 0))
                self.assertEqual(len(calls), n)
                self.assertTrue(all(c["op"] == op for c in calls))
        _, sine = m.build_wave_table(1)
        self.assertEqual(sine[0]["arg"], 0.0)
        self.assertEqual(sine[128]["arg"], math.pi)
        _, circle = m.build_wave_table(5)
        self.assertEqual([c["arg"] for c in circle[:3]],
                         [0.0, 1 - (63 / 64) ** 2, 1 - (62 / 64) ** 2])
        self.assertEqual(circle[64]["arg"], 1.0)

    def test_symmetries(self):
        sine, _ = m.build_wave_table(1)
        self.assertTrue(all(sine[256 - i] == -sine[i] for i in range(1, 256)))
        self.assertTrue(all(sine[128 - i] == sine[i] for i in range(129)))
        tri, _ = m.build_wave_table(3)
        self.assertEqual([i for i, v in enumerate(tri) if v == 65536], [128])
        saw, _ = m.build_wave_table(4)
        self.assertEqual(max(saw), 65024)
        circle, _ = m.build_wave_table(5)
        self.assertTrue(all(circle[k + 128] == -circle[k] for k in range(128)))

    def test_circle_shapes_edge_entries(self):
        semi, _ = m.build_wave_table(6)
        self.assertEqual((semi[17], semi[18]), (265, -1487))
        self.assertEqual((semi[238], semi[239]), (-1487, 265))
        self.assertEqual(sum(semi), -9569574)
        self.assertEqual([i for i, v in enumerate(semi) if v == 65536], [0])
        un, _ = m.build_wave_table(7)
        self.assertEqual((un[63], un[64], un[65], un[192]), (8, 0, 8, 0))

    def test_noise(self):
        states, s = [], 17245
        for _ in range(5):
            s = m.noise_step(s)
            states.append(s)
        self.assertEqual(states, [832433395, 953088406, 1133909899,
                                  2222284166, 1115415738])
        noise, _ = m.build_wave_table(8)
        self.assertEqual(noise[:4], [-4252, -34868, -20292, 43756])
        self.assertEqual((min(noise), noise.index(min(noise))), (-64444, 214))
        self.assertEqual((max(noise), noise.index(max(noise))), (65216, 134))
        self.assertTrue(all(v % 4 == 0 for v in noise))
        self.assertEqual(m.build_wave_table(8)[0], noise)

    def test_smooth_noise(self):
        noise, _ = m.build_wave_table(8)
        self.assertEqual(m.smoothing_pass(noise)[:4], [-1036, -19804, -3801, 26862])
        smooth, _ = m.build_wave_table(9)
        self.assertEqual(smooth[:4], [2399, 2337, 2121, 1694])
        self.assertEqual((min(smooth), max(smooth)), (-25198, 20327))

    def test_unknown_shape_is_not_modelled(self):
        for shape in (0, 10, -1):
            with self.assertRaises(ValueError):
                m.build_wave_table(shape)


class Setup(unittest.TestCase):
    def test_default_frame(self):
        w, calls = m.warp_setup(params())
        self.assertEqual(w.phase_per_pixel, 3.2)
        self.assertEqual((w.dir_cos, w.dir_sin), (1.0, 0.0))
        self.assertEqual((w.scaled_sin, w.scaled_cos), (0, 65536))
        self.assertEqual((w.displace_x, w.displace_y), (0, -655360))
        self.assertEqual((w.row_step, w.column_step_base, w.column_step), (0, 209715, 209715))
        self.assertEqual(w.start_phase, 0.0)
        self.assertEqual([c["op"] for c in calls[:5]],
                         ["Cosine", "Sine", "SuiteAcquire", "AngleValue", "SuiteRelease"])
        self.assertEqual(calls[3], {"op": "AngleValue", "param": 7})
        self.assertEqual(len(calls), 5 + 256)

    def test_resolution_and_aspect(self):
        half = m.warp_setup(params(downsample_x="1/2", downsample_y="1/2"))[0]
        self.assertEqual((half.displace_y, half.column_step), (-327680, 419430))
        aspect = m.warp_setup(params(pixel_aspect="10/11"))[0]
        self.assertEqual((aspect.column_step_base, aspect.column_step), (209715, 190650))

    def test_direction_zero_loses_tiny_cosine(self):
        w = m.warp_setup(params(direction="0"))[0]
        self.assertNotEqual(w.dir_cos, 0.0)
        self.assertEqual((w.scaled_cos, w.displace_y, w.column_step), (0, 0, 0))
        self.assertEqual((w.scaled_sin, w.displace_x, w.row_step), (-65536, -655360, -209715))

    def test_direction_45_with_time_and_phase(self):
        w = m.warp_setup(params(direction="45", time=15, time_scale=30, phase="30"))[0]
        self.assertEqual((w.scaled_sin, w.scaled_cos), (-46341, 46341))
        self.assertEqual((w.displace_x, w.displace_y), (-463410, -463410))
        self.assertEqual((w.row_step, w.column_step), (-148291, 148291))
        self.assertEqual((w.time_term, w.start_phase), (-128.0, -98.0))

    def test_pin_geometry(self):
        w = m.warp_setup(params(size="640x480", pinning="center"))[0]
        self.assertEqual((w.pin_width, w.pin_height, w.half_width, w.half_height,
                          w.center_radius_sq), (160, 120, 320, 240, 25600))
        narrow = m.warp_setup(params(size="3x9", pinning=3))[0]
        self.assertEqual((narrow.pin_width, narrow.center_radius_sq), (0, 0))

    def test_degenerate_ratios_give_int32_min(self):
        w = m.warp_setup(params(downsample_x="0/1", downsample_y="1/0", time_scale=0))[0]
        self.assertEqual(w.column_step, m.INT32_MIN)       # 1 * 3.2 * 1 / 0
        self.assertEqual(w.scaled_cos, m.INT32_MIN)        # cos / 0
        self.assertEqual(w.displace_y, m.INT32_MIN)        # wrap(-INT32_MIN) * 10
        self.assertEqual(w.row_step, 0)                     # 0 * 3.2 * 0 / 1
        self.assertTrue(math.isnan(w.start_phase))          # 0 / 0 seconds


class Direct(unittest.TestCase):
    def test_unpinned_positions(self):
        t = m.expected_trace({"size": "20x1", "quality": "low"})
        self.assertEqual(sample_at(t, 20, 0, 0), (0, -48210))
        self.assertEqual(sample_at(t, 20, 1, 0), (65536, -96160))
        self.assertEqual(sample_at(t, 20, 19, 0), (1245184, -655160))
        self.assertEqual(t[-2:], [{"op": "Progress", "done": 1, "total": 1},
                                  {"result": 0}])
        self.assertFalse(ops(t, "GetCallbackAddress"))

    def test_all_edges(self):
        opts = {"size": "64x48", "quality": "low", "pinning": "all-edges"}
        w = m.warp_setup(params(**opts))[0]
        self.assertEqual((w.pin_width, w.pin_height), (16, 12))
        rows = [m.row_pin_factor(w, y) for y in range(48)]
        self.assertEqual((rows[0], rows[1], rows[47]), (0, 5461, 0))
        self.assertEqual(rows[12:36], [65536] * 24)
        self.assertEqual(m.column_pin_factor(w, 1, 5), 4096)
        t = m.expected_trace(opts)
        self.assertEqual(sample_at(t, 64, 1, 1), (65536, 65036))
        for y in (0, 47):
            self.assertEqual([sample_at(t, 64, x, y) for x in range(64)],
                             [(x * 65536, y * 65536) for x in range(64)])

    def test_bottom_and_right_ramps_start_one_early(self):
        w = m.warp_setup(params(size="64x48", pinning=2))[0]
        self.assertEqual([m.row_pin_factor(w, y) for y in (35, 36, 46)],
                         [65536, 60074, 5461])
        self.assertEqual([m.column_pin_factor(w, x, 20) for x in (46, 47, 48, 63)],
                         [65536, 65536, 61440, 0])

    def test_center(self):
        opts = {"size": "64x48", "quality": "low", "pinning": "center"}
        w = m.warp_setup(params(**opts))[0]
        self.assertEqual(w.center_radius_sq, 256)
        self.assertEqual(m.column_pin_factor(w, 40, 24), 16384)
        self.assertEqual(m.row_pin_factor(w, 0), 65536)
        t = m.expected_trace(opts)
        self.assertEqual(sample_at(t, 64, 32, 24), (2097152, 1572864))
        self.assertEqual(sample_at(t, 64, 40, 24), (2621440, 1584916))
        unpinned = m.expected_trace({**opts, "pinning": "none"})
        self.assertEqual(sample_at(t, 64, 48, 24), sample_at(unpinned, 64, 48, 24))

    def test_empty_grids(self):
        t = m.expected_trace({"size": "0x3", "quality": "low"})
        self.assertEqual(t[261:], [{"op": "Progress", "done": d, "total": 3}
                                   for d in (1, 2, 3)] + [{"result": 0}])
        t = m.expected_trace({"size": "5x0", "quality": "low"})
        self.assertEqual(t[261:], [{"result": 0}])

    def test_cancel_after_row_five(self):
        t = m.expected_trace({"size": "4x9", "quality": "low", "cancel_at": 6})
        self.assertEqual(len(samples(t)), 24)
        self.assertEqual(t[-2:], [{"op": "Progress", "done": 6, "total": 9},
                                  {"result": -1}])

    def test_depths_sample_the_same_positions(self):
        opts = {"size": "7x5", "quality": "low", "wave_type": "noise", "pinning": 2}
        eight = m.expected_trace(opts)
        sixteen = m.expected_trace({**opts, "depth": 16})
        self.assertEqual(samples(eight), samples(sixteen))
        self.assertEqual(len(ops(sixteen, "SamplePixel16")), 35)

    def test_zero_height_copies(self):
        for quality in ("low", "high"):
            t = m.expected_trace({"quality": quality, "wave_height": "0.000007"})
            self.assertEqual(t, [{"op": "CopyImage", "src": None, "dst": None},
                                 {"result": 0}])


class Supersampled(unittest.TestCase):
    def test_fine_steps(self):
        for aa, step in ((1, 104858), (2, 69905), (3, 52429)):
            with self.subTest(aa=aa):
                w = m.warp_setup(params(antialiasing=aa), aa + 1)[0]
                self.assertEqual((w.row_step, w.column_step), (0, step))

    def test_positions(self):
        cases = [  # antialiasing, size, fine (c, r), position
            (1, "2x1", 0, 0, (-32767, -48847)),
            (1, "2x1", 1, 0, (1, -80977)),
            (1, "2x1", 2, 0, (32769, -97007)),
            (2, "1x2", 1, 0, (-10922, -64927)),
            (2, "1x2", 0, 3, (-32767, 16688)),   # ypos 65535, not 65536
            (3, "1x1", 0, 0, (-32767, -32767)),
            (3, "1x1", 2, 0, (1, -64927)),
        ]
        for aa, size, c, r, want in cases:
            with self.subTest(aa=aa, c=c, r=r):
                t = m.expected_trace({"size": size, "antialiasing": aa})
                width = (aa + 1) * int(size.split("x")[0])
                self.assertEqual(sample_at(t, width, c, r), want)

    def test_direction_zero(self):
        w = m.warp_setup(params(direction="0"), 2)[0]
        self.assertEqual((w.row_step, w.column_step, w.displace_x), (-104858, 0, -655360))
        t = m.expected_trace({"size": "1x1", "direction": "0"})
        self.assertEqual(sample_at(t, 2, 0, 1), (-16687, 1))

    def test_all_edges(self):
        opts = {"size": "64x48", "pinning": 2}
        w = m.warp_setup(params(**opts), 2)[0]
        self.assertEqual((w.pin_width, w.pin_height), (32, 24))
        self.assertEqual(m.row_pin_factor(w, 1), 2730)
        self.assertEqual(m.column_pin_factor(w, 1, 40), 2048)
        self.assertEqual([m.column_pin_factor(w, c, 40) for c in (94, 95, 96, 127)],
                         [65536, 65536, 63488, 0])
        t = m.expected_trace(opts)
        self.assertEqual(sample_at(t, 128, 0, 0), (-32767, -32767))
        self.assertEqual(sample_at(t, 128, 1, 1), (1, -61))

    def test_center(self):
        opts = {"size": "64x48", "pinning": 3}
        w = m.warp_setup(params(**opts), 2)[0]
        self.assertEqual((w.half_width, w.half_height, w.center_radius_sq), (64, 48, 1024))
        self.assertEqual(m.column_pin_factor(w, 80, 48), 16384)
        t = m.expected_trace(opts)
        self.assertEqual(sample_at(t, 128, 64, 48), (2064385, 1540097))
        self.assertEqual(sample_at(t, 128, 80, 48), (2588673, 1544117))

    def test_strip_copy_and_progress_order(self):
        t = m.expected_trace({"size": "10x3"})
        self.assertEqual(t[0], {"op": "GetCallbackAddress", "id": 2})
        self.assertEqual(t[1]["op"], "Cosine")
        self.assertEqual(t[262:264], [{"op": "NewHandle", "size": 4 * 21 * 2},
                                      {"op": "LockHandle"}])
        tail = [c for c in t if c.get("op") not in ("SampleCallback8",)][264:]
        copy = lambda j: {"op": "CopyImage", "src": [0, 0, 20, 2], "dst": [0, j, 10, j + 1]}
        prog = lambda d: {"op": "Progress", "done": d, "total": 6}
        self.assertEqual(tail, [prog(1), copy(0), prog(2), prog(3), copy(1), prog(4),
                                prog(5), copy(2), prog(6), {"op": "DisposeHandle"},
                                {"result": 0}])

    def test_cancel_discards_the_partial_strip(self):
        t = m.expected_trace({"size": "10x3", "cancel_at": 3})
        self.assertEqual(len(ops(t, "CopyImage")), 1)
        self.assertEqual(len(samples(t)), 60)
        self.assertEqual(t[-3:], [{"op": "Progress", "done": 3, "total": 6},
                                  {"op": "DisposeHandle"}, {"result": -1}])

    def test_strip_sizes(self):
        cases = [(8, 1, "200x1", 3208), (16, 3, "100x1", 12832), (8, 1, "1x1", 24)]
        for depth, aa, size, want in cases:
            with self.subTest(size=size, depth=depth):
                t = m.expected_trace({"size": size, "depth": depth, "antialiasing": aa,
                                      "wave_type": 2})
                self.assertEqual(ops(t, "NewHandle"), [{"op": "NewHandle", "size": want}])

    def test_empty_outputs(self):
        t = m.expected_trace({"size": "4x0", "wave_type": 8})
        self.assertEqual(t[6:], [{"op": "NewHandle", "size": 72}, {"op": "LockHandle"},
                                 {"op": "DisposeHandle"}, {"result": 0}])
        t = m.expected_trace({"size": "0x4", "wave_type": 8, "depth": 16})
        self.assertEqual(t[0], {"op": "GetCallbackAddress", "id": 31})
        self.assertEqual(t[6:], [{"op": "GetString", "index": 12},
                                 {"op": "CopyText", "text": "insufficient memory for Quivara."},
                                 {"result": 516}])

    def test_depths_sample_the_same_positions(self):
        opts = {"size": "5x3", "antialiasing": 2, "wave_type": "circle", "pinning": 11}
        eight = m.expected_trace(opts)
        sixteen = m.expected_trace({**opts, "depth": 16})
        self.assertEqual(samples(eight), samples(sixteen))
        self.assertEqual(ops(eight, "CopyImage"), ops(sixteen, "CopyImage"))
        self.assertEqual(ops(eight, "Progress"), ops(sixteen, "Progress"))


if __name__ == "__main__":
    unittest.main()
