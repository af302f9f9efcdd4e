"""Reference model of the host calls Quivara makes while rendering one frame.

This is a second, independent computation of what `quivara trace` prints for
one CmdRender: every host call in order with its arguments, then the result.
It is written in plain Python so that it shares no code with the plug-in.

Exactness: Python floats are IEEE doubles and math.sin, math.cos and
math.sqrt are the C library's, the same functions the stand-in host serves
as Sine, Cosine and SquareRoot.  Every double operation below is written one
at a time, in the order the plug-in must perform it, and every integer is
converted to double explicitly, so the model reproduces the plug-in bit for
bit, not merely approximately.

Entry point: expected_trace(opts) with opts a dict of `quivara trace`
options (see DEFAULTS); the other functions are the building blocks and are
public so that tests can pin individual numbers.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from fractions import Fraction

INT32_MIN = -2147483648
FIXED_ONE = 65536
TWO_PI = 6.283185307179586
DEG_TO_RAD = 0.017453292519943295
NINETY_DEGREES = 5898240  # 90 * 65536, subtracted from Direction as an integer

SUITE_NAME = "PF AngleParamSuite"
SUITE_VERSION = 1
PHASE_PARAM = 7
MEMORY_STRING = 12
MEMORY_TEXT = "insufficient memory for Quivara."
OUT_OF_MEMORY_RESULT = 516  # a strip narrower than one pixel

WAVE_TYPES = {
    "sine": 1, "square": 2, "triangle": 3, "sawtooth": 4, "circle": 5,
    "semicircle": 6, "uncircle": 7, "noise": 8, "smooth-noise": 9,
}
PINNINGS = {
    "none": 1, "all-edges": 2, "center": 3, "left-edge": 5, "top-edge": 6,
    "right-edge": 7, "bottom-edge": 8, "horizontal-edges": 10,
    "vertical-edges": 11,
}
ANTIALIASING = {"low": 1, "medium": 2, "high": 3}

# (left, right, top, bottom, centre) per Pinning item; 4 and 9 are the
# pop-up's separators and, like any unknown item, pin nothing.
PIN_FLAGS = {
    2: (True, True, True, True, False),
    3: (False, False, False, False, True),
    5: (True, False, False, False, False),
    6: (False, False, True, False, False),
    7: (False, True, False, False, False),
    8: (False, False, False, True, False),
    10: (False, False, True, True, False),
    11: (True, True, False, False, False),
}
NO_PINS = (False, False, False, False, False)

# The option values `quivara trace` assumes when an option is absent.
DEFAULTS = {
    "size": "8x6",
    "depth": 8,
    "quality": "high",
    "wave_type": 1,
    "wave_height": "10",
    "wave_width": "40",
    "direction": "90",
    "wave_speed": "1",
    "pinning": 1,
    "phase": "0",
    "antialiasing": 1,
    "time": 0,
    "time_scale": 30,
    "downsample_x": "1/1",
    "downsample_y": "1/1",
    "pixel_aspect": "1/1",
    "unchecked": False,
    "cancel_at": None,
}


# ---------------------------------------------------------------------------
# Integer and double primitives


def wrap32(v: int) -> int:
    """Two's-complement wrap of any Python int into signed 32 bits."""
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def trunc32(v: float) -> int:
    """Truncate toward zero; out of range or NaN gives INT32_MIN.

    NaN fails both comparisons, so it lands in the out-of-range branch.
    """
    if v > -2147483649.0 and v < 2147483648.0:
        return int(v)
    return INT32_MIN


def round_to_fixed(v: float) -> int:
    """v * 65536, plus a half carrying v's sign, then truncated.

    The half is added to the double product, so this can differ from
    rounding the exact product; NaN takes +0.5 and still truncates to
    INT32_MIN.
    """
    return trunc32(v * 65536.0 + (-0.5 if v < 0 else 0.5))


def fdiv(a: float, b: float) -> float:
    """IEEE double division: x/0 is a signed infinity and 0/0 is NaN.

    Python raises on a zero divisor where the plug-in's doubles do not;
    degenerate host ratios and a time scale of 0 reach this case.
    """
    if b == 0.0:
        if math.isnan(a) or a == 0.0:
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)
    return a / b


