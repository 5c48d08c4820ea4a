#!/usr/bin/env python3
"""The terminal as the operator sees it: the real program in a real X window (a private Xvfb) against a
pseudo-terminal flooded with the switch console stream of terminal_flood.py (progress lines, percentages) at
the 115200-baud line rate, 58 bytes every 5 ms.

For each console (form; pane, switched to with Ctrl+F typed into the window through xdotool) it reports:
- the share of one core used by the program and by the X server (processor time from /proc, from a few
  seconds into the flood to its end; the far end, this script, is not counted);
- the share of the stream shown: the page log /110.txt (every page the form console filled, in both consoles)
  compared with what was sent, line ends left out; the last page, not yet full, is not in the log;
- the growth of the program's resident memory per MB the pane holds (the pane holds everything shown);
- the program's page faults a second (on a virtual machine each first touch of a page costs about as much as
  a wake).
With --offscreen it also runs bench_terminal_window for the same time, the figures of the offscreen platform.

Usage: terminal_xwindow.py BUILD_DIR [seconds, default 300] [form|pane|both] [--runs N] [--offscreen]
       [--shot DIR: a screenshot of each run's window at its end]
Needs Xvfb, xdotool and xwd (scripts/install-deps.sh installs them).
"""
import os, sys, time, subprocess, shutil, statistics

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_flood import boot_log, cpu, drain, program_folder, stat_fields, write_all  # noqa: E402

CHUNK, EVERY, WARM_UP = 58, 0.005, 3.0


def faults(pid):
    fields = stat_fields(pid)
    return int(fields[7]) + int(fields[9])


