#!/usr/bin/env python3
"""tools/install-deps.sh against a made-up Debian: apt-get, dpkg-query and the service
helpers are stand-ins on PATH that record what they were asked, so the test sees that the
farm tests' daemons are neither started nor enabled, that other services are left to the
system's own policy, and that the policy-rc.d which forbids the starts is gone afterwards,
even when apt-get fails, with any earlier one put back.

    install_deps_test.py --script tools/install-deps.sh
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = ""

# The stand-ins read and write the made-up system's state in $FAKE.
FAKES = {
    "dpkg-query": r'''
        if [ "$1" = -L ]; then cat "$FAKE/files/$2" 2>/dev/null; exit 0; fi
        if [ $# -eq 3 ]; then  # -W -f='${Status}' PACKAGE
          grep -qx "$3" "$FAKE/installed" && printf 'install ok installed' && exit 0; exit 1
        fi
        sed 's/^/install ok installed /' "$FAKE/installed"
    ''',
    "apt-get": r'''
        echo "apt-get $*" >> "$FAKE/log"
        [ "$1" = install ] || exit 0
        # What a maintainer script would be told: invoke-rc.d asks with the init
        # script's name, deb-systemd-invoke with the unit's.
        for service in "--quiet ssh" ssh.service "--quiet munge" slurmctld.service dbus.service; do
          if [ -x "$QUIVARA_POLICY_RC_D" ]; then
            "$QUIVARA_POLICY_RC_D" $service start; echo "start $service: $?" >> "$FAKE/log"
          else
            echo "start $service: no policy-rc.d" >> "$FAKE/log"
          fi
        done
        [ -e "$FAKE/fail" ] && exit 100
        for p in "$@"; do case "$p" in -*|install) ;; *) echo "$p" >> "$FAKE/installed" ;; esac; done
        cat "$FAKE/brings" >> "$FAKE/installed" 2>/dev/null
        exit 0
    ''',
    "deb-systemd-helper": 'echo "deb-systemd-helper $* (as $DPKG_MAINTSCRIPT_PACKAGE)" >> "$FAKE/log"',
    "update-rc.d": 'echo "update-rc.d $*" >> "$FAKE/log"',
    "id": 'echo 0',
}


class InstallDeps(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="quivara-install-deps-")
        self.addCleanup(self.dir.cleanup)
        self.fake = os.path.join(self.dir.name, "system")
        self.bin = os.path.join(self.dir.name, "bin")
        os.makedirs(os.path.join(self.fake, "files"))
        os.makedirs(self.bin)
        for name, body in FAKES.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write("#!/bin/bash\n" + textwrap.dedent(body))
            os.chmod(path, 0o755)
        self.policy = os.path.join(self.dir.name, "policy-rc.d")
        every = subprocess.run([SCRIPT, "--list", "test"], capture_output=True, text=True, check=True).stdout.split()
        # Everything is there but the ssh server, munge and Slurm, whose slurmd was
        # installed before (and so is left as it was); Slurm brings slurmctld, and the ssh
        # server dbus, a service that is no farm daemon.
        self.write("installed", "\n".join([p for p in every if p not in ("openssh-server", "munge", "slurm-wlm")] +
                                          ["slurmd"]))
        self.write("brings", "openssh-sftp-server\nslurmctld\ndbus")
        self.write("files/openssh-server", "/lib/systemd/system/ssh.service\n/lib/systemd/system/ssh@.service\n"
                                           "/lib/systemd/system/ssh.socket\n/etc/init.d/ssh\n/usr/sbin/sshd")
        self.write("files/munge", "/lib/systemd/system/munge.service\n/etc/init.d/munge")
        self.write("files/slurmctld", "/lib/systemd/system/slurmctld.service")
        self.write("files/slurmd", "/lib/systemd/system/slurmd.service")
        self.write("files/dbus", "/lib/systemd/system/dbus.service\n/lib/systemd/system/dbus.socket")

    def write(self, name: str, text: str) -> None:
        with open(os.path.join(self.fake, name), "w") as f:
            f.write(text + "\n")

    def install(self, *args: str) -> subprocess.CompletedProcess:
        env = dict(os.environ, PATH=self.bin + os.pathsep + os.environ["PATH"], FAKE=self.fake,
                   QUIVARA_POLICY_RC_D=self.policy)
        return subprocess.run([SCRIPT, *args], env=env, capture_output=True, text=True, timeout=60)

    def log(self) -> list[str]:
        try:
            with open(os.path.join(self.fake, "log")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def test_farm_daemons_are_neither_started_nor_enabled_and_the_policy_goes_afterwards(self):
        p = self.install("test")
        self.assertEqual(p.returncode, 0, p.stderr)
        log = self.log()
        self.assertEqual([line for line in log if line.startswith("start ")],
                         ["start --quiet ssh: 101", "start ssh.service: 101", "start --quiet munge: 101",
                          "start slurmctld.service: 101", "start dbus.service: 0"])
        self.assertFalse(os.path.exists(self.policy), "policy-rc.d left behind")
        disabled = [line for line in log if line.startswith(("deb-systemd-helper", "update-rc.d"))]
        self.assertEqual(sorted(disabled), ["deb-systemd-helper disable munge.service (as munge)",
                                            "deb-systemd-helper disable slurmctld.service (as slurmctld)",
                                            "deb-systemd-helper disable ssh.service (as openssh-server)",
                                            "deb-systemd-helper disable ssh.socket (as openssh-server)",
                                            "update-rc.d munge disable", "update-rc.d ssh disable"])

    def test_the_policy_goes_when_apt_get_fails_and_an_earlier_one_comes_back(self):
        self.write("fail", "")
        for earlier in (None, "#!/bin/sh\n# a container's own: nothing starts\nexit 101\n"):
            with self.subTest(earlier=earlier is not None):
                if earlier:
                    with open(self.policy, "w") as f:
                        f.write(earlier)
                    os.chmod(self.policy, 0o755)
                p = self.install("test")
                self.assertNotEqual(p.returncode, 0)
                # The farm's daemons are refused; dbus gets the earlier policy's answer.
                self.assertIn("start --quiet ssh: 101", self.log())
                self.assertEqual(self.log()[-1], f"start dbus.service: {101 if earlier else 0}")
                if earlier:
                    with open(self.policy) as f:
                        self.assertEqual(f.read(), earlier)
                    self.assertFalse(os.path.exists(self.policy + ".quivara-saved"))
                else:
                    self.assertFalse(os.path.exists(self.policy), "policy-rc.d left behind")

    def test_nothing_missing_touches_nothing(self):
        self.install("test")
        os.remove(os.path.join(self.fake, "log"))
        p = self.install("test")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.log(), [])

    def test_each_set_holds_the_one_before_and_a_wrong_name_is_refused(self):
        sets = {name: subprocess.run([SCRIPT, "--list", name], capture_output=True, text=True,
                                     check=True).stdout.split() for name in ("demo", "bridges", "test")}
        self.assertLess(set(sets["demo"]), set(sets["bridges"]))
        self.assertLess(set(sets["bridges"]), set(sets["test"]))
        # What only the tests need stays out of the demo's set.
        self.assertFalse({"libgtest-dev", "wine", "openssh-server", "slurm-wlm", "munge"} & set(sets["demo"]))
        p = self.install("everything")
        self.assertEqual(p.returncode, 2)
        self.assertIn('"everything": expected demo, bridges or test', p.stderr)


def main() -> int:
    global SCRIPT
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--script", required=True)
    args, rest = parser.parse_known_args()
    SCRIPT = os.path.abspath(args.script)
    return 0 if unittest.main(argv=[sys.argv[0], *rest], exit=False, verbosity=2).result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