def div_toward_zero(a: int, b: int) -> int:
    """Integer division truncating toward zero, as C++ does (-11404/3 = -3801)."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def fixed_from_decimal(text) -> int:
    """An option's decimal text as Fixed: value * 65536 to the nearest integer,
    halves away from zero, computed exactly (no float product)."""
    q = Fraction(str(text)) * FIXED_ONE
    magnitude = math.floor(abs(q) + Fraction(1, 2))
    return -magnitude if q < 0 else magnitude


# ---------------------------------------------------------------------------
# Wave tables


def noise_step(state: int) -> int:
    """One step of the table's generator on an unsigned 32-bit state.

    The 3399 * hi term is added, not subtracted, and no modulus follows.
    """
    hi, lo = divmod(state, 44488)
    return (48271 * lo + 3399 * hi) & 0xFFFFFFFF


def noise_table() -> list[int]:
    state = 17245  # the seed itself yields no entry
    table = []
    for _ in range(256):
        state = noise_step(state)
        table.append(((state >> 7) & 0x7FFF) * 4 - 65536)
    return table


def smoothing_pass(src: list[int]) -> list[int]:
    """Three-tap average with wrap-around indices, reading only src."""
    return [div_toward_zero(src[(j - 1) % 256] + src[j] + src[(j + 1) % 256], 3)
            for j in range(256)]


def build_wave_table(wave_type: int) -> tuple[list[int], list[dict]]:
    """The 256 entries for a Wave Type and the host calls made to build them."""
    calls: list[dict] = []
    table = [0] * 256

    def sqrt_call(v: float) -> float:
        calls.append({"op": "SquareRoot", "arg": v})
        return math.sqrt(v)

    if wave_type == 1:
        for i in range(256):
            x = (float(i) * TWO_PI) * (1.0 / 256.0)
            calls.append({"op": "Sine", "arg": x})
            table[i] = round_to_fixed(math.sin(x))
    elif wave_type == 2:
        for i in range(256):
            u = 1.0 if i < 128 else 0.0
            table[i] = round_to_fixed(2.0 * u - 1.0)
    elif wave_type == 3:
        for i in range(256):
            w = float(i if i < 128 else 256 - i)
            table[i] = round_to_fixed((w * 4.0) * (1.0 / 256.0) - 1.0)
    elif wave_type == 4:
        for i in range(256):
            table[i] = round_to_fixed((float(i) * 2.0) * (1.0 / 256.0) - 1.0)
    elif wave_type == 5:
        for k in range(128):
            x = -1.0 + float(k) / 64.0
            s = sqrt_call(1.0 - x * x)
            table[k] = round_to_fixed(s)
            table[k + 128] = round_to_fixed(-s)
    elif wave_type == 6:
        for k in range(256):
            x = -1.0 + float(k) / 128.0
            s = sqrt_call(1.0 - x * x)
            table[k] = round_to_fixed(1.0 - 2.0 * s)
    elif wave_type == 7:
        for k in range(128):
            x = -1.0 + float(k) / 64.0
            s = sqrt_call(1.0 - x * x)
            table[k] = round_to_fixed(1.0 - s)
            table[k + 128] = round_to_fixed(s - 1.0)
    elif wave_type == 8:
        table = noise_table()
    elif wave_type == 9:
        table = noise_table()
        for _ in range(10):
            table = smoothing_pass(smoothing_pass(table))
    else:
        # The plug-in leaves its table unfilled for such a choice, so no
        # trace can be predicted.
        raise ValueError(f"wave type {wave_type} has no table")
    return table, calls


# ---------------------------------------------------------------------------
# Options


@dataclass(frozen=True)
class Ratio:
    num: int  # signed 32-bit
    den: int  # unsigned 32-bit


@dataclass(frozen=True)
class Params:
    """Everything one render reads, in the plug-in's own encodings."""
    width: int
    height: int
    depth: int
    high_quality: bool
    wave_type: int
    wave_height: int   # Fixed
    wave_width: int    # Fixed
    direction: int     # Fixed degrees
    wave_speed: int    # Fixed
    pinning: int
    phase: int         # Fixed degrees
    antialiasing: int
    time: int
    time_scale: int
    downsample_x: Ratio
    downsample_y: Ratio
    pixel_aspect: Ratio
    cancel_at: int | None