def rss_mb(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class Xvfb:
    """A private X server on the first free display number."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1080x24",
                                      "-nolisten", "tcp"], pass_fds=[w], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            c = os.read(r, 1)
            if not c:
                raise RuntimeError("Xvfb did not start")
            number += c
        os.close(r)
        self.display = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


def xdotool(display, *args, timeout=20):
    return subprocess.run(["xdotool"] + list(args), env=dict(os.environ, DISPLAY=display),
                          capture_output=True, text=True, timeout=timeout).stdout.split()


def window_image(display, window):
    return subprocess.run(["xwd", "-silent", "-id", window], env=dict(os.environ, DISPLAY=display),
                          capture_output=True, timeout=20).stdout


def differing_share(a, b):
    n = min(len(a), len(b))
    if n == 0:
        return 0.0
    return sum(1 for i in range(0, n, 7) if a[i] != b[i]) / len(range(0, n, 7))


def without_line_ends(data):
    return data.replace(b"\r", b"").replace(b"\n", b"")


def run_console(build, console, seconds, x, shot_dir):
    exe = os.path.join(build, "skarvel")
    home, master, slave = program_folder("skarvel-xwindow-")
    env = dict(os.environ, SKARVEL_HOME=home, SKARVEL_LINKED_PORTS="1", DISPLAY=x.display,
               QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=home)
    # XWINDOW_WRAP: a command the program runs under (a profiler); the figures of such a run are its own.
    # XWINDOW_STDERR: a file for the program's standard error.
    wrap = os.environ.get("XWINDOW_WRAP", "").split()
    err = open(os.environ["XWINDOW_STDERR"], "w") if "XWINDOW_STDERR" in os.environ else subprocess.DEVNULL
    proc = subprocess.Popen(wrap + [exe], env=env, stdout=subprocess.DEVNULL, stderr=err)
    try:
        # The display is this run's own: the program's window is the one visible window of its class.
        windows = xdotool(x.display, "search", "--sync", "--onlyvisible", "--class", "skarvel",
                          timeout=120)
        if not windows:
            raise RuntimeError("the program's window did not show")
        window = windows[0]
        # The first paint done: two pictures of the window alike.
        shown, deadline = window_image(x.display, window), time.monotonic() + 120
        while time.monotonic() < deadline:
            time.sleep(0.5)
            now = window_image(x.display, window)
            if now == shown:
                break
            shown = now
        if console == "pane":
            xdotool(x.display, "windowfocus", "--sync", window)
            xdotool(x.display, "key", "--window", window, "ctrl+f")
            changed, deadline = 0.0, time.monotonic() + 60
            while changed < 0.2 and time.monotonic() < deadline:
                time.sleep(0.5)
                changed = differing_share(shown, window_image(x.display, window))
            if changed < 0.2:
                raise RuntimeError("Ctrl+F did not switch to the pane console (%.0f %% of the window changed)"
                                   % (changed * 100))
        stream = boot_log(int((seconds + WARM_UP) / EVERY) * CHUNK + CHUNK)
        t0 = time.monotonic()
        start = None
        i = 0
        while i < len(stream):
            if start is None and time.monotonic() - t0 >= WARM_UP:
                start = (time.monotonic(), cpu(proc.pid), cpu(x.proc.pid), rss_mb(proc.pid), faults(proc.pid))
            write_all(master, stream[i:i + CHUNK])
            i += CHUNK
            drain(master)
            time.sleep(max(0.0, t0 + (i // CHUNK) * EVERY - time.monotonic()))
        end = (time.monotonic(), cpu(proc.pid), cpu(x.proc.pid), rss_mb(proc.pid), faults(proc.pid))
        time.sleep(2.5)  # the last receive events; the page log reaches the disk within a second
        end_rss, peak = rss_mb(proc.pid), rss_mb(proc.pid, "VmHWM")
        if shot_dir:
            os.makedirs(shot_dir, exist_ok=True)
            subprocess.run(["import", "-window", window, os.path.join(shot_dir, "%s.png" % console)],
                           env=dict(os.environ, DISPLAY=x.display), timeout=30)
        with open(os.path.join(home, "110.txt"), "rb") as f:
            logged = without_line_ends(f.read())
        sent = without_line_ends(stream)
        same = os.path.commonprefix([logged, sent])
        wall = end[0] - start[0]
        return {
            "program": (end[1] - start[1]) / wall * 100,
            "server": (end[2] - start[2]) / wall * 100,
            "faults": (end[4] - start[4]) / wall,
            "wall": wall,
            "shown": len(same) / len(sent) * 100,
            "log_matches": len(same) == len(logged),
            "held_mb": len(same) / (1 << 20),
            "rss0": start[3],
            "rss": end_rss,
            "peak": peak,
            "growth": (end_rss - start[3]) / max(1e-9, (len(same) - 0) / (1 << 20)),
        }
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        os.close(master)
        os.close(slave)
        shutil.rmtree(home, ignore_errors=True)


def report(console, runs):
    total = [r["program"] + r["server"] for r in runs]
    print("%s console, real X window, %d run(s) of %.0f s, load average %s:" % (
        console, len(runs), runs[0]["wall"], open("/proc/loadavg").read().split()[0]))
    for r in runs:
        print("  program %.2f %% + X server %.2f %% = %.2f %% of a core; %.2f %% of the stream in the page log%s;"
              " RSS %.1f -> %.1f MB (peak %.1f), %.2f MB per MB held (%.2f MB); %.1f page faults a second" % (
                  r["program"], r["server"], r["program"] + r["server"], r["shown"],
                  "" if r["log_matches"] else " (THE LOG DIFFERS FROM THE STREAM)", r["rss0"], r["rss"],
                  r["peak"], r["growth"], r["held_mb"], r["faults"]))
    if len(runs) > 1:
        print("  median: %.2f %% of a core, %.2f MB per MB held" % (
            statistics.median(total), statistics.median(r["growth"] for r in runs)))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    opts = sys.argv[1:]
    build = os.path.abspath(args[0])
    seconds = float(args[1]) if len(args) > 1 else 300
    which = args[2] if len(args) > 2 else "both"
    runs = int(opts[opts.index("--runs") + 1]) if "--runs" in opts else 1
    shot_dir = opts[opts.index("--shot") + 1] if "--shot" in opts else None
    for console in ("form", "pane"):
        if which not in ("both", console):
            continue
        results = []
        for _ in range(runs):
            x = Xvfb()
            try:
                results.append(run_console(build, console, seconds, x, shot_dir))
            finally:
                x.close()
        report(console, results)
        if "--offscreen" in opts:
            out = subprocess.run([os.path.join(build, "bench", "bench_terminal_window"), str(seconds), console],
                                 capture_output=True, text=True).stdout.strip()
            print("  offscreen (bench_terminal_window): " + out.replace("\n", "; "))
    if "--offscreen" in opts and which in ("both", "pane"):
        out = subprocess.run([os.path.join(build, "bench", "bench_terminal_window"), str(min(seconds, 90)),
                              "memory"], capture_output=True, text=True).stdout.strip()
        print("  offscreen (bench_terminal_window memory): " + out.replace("\n", "; "))


if __name__ == "__main__":
    main()
