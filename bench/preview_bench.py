#!/usr/bin/python3
"""How fast quivara preview answers: a bounded loop of requests to a server on 127.0.0.1.

Starts `quivara preview` on the 1920x1080 test card (or --size), then sends ROUNDS draft
requests (one sample per pixel) and ROUNDS final ones (2x2 antialiasing, the effect's
lowest) over one kept-alive connection, each with another Wave Height so that no two are
alike, and prints the median and the 90th percentile of the time from sending a request to
holding its whole answer (the render and its JPEG). Stops the server with Ctrl-C.

    bench/preview_bench.py --tool build/bin/quivara --module build/lib/Quivara.so
"""
import argparse
import http.client
import re
import signal
import statistics
import subprocess
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--rounds", type=int, default=60)
    args = parser.parse_args()
    server = subprocess.Popen([args.tool, "preview", "--module", args.module, "--size", args.size],
                              stdout=subprocess.PIPE, text=True)
    try:
        port = int(re.search(r"127\.0\.0\.1:(\d+)", server.stdout.readline()).group(1))
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        sequence = 0

        def loop(extra):
            nonlocal sequence
            times = []
            for k in range(min(args.rounds, 1000)):
                sequence += 1
                path = f"/render?seq={sequence}&wave-height={10 + k % 7}&antialiasing=low{extra}"
                start = time.perf_counter()
                connection.request("GET", path)
                response = connection.getresponse()
                response.read()
                times.append((time.perf_counter() - start) * 1000)
                assert response.status == 200, response.status
            return times

        loop("&quality=low")  # warm-up: threads started, pages touched
        for name, extra in (("draft", "&quality=low"), ("final 2x2", "")):
            times = sorted(loop(extra))
            p90 = times[int(len(times) * 0.9) - 1]
            print(f"{args.size} {name:9}: median {statistics.median(times):6.1f} ms, 90th percentile {p90:6.1f} ms "
                  f"({len(times)} requests)")
    finally:
        server.send_signal(signal.SIGINT)
        server.wait(timeout=10)


if __name__ == "__main__":
    main()