def _choice(value, names: dict[str, int]) -> int:
    if isinstance(value, int):
        return value
    text = str(value)
    return names[text] if text in names else int(text)


def _ratio(text) -> Ratio:
    num, den = str(text).split("/")
    return Ratio(int(num), int(den))


def params_from_options(opts: dict) -> Params:
    o = {**DEFAULTS, **{k: v for k, v in opts.items() if v is not None}}
    width, height = (int(v) for v in str(o["size"]).lower().split("x"))
    quality = str(o["quality"])
    if quality not in ("low", "high"):
        raise ValueError(f"quality {quality!r}")
    return Params(
        width=width,
        height=height,
        depth=int(o["depth"]),
        high_quality=quality == "high",
        wave_type=_choice(o["wave_type"], WAVE_TYPES),
        wave_height=fixed_from_decimal(o["wave_height"]),
        wave_width=fixed_from_decimal(o["wave_width"]),
        direction=fixed_from_decimal(o["direction"]),
        wave_speed=fixed_from_decimal(o["wave_speed"]),
        pinning=_choice(o["pinning"], PINNINGS),
        phase=fixed_from_decimal(o["phase"]),
        antialiasing=_choice(o["antialiasing"], ANTIALIASING),
        time=int(o["time"]),
        time_scale=int(o["time_scale"]),
        downsample_x=_ratio(o["downsample_x"]),
        downsample_y=_ratio(o["downsample_y"]),
        pixel_aspect=_ratio(o["pixel_aspect"]),
        cancel_at=None if o["cancel_at"] is None else int(o["cancel_at"]),
    )


# ---------------------------------------------------------------------------
# Warp set-up


@dataclass(frozen=True)
class WarpSetup:
    phase_per_pixel: float
    theta: float
    dir_cos: float
    dir_sin: float
    scaled_sin: int
    scaled_cos: int
    displace_x: int
    displace_y: int
    row_step: int
    column_step_base: int
    column_step: int
    time_term: float
    start_phase: float
    grid_width: int
    grid_height: int
    half_width: int
    half_height: int
    pin_width: int
    pin_height: int
    center_radius_sq: int
    pin_left: bool
    pin_right: bool
    pin_top: bool
    pin_bottom: bool
    pin_center: bool
    table: tuple[int, ...]


def warp_setup(p: Params, s: int = 1) -> tuple[WarpSetup, list[dict]]:
    """The prelude for a grid s times finer than the output (s = 1: direct).

    Only the pin geometry and the two phase steps see the fine grid; the
    displacement stays in output pixels.  Returns the set-up and the host
    calls of the prelude, wave table included.
    """
    calls: list[dict] = []
    grid_w = wrap32(s * p.width)
    grid_h = wrap32(s * p.height)

    phase_per_pixel = fdiv(128.0, float(p.wave_width) / 65536.0)
    speed = float(p.wave_speed) / 65536.0

    half_w = grid_w >> 1
    half_h = grid_h >> 1
    pin_w = div_toward_zero(grid_w, 4)
    pin_h = div_toward_zero(grid_h, 4)
    center_r2 = wrap32(pin_w * pin_w) if p.pinning == 3 else 0

    # 90 degrees comes off the Fixed value before it becomes a double.
    theta = (float(wrap32(p.direction - NINETY_DEGREES)) / 65536.0) * DEG_TO_RAD
    calls.append({"op": "Cosine", "arg": theta})
    dir_cos = math.cos(theta)
    calls.append({"op": "Sine", "arg": theta})
    dir_sin = math.sin(theta)

    dx, dy, aspect = p.downsample_x, p.downsample_y, p.pixel_aspect
    scaled_sin = round_to_fixed(fdiv(float(dx.num) * dir_sin, float(dx.den)))
    scaled_cos = round_to_fixed(fdiv(dir_cos * float(dy.num), float(dy.den)))
    height = float(p.wave_height)
    displace_x = trunc32((float(scaled_sin) * height) / 65536.0)
    displace_y = trunc32((float(wrap32(-scaled_cos)) * height) / 65536.0)

    row = fdiv((float(dy.den) * phase_per_pixel) * dir_sin, float(dy.num))
    col = fdiv((float(dx.den) * phase_per_pixel) * dir_cos, float(dx.num))
    if s != 1:
        # the double is divided before rounding, not the rounded step after
        row = fdiv(row, float(s))
        col = fdiv(col, float(s))
    row_step = round_to_fixed(row)
    column_step_base = round_to_fixed(col)
    column_step = trunc32(fdiv(float(aspect.num), float(aspect.den))
                          * float(column_step_base))

    calls.append({"op": "SuiteAcquire", "name": SUITE_NAME, "version": SUITE_VERSION})
    calls.append({"op": "AngleValue", "param": PHASE_PARAM})
    phase_angle = float(p.phase) / 65536.0  # what the stand-in's suite returns
    calls.append({"op": "SuiteRelease", "name": SUITE_NAME, "version": SUITE_VERSION})

    time_term = (fdiv(float(p.time), float(p.time_scale)) * -256.0) * speed
    start_phase = phase_angle + time_term

    table, table_calls = build_wave_table(p.wave_type)
    calls.extend(table_calls)

    flags = PIN_FLAGS.get(p.pinning, NO_PINS)
    setup = WarpSetup(
        phase_per_pixel=phase_per_pixel, theta=theta, dir_cos=dir_cos,
        dir_sin=dir_sin, scaled_sin=scaled_sin, scaled_cos=scaled_cos,
        displace_x=displace_x, displace_y=displace_y, row_step=row_step,
        column_step_base=column_step_base, column_step=column_step,
        time_term=time_term, start_phase=start_phase,
        grid_width=grid_w, grid_height=grid_h,
        half_width=half_w, half_height=half_h, pin_width=pin_w,
        pin_height=pin_h, center_radius_sq=center_r2,
        pin_left=flags[0], pin_right=flags[1], pin_top=flags[2],
        pin_bottom=flags[3], pin_center=flags[4], table=tuple(table))
    return setup, calls


