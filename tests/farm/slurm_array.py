#!/usr/bin/env python3
"""A single-node Slurm cluster running the slices of a shot as an array job.

    slurm_array.py --build BUILD [--cmake CMAKE] [--keep]

Starts munged on a private socket, then slurmctld and slurmd on free loopback
ports with a configuration generated here, installs the tool from BUILD as a
node has it, and runs the proofs of farm.py through `sbatch --array`. At the
end, cancels every job of this cluster, waits for them to go (their slurmstepd
outlives slurmd), and stops slurmd, slurmctld and munged by their pids. Exit
status 0 when every proof holds, 1 otherwise (a daemon that cannot start is a
failure, with its reason).
"""

from __future__ import annotations

import os
import re
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import farm  # noqa: E402
from farm import Daemon, Failure, Task  # noqa: E402

CPUS = 6  # tasks at once on the one node


class SlurmCluster(farm.Scheduler):
    def __init__(self, work: Path):
        self.dir = work / "slurm"
        self.munge = work / "munge"
        for d in (self.dir, self.dir / "state", self.dir / "spool", self.munge):
            d.mkdir(mode=0o755)
        self.conf = self.dir / "slurm.conf"
        self.env = dict(os.environ, SLURM_CONF=str(self.conf))
        socket = self.munge / "munge.socket"
        self.munged = Daemon("munged", ["/usr/sbin/munged", "--foreground", "--force", f"--socket={socket}",
                                        f"--key-file={self.munge}/munge.key", f"--pid-file={self.munge}/munged.pid",
                                        f"--seed-file={self.munge}/munged.seed",
                                        f"--log-file={self.munge}/munged.log"], self.munge / "out.log")
        self.slurmctld = Daemon("slurmctld", ["/usr/sbin/slurmctld", "-D", "-i"], self.dir / "slurmctld.out",
                                self.env)
        self.slurmd = Daemon("slurmd", ["/usr/sbin/slurmd", "-D", "-N", "localhost"], self.dir / "slurmd.out", self.env)
        self.job: str | None = None

    def start(self) -> None:
        done = subprocess.run(["/usr/sbin/mungekey", "--create", f"--keyfile={self.munge}/munge.key"],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise Failure(f"mungekey could not make a key: {done.stderr.strip()} (is munge installed?)")
        d = self.dir
        # Every line here was needed on this machine: the cluster's name; munge on its own
        # socket; process tracking without the cgroup freezer; cores as the consumable
        # (else array tasks run one after another); the loopback alone.
        self.conf.write_text(f"""ClusterName=quivara
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort={farm.free_port()}
SlurmdPort={farm.free_port()}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.munge}/munge.socket
StateSaveLocation={d}/state
SlurmdSpoolDir={d}/spool
SlurmctldPidFile={d}/slurmctld.pid
SlurmdPidFile={d}/slurmd.pid
SlurmctldLogFile={d}/slurmctld.log
SlurmdLogFile={d}/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
SlurmdParameters=config_overrides
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
SchedulerParameters=sched_interval=1
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MinJobAge=600
NodeName=localhost NodeAddr=127.0.0.1 CPUs={CPUS} State=UNKNOWN
PartitionName=farm Nodes=localhost Default=YES MaxTime=INFINITE State=UP
""")
        self.munged.start()
        farm.wait_for(lambda: (self.munge / "munge.socket").exists(), 10, "munged made no socket",
                      self.munge / "munged.log")
        self.slurmctld.start()
        self.slurmd.start()
        farm.wait_for(self.idle, 30, "the node did not come up idle in sinfo", d / "slurmctld.log")

    def idle(self) -> bool:
        for daemon in (self.munged, self.slurmctld, self.slurmd):
            if not daemon.alive():
                raise Failure(f"{daemon.name} exited with status {daemon.proc.returncode}; the end of its log:\n"
                              f"{farm.tail(daemon.log)}")
        done = subprocess.run(["sinfo", "-h", "-o", "%t"], capture_output=True, text=True, env=self.env)
        return done.stdout.strip() == "idle"

    def __exit__(self, *exc):
        # slurmstepd outlives slurmd: the jobs go first, then the daemons.
        if self.slurmctld.alive():
            subprocess.run(["scancel", "--full", "--quiet", "--user", str(os.getuid())], env=self.env,
                           capture_output=True)
            try:
                farm.wait_for(lambda: not self.queue(), 30, "jobs were still running after scancel")
            except Failure as e:
                farm.say(f"warning: {e}")
        for daemon in (self.slurmd, self.slurmctld, self.munged):
            daemon.stop()

    def queue(self) -> list[str]:
        done = subprocess.run(["squeue", "-h", "-o", "%i"], capture_output=True, text=True, env=self.env)
        return done.stdout.split()

    def run(self, shot: farm.Shot, slices: list[int], out: Path, extra: list[str], watch) -> list[Task]:
        script = shot.task_script(out / "task.sh", out, out / "pids")
        batch = out / "task.sbatch"
        batch.write_text(f"""#!/bin/sh
exec {script} "$SLURM_ARRAY_TASK_ID" "$@"
""")
        # A slice given twice goes into a second array job: one array holds each index once.
        rounds, seen = [[]], set()
        for k in slices:
            if k in seen:
                rounds.append([k])
            else:
                rounds[0].append(k)
                seen.add(k)
        logs = out / "logs"
        logs.mkdir(exist_ok=True)
        jobs = []
        for r, ks in enumerate(rounds):
            done = subprocess.run(["sbatch", "--parsable", f"--array={','.join(map(str, ks))}", "-c", "1",
                                   "-J", "quivara", "-D", str(out), "-o", f"{logs}/%A_%a.out",
                                   "-e", f"{logs}/%A_%a.err", str(batch), *extra],
                                  capture_output=True, text=True, env=self.env)
            if done.returncode != 0:
                raise Failure(f"sbatch refused the job: {done.stderr.strip()}")
            jobs.append(done.stdout.strip().split(";")[0])
            if r == 0:
                self.job = jobs[0]
                if watch:
                    watch.start()
        farm.wait_for(lambda: not self.tasks_of(jobs), 600, "the array jobs did not finish")
        tasks = []
        for job in jobs:
            shown = subprocess.run(["scontrol", "-o", "show", "job", job], capture_output=True, text=True,
                                   env=self.env)
            for line in shown.stdout.splitlines():
                fields = dict(re.findall(r"(\w+)=(\S*)", line))
                k = int(fields["ArrayTaskId"])
                code, sig = map(int, fields["ExitCode"].split(":"))
                ended = fields["JobState"] in ("COMPLETED", "FAILED") and sig == 0  # else killed or cancelled
                err = logs / f"{job}_{k}.err"
                tasks.append(Task(k, code if ended else None, err.read_text() if err.exists() else "",
                                  fields.get("BatchHost", "")))
        return tasks

    def tasks_of(self, jobs: list[str]) -> set[str]:
        return {i for i in self.queue() if i.split("_")[0] in jobs}

    def killer(self, k: int):
        def kill():
            done = subprocess.run(["scancel", "--signal=KILL", "--full", f"{self.job}_{k}"], capture_output=True,
                                  text=True, env=self.env)
            if done.returncode != 0:
                raise Failure(f"scancel: {done.stderr.strip()}")
        return kill


if __name__ == "__main__":
    sys.exit(farm.main(__doc__, SlurmCluster))
