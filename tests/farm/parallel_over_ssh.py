#!/usr/bin/env python3
"""GNU parallel sharing the slices of a shot over three "nodes" reached by ssh.

    parallel_over_ssh.py --build BUILD [--cmake CMAKE] [--keep]

Starts sshd on a free loopback port with a throwaway host key and client key,
names three nodes in an ssh configuration (all of them this machine), installs
the tool from BUILD as a node has it, and runs the proofs of farm.py through
`parallel --ssh ... -S 2/node1,2/node2,2/node3`. Stops sshd by its pid at the
end. Exit status 0 when every proof holds, 1 otherwise (a daemon that cannot
start is a failure, with its reason).
"""

from __future__ import annotations

import os
import shlex
import signal
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import farm  # noqa: E402
from farm import Daemon, Failure, Task  # noqa: E402


class ParallelOverSsh(farm.Scheduler):
    nodes = ["node1", "node2", "node3"]

    def __init__(self, work: Path):
        self.dir = work / "ssh"
        self.dir.mkdir(mode=0o700)
        self.port = farm.free_port()
        self.config = self.dir / "config"
        self.sshd = Daemon("sshd", ["/usr/sbin/sshd", "-D", "-e", "-f", str(self.dir / "sshd_config")],
                           self.dir / "sshd.log")
        self.pids: Path | None = None

    def start(self) -> None:
        d = self.dir
        for key in ("host_key", "client_key"):
            done = subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(d / key)],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                raise Failure(f"ssh-keygen could not make a key: {done.stderr.strip()}")
        (d / "authorized_keys").write_text((d / "client_key.pub").read_text())
        (d / "authorized_keys").chmod(0o600)
        (d / "sshd_config").write_text(f"""Port {self.port}
ListenAddress 127.0.0.1
HostKey {d}/host_key
AuthorizedKeysFile {d}/authorized_keys
PidFile {d}/sshd.pid
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
StrictModes no
MaxStartups 30
""")
        host_key = (d / "host_key.pub").read_text().split()[:2]
        (d / "known_hosts").write_text(f"[127.0.0.1]:{self.port} {' '.join(host_key)}\n")
        self.config.write_text(f"""Host {' '.join(self.nodes)}
  HostName 127.0.0.1
  Port {self.port}
  IdentityFile {d}/client_key
  IdentitiesOnly yes
  UserKnownHostsFile {d}/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  LogLevel ERROR
""")
        # sshd refuses to start without its privilege-separation folder.
        Path("/run/sshd").mkdir(mode=0o755, parents=True, exist_ok=True)
        self.sshd.start()
        farm.wait_for(lambda: self.reachable(), 20, f"sshd did not answer on 127.0.0.1:{self.port}", self.sshd.log)

    def reachable(self) -> bool:
        if not self.sshd.alive():
            raise Failure(f"sshd exited with status {self.sshd.proc.returncode}; the end of its log:\n"
                          f"{farm.tail(self.sshd.log)}")
        done = subprocess.run(["ssh", "-F", str(self.config), "node1", "true"], capture_output=True, text=True,
                              timeout=20)
        return done.returncode == 0

    def __exit__(self, *exc):
        self.sshd.stop()

    def run(self, shot: farm.Shot, slices: list[int], out: Path, extra: list[str], watch) -> list[Task]:
        self.pids = out / "pids"
        script = shot.task_script(out / "task.sh", out, self.pids)
        joblog, results = out / "joblog", out / "results"
        command = " ".join([shlex.quote(str(script)), "{}", *map(shlex.quote, extra)])
        # Two tasks at once on each node; each job's output comes back into results/SEQ/.
        argv = ["parallel", "--will-cite", "--ssh", f"ssh -F {self.config}",
                "-S", ",".join(f"2/{n}" for n in self.nodes), "--joblog", str(joblog),
                "--results", f"{results}/{{#}}/", command, ":::", *map(str, slices)]
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if watch:
            watch.start()
        _, err = proc.communicate(timeout=600)
        if not joblog.exists():
            raise Failure(f"parallel wrote no job log (status {proc.returncode}): {err.strip()}")
        tasks = []
        for line in joblog.read_text().splitlines()[1:]:
            seq, host, _, _, _, _, exitval, sig = line.split("\t")[:8]
            stderr_file = results / seq / "stderr"
            status = int(exitval) if int(sig) == 0 else None
            tasks.append(Task(slices[int(seq) - 1], status,
                              stderr_file.read_text() if stderr_file.exists() else "", host))
        return tasks

    def killer(self, k: int):
        def kill():
            pid_file = self.pids / str(k)
            farm.wait_for(pid_file.exists, 10, f"slice {k} noted no process id")
            os.kill(int(pid_file.read_text()), signal.SIGKILL)
        return kill


if __name__ == "__main__":
    sys.exit(farm.main(__doc__, ParallelOverSsh))