# ---------------------------------------------------------------------------
# Per-sample arithmetic shared by both renderers


def row_pin_factor(w: WarpSetup, y: int) -> int:
    rows = w.grid_height
    if w.pin_top and y < w.pin_height:
        return trunc32((float(y) / float(w.pin_height)) * 65536.0)
    # The bottom ramp starts one row early: row rows - pin - 1 has factor 1.0.
    if w.pin_bottom and w.pin_height >= 1 and y >= rows - w.pin_height - 1:
        return trunc32((float(rows - y - 1) / float(w.pin_height)) * 65536.0)
    return FIXED_ONE


def column_pin_factor(w: WarpSetup, x: int, y: int) -> int:
    if w.pin_center:
        # Squared distance kept exact (wider than 32 bits) so large fine
        # grids cannot overflow it.
        d2 = (x - w.half_width) ** 2 + (y - w.half_height) ** 2
        if d2 < w.center_radius_sq:
            return trunc32((float(d2) / float(w.center_radius_sq)) * 65536.0)
        return FIXED_ONE
    cols = w.grid_width
    if w.pin_left and x < w.pin_width:
        return trunc32((float(x) / float(w.pin_width)) * 65536.0)
    if w.pin_right and w.pin_width >= 1 and x >= cols - w.pin_width - 1:
        return trunc32((float(cols - x - 1) / float(w.pin_width)) * 65536.0)
    return FIXED_ONE


def table_index(column_phase: int, start_phase: float) -> int:
    """Low 8 bits of the truncated phase: -0.7 gives 0, -1.2 gives 255."""
    return trunc32(float(column_phase) / 65536.0 + start_phase) & 0xFF


def displacement(d: int, wave: int, column_pin: int, row_pin: int) -> int:
    a = trunc32((float(d) * float(wave)) / 65536.0)
    b = trunc32((float(a) * float(column_pin)) / 65536.0)
    return trunc32((float(b) * float(row_pin)) / 65536.0)


def _sample_offsets(w: WarpSetup, column_phase: int, x: int, y: int,
                    row_pin: int) -> tuple[int, int]:
    col_pin = column_pin_factor(w, x, y)
    wave = w.table[table_index(column_phase, w.start_phase)]
    dy = displacement(w.displace_y, wave, col_pin, row_pin)
    dx = displacement(w.displace_x, wave, col_pin, row_pin)
    return dx, dy


# ---------------------------------------------------------------------------
# Renderers


