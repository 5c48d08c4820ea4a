#!/usr/bin/env python3
"""The whole program against a pseudo-terminal flooded with a switch console stream.

Runs the program (SKARVEL_HOME = a temporary folder whose COM1 links to a pty, offscreen) and reports from
/proc/<pid>: CPU seconds per MB at full speed, and the share of a core at the 115200-baud line rate (58 bytes
every 5 ms); after the line-rate run it reads the session log back (logs/COM1-*.log) and compares what it
holds as received with every byte that was sent. The memory per MB the pane holds, and both consoles at the line rate, are measured by
bench_terminal_window, which can see what the pane holds. Usage: terminal_flood.py PATH/TO/skarvel [seconds]
"""
import os, pty, sys, tempfile, time, subprocess, shutil, tty

HZ = os.sysconf("SC_CLK_TCK")


def boot_log(size):
    """The switch console stream of terminal_log.h: a boot log with its banner, memory test, kernel messages,
    a progress line rewritten in place with its percentage (CR alone), a login and a few commands."""
    out, n, rnd = [], 0, 0
    while n < size:
        part = ["\r\n\r\nBIOS BOOTING[Ctrl+B Enter BIOS]...\r\nBIOS version 2.1.07 build 2021-03-11\r\n",
                "CPU: ARM Cortex-A9 800MHz, DRAM: 512 MB\r\nTesting memory ........ OK\r\n"]
        for i in range(40):
            part.append("[%6d.%06d] eth%d: link %s, 1000Mbps full duplex, flow control rx/tx\r\n" % (
                rnd * 40 + i, (i * 7919) % 1000000, i % 28, "up" if i % 3 else "down"))
        for p in range(0, 101, 10):
            part.append("Decompressing image ... %3d%%\r" % p)
        part.append("\r\nStarting switch services: snmpd lldpd stpd igmpd ... [OK]\r\n\r\nUsername: "
                    "admin\r\nPassword: \r\n")
        part.append("Switch# show version\r\nSoftware version V2.3.1, uptime 0 days 0 hours 1 minutes\r\n")
        for port in range(1, 29):
            part.append("GigabitEthernet0/%-2d  %-6s  1000  full  access  vlan 1\r\n" % (
                port, "up" if port % 4 else "down"))
        part.append("Switch# ")
        text = "".join(part)
        out.append(text)
        n += len(text)
        rnd += 1
    return "".join(out).encode()[:size]


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name, from the state on."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()


def cpu(pid):
    fields = stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / HZ


def drain(master):
    try:
        while os.read(master, 65536):
            pass
    except (BlockingIOError, OSError):
        pass


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            e = text[i + 1]
            if e == "x":
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            out.append({"r": "\r", "n": "\n", "t": "\t"}.get(e, e))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out)


def logged(home, mark):
    """The stream of one direction as the session log holds it, from every file of logs/ in order."""
    logs = os.path.join(home, "logs")
    text = []
    for name in sorted(os.listdir(logs)) if os.path.isdir(logs) else []:
        with open(os.path.join(logs, name), encoding="utf-8") as f:
            for line in f.read().split("\n"):
                if len(line) > 15 and line[13] == mark:
                    text.append(unescape(line[15:]))
    return "".join(text)


def program_folder(prefix):
    """A fresh program folder with the repository's sample files and a raw pseudo-terminal linked as COM1;
    returns the folder, the non-blocking master end and the slave end (closed by the caller)."""
    home = tempfile.mkdtemp(prefix=prefix)
    data = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data")  # the samples
    for name in os.listdir(data):
        shutil.copy(os.path.join(data, name), home)
    master, slave = pty.openpty()
    tty.setraw(master)
    os.set_blocking(master, False)
    os.symlink(os.ttyname(slave), os.path.join(home, "COM1"))
    return home, master, slave


def run(exe, feed):
    home, master, slave = program_folder("skarvel-flood-")
    env = dict(os.environ, SKARVEL_HOME=home, SKARVEL_LINKED_PORTS="1", QT_QPA_PLATFORM="offscreen")
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2.0)  # start-up
        result = feed(proc.pid, master, home)
    finally:
        proc.terminate()
        proc.wait(timeout=10)
        os.close(master)
        os.close(slave)
        shutil.rmtree(home, ignore_errors=True)
    return result


def write_all(master, chunk):
    view = memoryview(chunk)
    while view:
        try:
            n = os.write(master, view)
            view = view[n:]
        except BlockingIOError:
            time.sleep(0.001)


def full_speed(pid, master, home, mb=8):
    data = boot_log(mb << 20)
    c0 = cpu(pid)
    for i in range(0, len(data), 4096):
        write_all(master, data[i:i + 4096])
        drain(master)
    time.sleep(1.0)  # the last events
    return (cpu(pid) - c0) / mb


def line_rate(pid, master, home, seconds):
    data = boot_log(int(seconds / 0.005) * 58 + 58)
    c0, t0 = cpu(pid), time.monotonic()
    i = 0
    while time.monotonic() - t0 < seconds:
        write_all(master, data[i:i + 58])
        i += 58
        drain(master)
        time.sleep(max(0.0, t0 + (i // 58) * 0.005 - time.monotonic()))
    share = (cpu(pid) - c0) / (time.monotonic() - t0) * 100
    time.sleep(2.0)  # the log's last lines reach the disk within a second
    sent = data[:i].decode()
    got = logged(home, "<")
    same = got == sent
    prefix = 0
    if not same:
        while prefix < min(len(got), len(sent)) and got[prefix] == sent[prefix]:
            prefix += 1
    print("session log after %.0f s at the line rate: %d of %d characters received, %s" % (
        seconds, len(got), len(sent), "all, in order" if same else "first difference at %d" % prefix))
    return share


def main():
    exe = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    print("full speed: %.3f CPU s per MB" % run(exe, full_speed))
    print("115200 baud line rate: %.2f %% of a core" % run(exe, lambda p, m, h: line_rate(p, m, h, seconds)))


if __name__ == "__main__":
    main()
