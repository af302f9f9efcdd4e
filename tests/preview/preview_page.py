#!/usr/bin/python3
"""quivara preview in a real browser, and what the server lets reach it.

  page   Debian's headless Chromium, driven by Selenium, moves each kind of control and sees
         a draft and then the final render; the command line the page shows renders the
         same pixels with quivara render (by --checksum); Play advances the time; a bad
         value shows the tool's message beside its control. --screenshot PATH keeps a
         picture of the page.
  reach  the server answers on 127.0.0.1 alone (not on 127.0.0.2, nor on ::1, and its
         socket is bound to 127.0.0.1), and refuses a request for another host name.

Each run starts its own server on a free port and its own browser with a fresh profile,
which it removes; every wait is bounded. Exit 77 (skipped) when the browser is missing.
"""
import argparse
import http.client
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

WAIT = 20  # seconds, for anything the page does


class Server:
    """quivara preview started on a free port, stopped with Ctrl-C."""

    def __init__(self, tool, module, workdir, *args):
        command = [tool, "preview", "--module", module, *args]
        self.process = subprocess.Popen(command, cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        line = self.process.stdout.readline()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            self.process.kill()
            raise SystemExit(f"no address printed: {line!r} {self.process.stderr.read()}")
        self.port = int(match.group(1))
        self.url = f"http://127.0.0.1:{self.port}/"

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            status = self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise SystemExit("Ctrl-C did not stop quivara preview within 10 s")
        if status != 0:
            raise SystemExit(f"quivara preview ended with {status}: {self.process.stderr.read()}")


def until(what, check, timeout=WAIT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"waited {timeout} s for {what}")


def run_page(args):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.by import By
    except ImportError:
        print("python3-selenium is missing (tools/install-deps.sh installs it)")
        return 77
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not os.path.exists(driver_path) or not os.path.exists("/usr/bin/chromium"):
        print("chromium and chromium-driver are missing (tools/install-deps.sh installs them)")
        return 77
    work = tempfile.mkdtemp(prefix="quivara-preview-")
    profile = os.path.join(work, "profile")
    server = Server(args.tool, args.module, work, "--size", "640x360", "--wave-height", "14")
    browser = None
    try:
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless=new", f"--user-data-dir={profile}", "--window-size=1400,900",
                     "--no-first-run", "--disable-gpu"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium refuses to run as root otherwise
        browser = webdriver.Chrome(service=Service(driver_path), options=options)
        browser.set_page_load_timeout(WAIT)
        browser.set_script_timeout(WAIT)
        browser.get(server.url)

        log = lambda: browser.execute_script("return window.quivaraLog")
        until("the first final render", lambda: any(e["quality"] == "final" for e in log()))

        def move(what, script, *script_args):
            """Moves a control by `script`, and sees a draft of a new picture, then its final."""
            before = len(log())
            last_final = [e for e in log() if e["quality"] == "final"][-1]["checksum"]
            browser.execute_script(script, *script_args)
            until(f"a final render after moving {what}",
                  lambda: any(e["quality"] == "final" for e in log()[before:]))
            after = log()[before:]
            first_final = next(i for i, e in enumerate(after) if e["quality"] == "final")
            assert any(e["quality"] == "draft" for e in after[:first_final]), f"{what}: no draft before the final: {after}"
            final = [e for e in after if e["quality"] == "final"][-1]
            assert final["checksum"] != last_final, f"{what}: the final picture did not change"
            draft = next(e for e in after if e["quality"] == "draft")
            assert draft["checksum"] != final["checksum"], f"{what}: the draft is the final render"

        # A slider dragged in steps, as a hand moves it: each step an input event.
        move("the Wave Height slider", """
            const r = document.getElementById('ctl-wave-height-range');
            for (const v of [20, 26, 32]) { r.value = v; r.dispatchEvent(new Event('input')); }""")
        # A pop-up's item chosen.
        move("the Wave Type pop-up", """
            const s = document.getElementById('ctl-wave-type');
            s.value = 'triangle'; s.dispatchEvent(new Event('change'));""")
        # The angle typed into its box, past a turn as only the box allows.
        move("the Direction angle", """
            const b = document.getElementById('ctl-direction');
            b.value = '400'; b.dispatchEvent(new Event('input'));""")
        commands_shown = lambda: browser.execute_script(
            "const r = document.getElementById('result');"
            "return r.dataset.quality === 'final' &&"
            " document.getElementById('commands').dataset.checksumOf === r.dataset.checksum")
        if args.screenshot:
            until("the command lines of the final render", commands_shown)
            browser.save_screenshot(args.screenshot)
        # A proxy: the host's downsampling, the input scaled as render scales it.
        move("the proxy downsampling", """
            const s = document.getElementById('downsample');
            s.value = '1/2'; s.dispatchEvent(new Event('change'));""")
        # The antialiasing pop-up changes only the final render.
        browser.execute_script("""
            const s = document.getElementById('ctl-antialiasing');
            s.value = 'high'; s.dispatchEvent(new Event('change'));""")
        until("the 4x4 final render of the proxy", lambda: browser.execute_script(
            "const line = document.getElementById('cmd-render').textContent;"
            "return line.includes('--antialiasing high') && line.includes('--downsample 1/2')"))
        until("the command lines of the last final render", commands_shown)

        # The command line shown renders those pixels.
        line = browser.find_element(By.ID, "cmd-render").text
        shown = browser.execute_script("return document.getElementById('result').dataset.checksum")
        words = shlex.split(line)
        assert words[:2] == ["quivara", "render"], line
        command = [args.tool, "render", "--module", args.module, words[2], *words[4:], "--checksum"]
        rendered = subprocess.run(command, cwd=work, capture_output=True, text=True, timeout=60)
        assert rendered.returncode == 0, rendered.stderr
        assert rendered.stdout.strip() == shown, f"{line}: {rendered.stdout.strip()} != the page's {shown}"
        assert "filter_params=" in browser.find_element(By.ID, "cmd-frei0r").text
        assert browser.find_element(By.ID, "cmd-python").text.startswith("quivara.render(image, ")

        # Play advances the time, frame by frame, and Stop ends on a final render.
        start = int(browser.find_element(By.ID, "time").get_attribute("value"))
        browser.find_element(By.ID, "play").click()
        until("Play to advance two frames",
              lambda: int(browser.find_element(By.ID, "time").get_attribute("value")) >= start + 2)
        until("a draft of a later frame", lambda: any(e["quality"] == "draft" and e["time"] > start for e in log()))
        browser.find_element(By.ID, "play").click()
        until("the final render after Stop", lambda: log()[-1]["quality"] == "final")

        # A bad value is refused beside its control with the tool's own message.
        browser.execute_script("""
            const b = document.getElementById('ctl-wave-width');
            b.value = '0'; b.dispatchEvent(new Event('input'));""")
        message = until("the refusal beside Wave Width", lambda: browser.execute_script(
            "return document.querySelector('.row[data-option=\"wave-width\"] .error').textContent"))
        assert message.startswith('--wave-width "0": expected 1 to 32000'), message
        # Until Save, nothing is written; Save never replaces a file.
        left = sorted(set(os.listdir(work)) - {"profile"})
        assert left == [], f"preview wrote {left}"
        browser.execute_script("""
            const b = document.getElementById('ctl-wave-width');
            b.value = '60'; b.dispatchEvent(new Event('input'));""")
        for name in ("testcard-preview.png", "testcard-preview-2.png"):
            browser.find_element(By.ID, "save").click()
            until(f"Save to write {name}", lambda: browser.find_element(By.ID, "saved").text == f"saved {name}")
        left = sorted(set(os.listdir(work)) - {"profile"})
        assert left == ["testcard-preview-2.png", "testcard-preview.png"], left
    finally:
        if browser is not None:
            browser.quit()
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("page: every control, the command line, Play and a refusal checked")
    return 0


def request(port, host_header, path="/"):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.putrequest("GET", path, skip_host=True)
    connection.putheader("Host", host_header)
    connection.endheaders()
    response = connection.getresponse()
    response.read()
    connection.close()
    return response.status


def refused(family, address, port):
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(5)
        try:
            s.connect((address, port))
        except (ConnectionRefusedError, OSError):
            return True
    return False


def run_reach(args):
    work = tempfile.mkdtemp(prefix="quivara-preview-")
    server = Server(args.tool, args.module, work, "--size", "64x48")
    try:
        port = server.port
        assert request(port, f"127.0.0.1:{port}") == 200
        assert request(port, f"localhost:{port}") == 200
        # A page of another site whose name was made to point here (DNS rebinding) sends its own.
        for foreign in (f"evil.example:{port}", "evil.example", f"127.0.0.1:{port + 1}", ""):
            assert request(port, foreign) == 403, foreign
        assert request(port, f"evil.example:{port}", "/render?seq=1") == 403
        # Loopback addresses other than 127.0.0.1 reach any socket listening more widely.
        assert refused(socket.AF_INET, "127.0.0.2", port), "reachable on 127.0.0.2"
        assert refused(socket.AF_INET, "127.1.2.3", port), "reachable on 127.1.2.3"
        if socket.has_ipv6:
            assert refused(socket.AF_INET6, "::1", port), "reachable on ::1"
        # And the listening socket itself says where it listens.
        listening = []
        with open("/proc/net/tcp") as table:
            for row in table.readlines()[1:]:
                local, state = row.split()[1], row.split()[3]
                address, hex_port = local.split(":")
                if int(hex_port, 16) == port and state == "0A":
                    listening.append(socket.inet_ntoa(bytes.fromhex(address)[::-1]))
        assert listening == ["127.0.0.1"], listening
    finally:
        server.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("reach: 127.0.0.1 only, foreign Host headers refused")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("check", choices=["page", "reach"])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--screenshot", help="where to keep a PNG of the page")
    args = parser.parse_args()
    return run_page(args) if args.check == "page" else run_reach(args)


if __name__ == "__main__":
    sys.exit(main())