class _Progress:
    """The stand-in host's Progress: the cancel_at-th call returns -1."""

    def __init__(self, cancel_at: int | None):
        self.cancel_at = cancel_at
        self.count = 0

    def __call__(self, calls: list[dict], done: int, total: int) -> int:
        calls.append({"op": "Progress", "done": done, "total": total})
        self.count += 1
        return -1 if self.cancel_at is not None and self.count == self.cancel_at else 0


def render_direct(p: Params) -> tuple[list[dict], int]:
    w, calls = warp_setup(p)
    op = "SamplePixel16" if p.depth == 16 else "SamplePixel8"
    progress = _Progress(p.cancel_at)
    row_phase = 0
    ypos = 0
    for y in range(p.height):
        row_pin = row_pin_factor(w, y)
        column_phase = row_phase
        xpos = 0
        for x in range(p.width):
            # the step comes before the lookup: pixel x sees x + 1 steps
            column_phase = wrap32(column_phase + w.column_step)
            dx, dy = _sample_offsets(w, column_phase, x, y, row_pin)
            calls.append({"op": op, "x": wrap32(xpos + dx), "y": wrap32(ypos + dy)})
            xpos = wrap32(xpos + FIXED_ONE)
        rc = progress(calls, y + 1, p.height)
        if rc != 0:
            return calls, rc
        row_phase = wrap32(row_phase + w.row_step)
        ypos = wrap32(ypos + FIXED_ONE)
    return calls, 0


def render_supersampled(p: Params) -> tuple[list[dict], int]:
    s = p.antialiasing + 1
    fine_step = FIXED_ONE // s
    calls: list[dict] = [{"op": "GetCallbackAddress", "id": 31 if p.depth == 16 else 2}]
    w, prelude = warp_setup(p, s)
    calls.extend(prelude)

    strip_w = wrap32(s * p.width)
    if strip_w < 1 or s < 1:
        # NewStripBuffer refuses before any host call.
        calls.append({"op": "GetString", "index": MEMORY_STRING})
        calls.append({"op": "CopyText", "text": MEMORY_TEXT})
        return calls, OUT_OF_MEMORY_RESULT
    pixel_size = 8 if p.depth == 16 else 4
    row_bytes = wrap32(pixel_size * (strip_w + 1))
    calls.append({"op": "NewHandle", "size": wrap32(row_bytes * s)})
    calls.append({"op": "LockHandle"})

    op = "SampleCallback16" if p.depth == 16 else "SampleCallback8"
    source = [0, 0, strip_w, s]
    dest_top = 0
    progress = _Progress(p.cancel_at)
    result = 0
    row_phase = 0
    ypos = 0
    strip_rows = 0
    fine_rows = wrap32(s * p.height)
    for r in range(max(fine_rows, 0)):
        row_pin = row_pin_factor(w, r)
        column_phase = row_phase
        xpos = 0
        for c in range(strip_w):
            column_phase = wrap32(column_phase + w.column_step)
            dx, dy = _sample_offsets(w, column_phase, c, r, row_pin)
            # 32767, not 32768: half a pixel less one unit, on both axes
            calls.append({"op": op,
                          "x": wrap32(xpos + dx - 32767),
                          "y": wrap32(ypos + dy - 32767)})
            xpos = wrap32(xpos + fine_step)
        strip_rows += 1
        ypos = wrap32(ypos + fine_step)
        if strip_rows == s:
            calls.append({"op": "CopyImage", "src": list(source),
                          "dst": [0, dest_top, p.width, dest_top + 1]})
            dest_top += 1
            strip_rows = 0
        rc = progress(calls, r + 1, fine_rows)
        if rc != 0:
            result = rc
            break
        row_phase = wrap32(row_phase + w.row_step)
    calls.append({"op": "DisposeHandle"})
    return calls, result


def render_calls(p: Params) -> tuple[list[dict], int]:
    """Host calls of one CmdRender and FilterMain's result."""
    if p.wave_height == 0:
        return [{"op": "CopyImage", "src": None, "dst": None}], 0
    if p.high_quality:
        return render_supersampled(p)
    return render_direct(p)


def expected_trace(opts: dict) -> list[dict]:
    """The lines `quivara trace` should print for these options, result last."""
    calls, result = render_calls(params_from_options(opts))
    return calls + [{"result": result}]
