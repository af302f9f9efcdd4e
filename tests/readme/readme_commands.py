#!/usr/bin/env python3
"""The README works as written: every shell block in it is run, or is run by the test
that the block names.

    readme_commands.py --readme README.md --build build [--windows-build build-windows]

The convention, for whoever adds a command to the README:

- Every code block is a shell block: an indented block, or a fenced one marked `sh`,
  `bash`, `console` or `shell` (fences of other languages, `python` or `yaml`, are
  files, not commands). Each is run here, in README order, in one scratch folder that
  holds the inputs the README's examples name (`plate.exr`, `shot.####.png`, `clip.mp4`,
  ... : see `make_world`), `out/` as `make demo` leaves it, an empty `docs/`, and links
  to the repository's `tools/`, `tests/`, `bench/`, `fuzz/`, `cmake/` and `src/` and to
  the build as `build/`; `quivara` on PATH is the build's. A block runs as one bash script under `set -euo pipefail` and must exit 0. A
  line continued with a backslash is one command; a trailing comment after two spaces is
  a comment.
- A block whose lines start with `$ ` is a transcript: each command runs, and what it
  prints (standard output, then standard error) must be the lines below it, whatever
  its exit status.
- A file the repository holds that a block writes (`docs/waves.png`, say) must come out
  byte for byte as the repository has it: the README's pictures are made by the
  commands shown beside them.
- An HTML comment on the line before a block (a blank line may stand between) changes
  how it is taken:
    <!-- readme-test: illustrative (WHY) -->  not run: a synopsis, a formula, a farm
        script that needs a real cluster, an install into the system, an hour of fuzzing;
    <!-- readme-test: run by PATH -->  PATH (from the repository's top) runs these
        commands: each must appear in it word for word (in its text, or, for a Python
        file, in one of its string constants);
    <!-- readme-test: windows -->  run only with --windows-build, in the windows
        preset's tests, with `build-windows/` linked to that build;
    <!-- readme-test: file NAME -->  a fenced block that is the content of NAME, written
        into the scratch folder before any block runs.
- Whatever the marker, every repository script that a block runs by its path must exist
  and have its run bit (`git update-index --chmod=+x`).

Commands in running text (between backticks) are not found by this test: a command a
reader should be able to paste goes in a block.

Exit status 0 when every block passed, 1 otherwise.
"""

from __future__ import annotations

import argparse
import ast
import filecmp
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
from dataclasses import dataclass

SHELL_FENCES = {"sh", "bash", "console", "shell"}
MARKER = re.compile(r"<!--\s*readme-test:\s*(illustrative|run by|windows|file)\b\s*(.*?)\s*-->")
TRAILING_COMMENT = re.compile(r"\s{2,}#\s.*$")
# Folders of the repository that blocks name by path.
LINKED = ("tools", "tests", "bench", "fuzz", "cmake", "src")


@dataclass
class Block:
    line: int  # where it starts in the README, counting from 1
    text: str
    marker: str = ""  # illustrative, run by, windows, file, or "" (run here)
    argument: str = ""
    fence: str | None = None  # a fenced block's language, None for an indented one

    @property
    def commands(self) -> list[str]:
        """The block's commands: continuations joined, trailing comments and prompts dropped."""
        commands, current = [], ""
        for raw in self.text.splitlines():
            if self.transcript and not raw.startswith("$ "):
                continue
            line = raw[2:] if raw.startswith("$ ") else raw
            current += line
            if current.endswith("\\"):
                current = current[:-1].rstrip() + " "
                continue
            if current.strip() and not current.lstrip().startswith("#"):
                commands.append(TRAILING_COMMENT.sub("", current).strip())
            current = ""
        return commands

    @property
    def transcript(self) -> bool:
        return self.text.startswith("$ ")

    def __str__(self) -> str:
        return f"README.md:{self.line}"


