#!/usr/bin/env python3
"""tools/install-deps.sh against a made-up Debian: apt-get, dpkg-query and the service
helpers are stand-ins on PATH that record what they were asked, so the test sees that
services are neither started nor enabled, and that the policy-rc.d which forbids the
starts is gone afterwards, even when apt-get fails, with any earlier one put back.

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
        if [ -x "$QUIVARA_POLICY_RC_D" ]; then
          "$QUIVARA_POLICY_RC_D" ssh start; echo "policy-rc.d answers $?" >> "$FAKE/log"
        else
          echo "no policy-rc.d" >> "$FAKE/log"
        fi
        [ -e "$FAKE/fail" ] && exit 100
        for p in "$@"; do case "$p" in -*|install) ;; *) echo "$p" >> "$FAKE/installed" ;; esac; done
        cat "$FAKE/brings" >> "$FAKE/installed" 2>/dev/null
        exit 0
    ''',
    "deb-systemd-helper": 'echo "deb-systemd-helper $*" >> "$FAKE/log"',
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
        # Everything is there but the ssh server and munge; cron, installed before, has a
        # service of its own that must be left alone.
        self.write("installed", "\n".join([p for p in every if p not in ("openssh-server", "munge")] + ["cron"]))
        self.write("brings", "openssh-sftp-server")
        self.write("files/openssh-server", "/lib/systemd/system/ssh.service\n/lib/systemd/system/ssh@.service\n"
                                           "/etc/init.d/ssh\n/usr/sbin/sshd")
        self.write("files/munge", "/lib/systemd/system/munge.service")
        self.write("files/cron", "/lib/systemd/system/cron.service\n/etc/init.d/cron")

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

    def test_services_are_neither_started_nor_enabled_and_the_policy_goes_afterwards(self):
        p = self.install("test")
        self.assertEqual(p.returncode, 0, p.stderr)
        log = self.log()
        self.assertIn("policy-rc.d answers 101", log)
        self.assertFalse(os.path.exists(self.policy), "policy-rc.d left behind")
        disabled = [line for line in log if line.startswith(("deb-systemd-helper", "update-rc.d"))]
        self.assertEqual(sorted(disabled), ["deb-systemd-helper disable munge.service",
                                            "deb-systemd-helper disable ssh.service", "update-rc.d ssh disable"])

    def test_the_policy_goes_when_apt_get_fails_and_an_earlier_one_comes_back(self):
        self.write("fail", "")
        for earlier in (None, "#!/bin/sh\n# the container's own\nexit 101\n"):
            with self.subTest(earlier=earlier is not None):
                if earlier:
                    with open(self.policy, "w") as f:
                        f.write(earlier)
                p = self.install("test")
                self.assertNotEqual(p.returncode, 0)
                self.assertIn("policy-rc.d answers 101", self.log())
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
