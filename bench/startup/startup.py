#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Start-up time and idle memory of the window, next to an empty Qt window.

Time: from just before the process is started to its first paint, which the program prints
when VC_REPORT_FIRST_PAINT is set (CLOCK_MONOTONIC, the clock of time.monotonic()).
Memory: resident set size (VmRSS) and proportional set size (Pss) once the window has sat idle.
Needs an X display; run it under xvfb-run:

    xvfb-run -a -s "-screen 0 1280x1024x24" python3 bench/startup/startup.py build
"""
import argparse
import os
import select
import statistics
import subprocess
import sys
import time


def read_kib(pid, path, key):
    with open(f"/proc/{pid}/{path}") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{key} not found in /proc/{pid}/{path}")


def one_run(program, idle_seconds, timeout):
    env = dict(os.environ, VC_REPORT_FIRST_PAINT="1", QT_QPA_PLATFORM="xcb")
    start = time.monotonic()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        ready, _, _ = select.select([proc.stdout], [], [], timeout)
        if not ready:
            raise RuntimeError(f"{program}: no first paint within {timeout} s")
        line = proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "first-paint":
            raise RuntimeError(f"{program}: unexpected output {line!r}")
        first_paint = float(line[1]) - start
        time.sleep(idle_seconds)
        if proc.poll() is not None:
            raise RuntimeError(f"{program}: ended while idle")
        rss = read_kib(proc.pid, "status", "VmRSS")
        pss = read_kib(proc.pid, "smaps_rollup", "Pss")
        return first_paint, rss, pss
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--idle", type=float, default=1.0, help="seconds idle before measuring")
    args = parser.parse_args()
    if "DISPLAY" not in os.environ:
        sys.exit("no X display: run under xvfb-run")

    programs = {
        "video-converter": os.path.join(args.build_dir, "src", "gui", "video-converter"),
        "minimal Qt window": os.path.join(args.build_dir, "bench", "startup_reference"),
    }
    for path in programs.values():
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build first")

    # One unmeasured start of each fills the file cache.
    for path in programs.values():
        one_run(path, 0.1, 60)

    results = {name: [] for name in programs}
    order = list(programs.items())
    for _ in range(args.runs):
        # Alternate, so that slow phases of a busy machine hit both alike; and swap who goes
        # first each round, since a program started right after the other has ended starts
        # measurably slower.
        for name, path in order:
            results[name].append(one_run(path, args.idle, 60))
        order.reverse()

    medians = {}
    print(f"{args.runs} runs each, medians:")
    print(f"{'':20} {'first paint':>12} {'RSS':>10} {'PSS':>10}")
    for name, runs in results.items():
        paint = statistics.median(r[0] for r in runs) * 1000
        rss = statistics.median(r[1] for r in runs) / 1024
        pss = statistics.median(r[2] for r in runs) / 1024
        medians[name] = (paint, rss, pss)
        print(f"{name:20} {paint:9.1f} ms {rss:7.1f} MiB {pss:7.1f} MiB")
    (p, r, s), (rp, rr, rs) = medians["video-converter"], medians["minimal Qt window"]
    print(f"{'ratio':20} {p / rp:11.2f}x {r / rr:9.2f}x {s / rs:9.2f}x")


if __name__ == "__main__":
    main()