def blocks_of(readme: str) -> list[Block]:
    lines = readme.splitlines()
    blocks: list[Block] = []
    marker = None  # (kind, argument, the line it stood on)
    i = 0
    while i < len(lines):
        line = lines[i]
        found = MARKER.search(line)
        if found:
            marker = (found.group(1), found.group(2).strip("() "), i)
            i += 1
            continue
        fence = re.match(r"^```\s*([\w+-]*)\s*$", line)
        indented = line.startswith("    ") and line.strip() and (i == 0 or not lines[i - 1].strip())
        if not fence and not indented:
            if line.strip():
                marker = None  # a marker belongs to the block right after it
            i += 1
            continue
        start = i
        body = []
        if fence:
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            i += 1
        else:
            while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                body.append(lines[i][4:])
                i += 1
            while body and not body[-1].strip():
                body.pop()
        kind, argument = (marker[0], marker[1]) if marker else ("", "")
        blocks.append(Block(start + 1, "\n".join(body), kind, argument, fence.group(1) if fence else None))
        marker = None
    return blocks


def is_shell(block: Block) -> bool:
    return block.fence is None or block.fence in SHELL_FENCES


def string_constants(path: str) -> list[str]:
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    return [node.value for node in ast.walk(tree) if isinstance(node, ast.Constant) and isinstance(node.value, str)]


def run(command: list[str] | str, cwd: str, env: dict | None = None, timeout: int = 600) -> subprocess.CompletedProcess:
    shell = isinstance(command, str)
    return subprocess.run(command, cwd=cwd, env=env, shell=shell, executable="/bin/bash" if shell else None,
                          capture_output=True, text=True, timeout=timeout)


