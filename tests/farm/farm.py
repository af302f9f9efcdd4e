"""What the scheduler tests share: a shot to share out, the install a node runs,
daemons started and stopped by their process ids, and the checks that judge a
farm's outputs against one machine's render.

A scheduler test proves four things about `quivara render --slice K/N`:

1. every slice, each run once by the scheduler, gives the files of a single
   render of the whole range, byte for byte, each frame rendered once;
2. a slice dropped is caught by those checks (the frames it holds are missing);
3. a slice run twice is caught too (more renders than frames);
4. a task killed in the middle of its slice, then run again with --resume,
   leaves the same complete set with no frame rendered twice.

2 and 3 are built on purpose, so that the checks of 1 and 4 are seen to fail
when they should.
"""

from __future__ import annotations

import hashlib
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path


class Failure(Exception):
    """The test cannot go on: a daemon did not start, a run went wrong."""


def say(text: str) -> None:
    print(text, flush=True)


def free_port() -> int:
    """A TCP port on the loopback nobody listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tail(path: Path, lines: int = 15) -> str:
    try:
        text = path.read_text(errors="replace").splitlines()
    except OSError as e:
        return f"({path}: {e.strerror})"
    return "\n".join("    " + line for line in text[-lines:])


def wait_for(condition, seconds: float, what: str, log: Path | None = None) -> None:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise Failure(f"{what} within {seconds:g} s" + (f"; the end of {log}:\n{tail(log)}" if log else ""))


class Daemon:
    """A daemon this test starts in the foreground and stops by its own pid."""

    def __init__(self, name: str, argv: list[str], log: Path, env: dict | None = None):
        self.name, self.argv, self.log, self.env = name, argv, log, env
        self.proc: subprocess.Popen | None = None

    def start(self) -> None:
        if not Path(self.argv[0]).exists():
            raise Failure(f"{self.name}: {self.argv[0]} is not installed (tools/install-deps.sh installs it)")
        with open(self.log, "ab") as out:
            self.proc = subprocess.Popen(self.argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                         env=self.env)
        time.sleep(0.1)
        if self.proc.poll() is not None:
            raise Failure(f"{self.name} exited at once with status {self.proc.returncode}; "
                          f"the end of {self.log}:\n{tail(self.log)}")

    def alive(self) -> bool:
        return self.proc is not None and self.proc.poll() is None

    def stop(self) -> None:
        if not self.alive():
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            say(f"{self.name} (pid {self.proc.pid}) ignored SIGTERM for 15 s: killing it")
            self.proc.kill()
            self.proc.wait()


class Scheduler:
    """A scheduler the test starts: `with` starts it and stops whatever of it did start,
    however the start ends. Subclasses give start() and __exit__()."""

    def start(self) -> None:
        raise NotImplementedError

    def __exit__(self, *exc) -> None:
        raise NotImplementedError

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.__exit__(None, None, None)  # whatever did start stops
            raise
        return self


def workspace(name: str) -> Path:
    """A fresh folder every daemon and every node can read (mkdtemp's is private)."""
    path = Path(tempfile.mkdtemp(prefix=f"quivara-{name}-"))
    path.chmod(0o755)
    return path


def install(build: Path, prefix: Path, cmake: str) -> Path:
    """The tool installed as a node has it: bin/quivara and lib/quivara/Quivara.so."""
    done = subprocess.run([cmake, "--install", str(build), "--prefix", str(prefix)], capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure(f"cmake --install {build} failed:\n{done.stdout}{done.stderr}")
    tool = prefix / "bin" / "quivara"
    if not tool.exists():
        raise Failure(f"the install gave no {tool}")
    return tool


REPORT = re.compile(r"^quivara render: (.*): (\d+) rendered, (\d+) skipped, (\d+) failed, (?:(\d+) cancelled, )?"
                    r"([0-9.]+) s$")


@dataclass
class Report:
    rendered: int
    skipped: int
    failed: int
    cancelled: int
    seconds: float


def report_of(stderr: str) -> Report | None:
    """The task's report: the last line of its standard error."""
    lines = stderr.strip().splitlines()
    m = REPORT.match(lines[-1]) if lines else None
    return Report(int(m[2]), int(m[3]), int(m[4]), int(m[5] or 0), float(m[6])) if m else None


@dataclass
class Task:
    """One run of one slice, as the scheduler reports it."""
    slice: int
    status: int | None  # None: killed
    stderr: str
    where: str = ""  # the node it ran on

    @property
    def report(self) -> Report | None:
        return report_of(self.stderr)


@dataclass
class Shot:
    """A range of frames of the test card, shared out in `slices` slices."""
    tool: Path
    size: str
    frames: tuple[int, int]
    slices: int
    options: list[str] = field(default_factory=list)
    pattern: str = "f.####.png"  # PNG: the same settings give the same bytes

    def numbers(self) -> list[int]:
        return list(range(self.frames[0], self.frames[1] + 1))

    def slice_frames(self, k: int) -> list[int]:
        """Slice k by the tool's own rule, worked out here independently."""
        count, first = len(self.numbers()), self.frames[0]
        each, longer = divmod(count, self.slices)
        begin = k * each + min(k, longer)
        return [first + i for i in range(begin, begin + each + (1 if k < longer else 0))]

    def name(self, n: int) -> str:
        return self.pattern.replace("####", f"{n:04d}")

    def command(self, out_dir: Path) -> list[str]:
        """A task's command line, up to --slice."""
        return [str(self.tool), "render", "--size", self.size, "--frames", f"{self.frames[0]}-{self.frames[1]}",
                *self.options, str(out_dir / self.pattern)]

    def render_here(self, out_dir: Path) -> None:
        """The single-machine render that every farm run must equal."""
        out_dir.mkdir(parents=True, exist_ok=True)
        done = subprocess.run(self.command(out_dir)[:-1] + ["--jobs", "0", str(out_dir / self.pattern)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise Failure(f"the single-machine render failed: {done.stderr}")

    def task_script(self, path: Path, out_dir: Path, pids: Path, head: str = "") -> Path:
        """A task: slice $1 of the shot, options after it. It notes its process id first
        (the same process, as it execs the tool), so that a test can kill it."""
        command = " ".join(shlex.quote(a) for a in self.command(out_dir))
        path.write_text(f"""#!/bin/sh
{head}k="$1"; shift
echo $$ > {shlex.quote(str(pids))}/"$k"
exec {command} --jobs 1 --slice "$k/{self.slices}" "$@"
""")
        path.chmod(0o755)
        pids.mkdir(exist_ok=True)
        return path


def digest(path: Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def check(shot: Shot, reference: Path, out_dir: Path, tasks: list[Task], made_by_killed: int = 0) -> list[str]:
    """What is wrong with a farm's outputs: a frame missing or unlike the single
    render, a task that failed, or renders counted in the reports (plus the frames
    a killed task left, which it could not report) that are not one per frame."""
    problems = []
    missing = [n for n in shot.numbers() if not (out_dir / shot.name(n)).exists()]
    if missing:
        problems.append(f"missing frames: {ranges(missing)}")
    differ = [n for n in shot.numbers() if n not in missing and digest(out_dir / shot.name(n)) != digest(reference / shot.name(n))]
    if differ:
        problems.append(f"frames unlike the single-machine render: {ranges(differ)}")
    for t in tasks:
        if t.status is not None and t.status != 0:
            problems.append(f"slice {t.slice} ended with status {t.status}: {t.stderr.strip()[-300:]}")
        elif t.status == 0 and t.report is None:
            problems.append(f"slice {t.slice} gave no report: {t.stderr.strip()[-300:]}")
    rendered = sum(t.report.rendered for t in tasks if t.report) + made_by_killed
    if rendered > len(shot.numbers()):
        problems.append(f"{rendered} renders for {len(shot.numbers())} frames: "
                        f"{rendered - len(shot.numbers())} frames rendered more than once")
    elif rendered < len(shot.numbers()) - len(missing):
        problems.append(f"{rendered} renders counted for {len(shot.numbers()) - len(missing)} frames made")
    return problems


def ranges(numbers: list[int]) -> str:
    out, start = [], None
    for i, n in enumerate(numbers):
        if start is None:
            start = n
        if i + 1 == len(numbers) or numbers[i + 1] != n + 1:
            out.append(f"{start}" if start == n else f"{start}-{n}")
            start = None
    return ", ".join(out)


class Watch(threading.Thread):
    """Kills the task of slice `k` once the first of its frames is on disk and before
    the last is, by what `kill` does (a signal to its pid, a scheduler's cancel)."""

    def __init__(self, shot: Shot, out_dir: Path, k: int, kill):
        super().__init__(daemon=True)
        self.shot, self.out_dir, self.k, self.kill = shot, out_dir, k, kill
        self.made_at_kill: int | None = None
        self.error: str | None = None
        self.stop = threading.Event()

    def made(self) -> int:
        return sum((self.out_dir / self.shot.name(n)).exists() for n in self.shot.slice_frames(self.k))

    def run(self) -> None:
        deadline = time.monotonic() + 120
        while not self.stop.is_set() and time.monotonic() < deadline:
            if self.made() > 0:
                try:
                    self.kill()
                except Exception as e:  # noqa: BLE001 - reported by the test
                    self.error = f"could not kill slice {self.k}: {e}"
                    return
                time.sleep(0.3)  # a rename already under way lands
                self.made_at_kill = self.made()
                return
            time.sleep(0.01)
        self.error = f"slice {self.k} made no frame to be killed after"


def prove(scheduler, shot: Shot, work: Path) -> list[str]:
    """Runs the four proofs on `scheduler`; returns what failed (empty: all held).

    `scheduler.run(shot, slices, out_dir, extra, watch)` runs one task per entry
    of `slices` (a slice may appear twice) with `extra` options, and returns their
    Tasks; `watch`, if given, is started once the tasks are submitted.
    `scheduler.killer(k)` gives the kill of slice k's task in the run going on."""
    failures = []
    reference = work / "single"
    t0 = time.monotonic()
    shot.render_here(reference)
    say(f"single-machine render of {len(shot.numbers())} frames: {time.monotonic() - t0:.1f} s")

    def attempt(label: str, slices: list[int], expect: str | None):
        out = work / label.replace(" ", "-")
        out.mkdir()
        t = time.monotonic()
        tasks = scheduler.run(shot, slices, out, [], None)
        problems = check(shot, reference, out, tasks)
        say(f"{label}: {len(tasks)} tasks in {time.monotonic() - t:.1f} s; the checks say: "
            f"{'; '.join(problems) if problems else 'all frames made once, as the single render'}")
        if expect is None and problems:
            failures.append(f"{label}: {'; '.join(problems)}")
        if expect is not None and not any(expect in p for p in problems):
            failures.append(f"{label}: the checks did not find it ({expect!r} expected, got {problems})")
        return tasks

    every = list(range(shot.slices))
    tasks = attempt("every slice once", every, None)
    nodes = sorted({t.where for t in tasks if t.where})
    say(f"tasks ran on: {', '.join(nodes) or '(not reported)'}")
    if hasattr(scheduler, "nodes") and len(nodes) < 2:
        failures.append(f"the slices were not spread over the nodes: {nodes}")

    dropped = shot.slices // 2
    attempt(f"slice {dropped} dropped", [k for k in every if k != dropped],
            f"missing frames: {ranges(shot.slice_frames(dropped))}")
    attempt(f"slice {dropped} run twice", every + [dropped], "rendered more than once")

    # A node lost in the middle of its slice: the scheduler's run fails for it, and
    # the slice run again with --resume finishes only what is missing.
    killed = 1 % shot.slices
    out = work / "killed-and-resumed"
    out.mkdir()
    watch = Watch(shot, out, killed, scheduler.killer(killed))
    t = time.monotonic()
    tasks = scheduler.run(shot, every, out, [], watch)
    watch.stop.set()
    watch.join()
    if watch.error:
        return failures + [watch.error]
    lost = [x for x in tasks if x.slice == killed]
    say(f"slice {killed} killed with {watch.made_at_kill} of {len(shot.slice_frames(killed))} frames made; "
        f"its task: {lost[0].status if lost else 'not reported'}")
    if not 0 < watch.made_at_kill < len(shot.slice_frames(killed)):
        return failures + [f"slice {killed} was not killed in the middle: {watch.made_at_kill} of "
                           f"{len(shot.slice_frames(killed))} frames were made"]
    if any(x.status == 0 for x in lost):
        failures.append(f"the killed slice {killed} was reported done")
    left = [n for n in shot.slice_frames(killed) if not (out / shot.name(n)).exists()]
    if check(shot, reference, out, [x for x in tasks if x.slice != killed], watch.made_at_kill) != [
            f"missing frames: {ranges(left)}"]:
        failures.append("after the kill, the checks did not find exactly the frames the killed task left")
    resumed = scheduler.run(shot, [killed], out, ["--resume"], None)
    done = [x for x in tasks if x.slice != killed] + resumed
    problems = check(shot, reference, out, done, watch.made_at_kill)
    r = resumed[0].report if resumed else None
    say(f"slice {killed} run again with --resume: {r}; {time.monotonic() - t:.1f} s in all; the checks say: "
        f"{'; '.join(problems) if problems else 'all frames made once, as the single render'}")
    if problems:
        failures.append("killed and resumed: " + "; ".join(problems))
    if r is None or r.skipped != watch.made_at_kill:
        failures.append(f"the resumed slice skipped {r.skipped if r else '?'} frames, not the "
                        f"{watch.made_at_kill} the killed task made")
    return failures


def main(description: str, start) -> int:
    """The command line both tests share; `start(work)` gives a running scheduler,
    a context manager that stops what it started."""
    import argparse
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build", type=Path, required=True, help="the build folder to install on the nodes")
    parser.add_argument("--cmake", default="cmake", help="the cmake that installs it")
    parser.add_argument("--keep", action="store_true", help="leave the work folder for a look")
    args = parser.parse_args()
    work = workspace(Path(sys.argv[0]).stem.replace("_", "-"))
    say(f"work folder: {work}")
    failures = []
    try:
        tool = install(args.build, work / "opt", args.cmake)
        # Full-HD frames take long enough (a few tenths of a second each) that a task is
        # caught between its first frame and its last whatever the machine.
        shot = Shot(tool, "1920x1080", (1001, 1024), 6)
        with start(work) as scheduler:
            failures = prove(scheduler, shot, work)
    except Failure as e:
        failures = [str(e)]
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        say(f"FAILED: {f}")
    if not failures:
        say("passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit("run parallel_over_ssh.py or slurm_array.py")