def make_world(folder: str, tool: str, source: str) -> None:
    """The inputs the README's commands name, small, made by the tool from its test card,
    and the demo's pictures in out/."""
    def quivara(*args: str) -> None:
        p = run([tool, "render", "--quiet", *args], folder)
        if p.returncode:
            raise RuntimeError(f"making the README's inputs: quivara render {' '.join(args)}: {p.stderr}")

    for sub in ("docs", "photos", "scans", "warped"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    card = ["--wave-height", "0", "--size"]
    quivara(*card, "64x36", "builtin:testcard", "plate.exr")
    quivara(*card, "64x36", "builtin:testcard", "plate.dpx")
    quivara(*card, "64x36", "builtin:testcard", "plate.png")
    quivara(*card, "96x54", "builtin:testcard", "flag.png")
    for name in ("a", "b"):
        quivara(*card, "48x32", "builtin:testcard", f"photos/{name}.jpg")
        quivara(*card, "48x32", "builtin:testcard", f"scans/{name}.tif")
    for frames in ("1-240", "1001-1100"):
        quivara(*card, "16x10", "--frames", frames, "builtin:testcard", "shot.####.png")
    quivara(*card, "16x10", "--frames", "1001-1240", "builtin:testcard", "plate.####.exr")
    quivara("--size", "64x36", "--frames", "0-199", "builtin:testcard", "plate.mov")
    p = run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=64x36:r=30:d=1", "-f", "lavfi", "-i",
             "sine=d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "clip.mp4"], folder)
    if p.returncode:
        raise RuntimeError(f"making clip.mp4: {p.stderr}")
    p = run([os.path.join(source, "tools", "demo.sh"), tool, "out"], folder)
    if p.returncode:
        raise RuntimeError(f"tools/demo.sh: {p.stderr}")


def script_paths(command: str) -> list[str]:
    """Repository scripts a command runs by their path (the first word, after any VAR=value)."""
    words = [w for w in command.split() if not re.match(r"^\w+=", w)]
    if not words:
        return []
    first = words[0]
    if any(first.startswith(f"{folder}/") for folder in LINKED + (".ci",)):
        return [first]
    return []


class Checker:
    def __init__(self, args: argparse.Namespace):
        self.args = args
        self.source = os.path.dirname(os.path.abspath(args.readme))
        self.failures: list[str] = []

    def fail(self, block: Block, text: str) -> None:
        self.failures.append(f"{block}: {text}")

    def check_scripts(self, block: Block) -> None:
        for command in block.commands:
            for path in script_paths(command):
                full = os.path.join(self.source, path)
                if not os.path.isfile(full):
                    self.fail(block, f"{path}: no such script in the repository")
                elif not os.stat(full).st_mode & stat.S_IXUSR:
                    self.fail(block, f"{path} has no run bit, so `{command}` gives \"Permission denied\": "
                                     f"git update-index --chmod=+x {path}")

    def check_run_by(self, block: Block) -> None:
        path = os.path.join(self.source, block.argument)
        if not os.path.isfile(path):
            self.fail(block, f"run by {block.argument}: no such file")
            return
        with open(path, encoding="utf-8") as f:
            haystacks = [f.read()]
        if path.endswith(".py"):
            haystacks += string_constants(path)
        for command in block.commands:
            if not any(command in h for h in haystacks):
                self.fail(block, f"`{command}` is not in {block.argument}, which should run it")

    def world(self) -> str:
        folder = tempfile.mkdtemp(prefix="quivara-readme-")
        for name in LINKED:
            os.symlink(os.path.join(self.source, name), os.path.join(folder, name))
        os.symlink(os.path.abspath(self.args.build), os.path.join(folder, "build"))
        if self.args.windows_build:
            os.symlink(os.path.abspath(self.args.windows_build), os.path.join(folder, "build-windows"))
        if not self.args.windows_build:  # the Windows blocks name no input
            make_world(folder, os.path.join(os.path.abspath(self.args.build), "bin", "quivara"), self.source)
        return folder

    def env(self) -> dict:
        env = dict(os.environ)
        env["PATH"] = os.path.join(os.path.abspath(self.args.build), "bin") + os.pathsep + env.get("PATH", "")
        env.pop("QUIVARA_MODULE", None)
        return env

    def run_block(self, block: Block, folder: str) -> None:
        if block.transcript:
            lines = block.text.splitlines()
            for k, line in enumerate(lines):
                if not line.startswith("$ "):
                    continue
                want = []
                for following in lines[k + 1:]:
                    if following.startswith("$ "):
                        break
                    want.append(following)
                p = run(line[2:], folder, self.env())
                got = (p.stdout + p.stderr).splitlines()
                if got != want:
                    self.fail(block, f"`{line[2:]}` printed\n  " + "\n  ".join(got) + "\nwhere the README shows\n  " +
                              "\n  ".join(want))
            return
        script = "set -euo pipefail\n" + "\n".join(block.commands) + "\n"
        before = snapshot(folder)
        p = run(script, folder, self.env())
        print(f"{block}: {len(block.commands)} command(s), exit {p.returncode}", flush=True)
        if p.returncode:
            self.fail(block, f"exit {p.returncode}\n{script}stdout: {p.stdout[-1500:]}\nstderr: {p.stderr[-3000:]}")
            return
        for name in sorted(snapshot(folder) - before):
            kept = os.path.join(self.source, name)
            if os.path.isfile(kept) and not filecmp.cmp(kept, os.path.join(folder, name), shallow=False):
                self.fail(block, f"wrote {name} otherwise than the repository holds it: the picture was not made by "
                                 "the command shown (run the block and commit its output)")

    def check(self) -> int:
        with open(self.args.readme, encoding="utf-8") as f:
            blocks = blocks_of(f.read())
        folder = self.world()
        try:
            for block in blocks:
                if block.marker == "file":
                    with open(os.path.join(folder, block.argument), "w", encoding="utf-8") as f:
                        f.write(block.text + "\n")
            for block in blocks:
                if not is_shell(block) or block.marker == "file":
                    continue
                self.check_scripts(block)
                if block.marker == "run by":
                    self.check_run_by(block)
                elif block.marker == "windows":
                    if self.args.windows_build:
                        self.run_block(block, folder)
                elif block.marker == "illustrative":
                    if not block.argument:
                        self.fail(block, "an illustrative block says why it is not run: (WHY)")
                elif not self.args.windows_build:
                    self.run_block(block, folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        for failure in self.failures:
            print(failure, file=sys.stderr)
        print(f"{len(blocks)} blocks, {len(self.failures)} failures")
        return 1 if self.failures else 0


def snapshot(folder: str) -> set[str]:
    """The files under folder, as paths relative to it, not following the links to the repository."""
    found = set()
    for root, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(root, d))]
        for name in files:
            path = os.path.join(root, name)
            found.add(os.path.relpath(path, folder))
    return found


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--build", required=True, help="the Linux build: build/ of the README's commands")
    parser.add_argument("--windows-build", help="run the blocks marked windows, with this as build-windows/")
    return Checker(parser.parse_args()).check()


if __name__ == "__main__":
    sys.exit(main())
