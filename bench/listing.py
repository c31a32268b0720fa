#!/usr/bin/env python3
"""Large listings against a running server whose account USER (password
PASSWORD) is at home in a directory of many entries:

  1. the time of one LIST of the home directory in passive mode, from sending
     LIST to the 226, and the size of the listing;
  2. while LISTERS sessions LIST it in a loop (each reading its data
     connection to the end), one more session sends NOOP every 10 ms for
     SECONDS seconds: the NOOP round trips;
  3. the server's peak resident memory after that, and with HOLDERS sessions
     that start a LIST and never read their data connection (held open for a
     while, then QUIT).

    listing.py PORT USER PASSWORD SERVER_PID ENTRIES [SECONDS]
"""

import multiprocessing
import re
import socket
import sys
import time

USAGE = "usage: listing.py PORT USER PASSWORD SERVER_PID ENTRIES [SECONDS]"
LISTERS = 5
HOLDERS = 20
HOLD_SECONDS = 3
NOOP_PERIOD = 0.010
REPLY_TIMEOUT = 120   # a reply that takes longer counts as a failure


class Session:
    """One logged-in control connection that reads replies line by line."""

    def __init__(self, port, user, password):
        self.port = port
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT)
        self.reader = self.sock.makefile("rb")
        self.expect("220")
        self.command(f"USER {user}", "331")
        self.command(f"PASS {password}", "230")

    def reply(self):
        """The last line of the next reply (multi-line replies are read through)."""
        line = self.reader.readline()
        if not line:
            raise ConnectionError("the server closed the control connection")
        if line[3:4] == b"-":
            code = line[:3]
            while not (line[:3] == code and line[3:4] == b" "):
                line = self.reader.readline()
                if not line:
                    raise ConnectionError("the server closed the control connection")
        return line.decode(errors="replace").rstrip("\r\n")

    def expect(self, code):
        line = self.reply()
        if not line.startswith(code):
            raise RuntimeError(f"expected {code}, got: {line}")
        return line

    def send(self, text):
        self.sock.sendall(text.encode() + b"\r\n")

    def command(self, text, code):
        self.send(text)
        return self.expect(code)

    def passive(self):
        """A connected data socket from PASV."""
        line = self.command("PASV", "227")
        m = re.search(r"(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)", line)
        if not m:
            raise RuntimeError(f"unreadable PASV reply: {line}")
        n = [int(x) for x in m.groups()]
        return socket.create_connection((".".join(map(str, n[:4])), n[4] * 256 + n[5]), timeout=REPLY_TIMEOUT)

    def list_once(self):
        """One LIST read to the end: (seconds from sending LIST to the 226, bytes)."""
        data = self.passive()
        start = time.monotonic()
        self.send("LIST")
        self.expect("150")
        size = 0
        buffer = bytearray(1 << 20)
        while True:
            n = data.recv_into(buffer)
            if not n:
                break
            size += n
        data.close()
        self.expect("226")
        return time.monotonic() - start, size

    def quit(self):
        try:
            self.send("QUIT")
            self.reply()
        except OSError:
            pass
        self.sock.close()


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def peak_kib(pid, *seen):
    """The peak resident memory: VmHWM, which the kernel updates only now and
    then, or a larger VmRSS sampled since."""
    return max([memory_kib(pid, "VmHWM"), memory_kib(pid, "VmRSS"), *seen])


def percentile(sorted_values, fraction):
    """Nearest rank: the smallest value with at least `fraction` of the values at or below it."""
    rank = max(1, -(-len(sorted_values) * fraction // 1))
    return sorted_values[int(rank) - 1]


def lister(port, user, password, stop, results):
    """LISTs in a loop until `stop` is set; reports (listings, bytes, seconds, error)."""
    done = size = 0
    error = ""
    start = time.monotonic()
    try:
        s = Session(port, user, password)
        while not stop.is_set():
            _, n = s.list_once()
            done += 1
            size += n
        s.quit()
    except (OSError, RuntimeError) as e:
        error = str(e)
    results.put((done, size, time.monotonic() - start, error))


def one_list(port, user, password, entries):
    s = Session(port, user, password)
    times = []
    for _ in range(3):
        seconds, size = s.list_once()
        times.append(seconds)
    s.quit()
    print(f"LIST of {entries} entries (PASV, LIST to 226):")
    print(f"  first:                       {times[0] * 1000:.0f} ms")
    print(f"  best of 3:                   {min(times) * 1000:.0f} ms")
    print(f"  listing size:                {size} bytes ({size / 1e6:.1f} MB)")


def noop_under_load(port, user, password, seconds):
    stop = multiprocessing.Event()
    results = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=lister, args=(port, user, password, stop, results))
               for _ in range(LISTERS)]
    pinger = Session(port, user, password)
    for w in workers:
        w.start()
    # Let every lister have its first LIST under way.
    time.sleep(0.5)
    rtts = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        pinger.command("NOOP", "200")
        rtts.append(time.monotonic() - start)
        time.sleep(NOOP_PERIOD)
    stop.set()
    pinger.quit()
    outcomes = [results.get(timeout=REPLY_TIMEOUT * 2) for _ in workers]
    for w in workers:
        w.join(timeout=REPLY_TIMEOUT)
    listings = sum(o[0] for o in outcomes)
    total = sum(o[1] for o in outcomes)
    busy = max(o[2] for o in outcomes)
    errors = [o[3] for o in outcomes if o[3]]
    rtts.sort()
    print(f"NOOP every {NOOP_PERIOD * 1000:.0f} ms for {seconds} s while {LISTERS} sessions LIST in a loop:")
    print(f"  NOOPs answered:              {len(rtts)}")
    print(f"  round trip p50:              {percentile(rtts, 0.50) * 1000:.1f} ms")
    print(f"  round trip p99:              {percentile(rtts, 0.99) * 1000:.1f} ms")
    print(f"  round trip worst:            {rtts[-1] * 1000:.1f} ms")
    print(f"  listings completed:          {listings} ({total / 1e6:.0f} MB in {busy:.1f} s, "
          f"{total / 1e6 / busy:.0f} MB/s)")
    if errors:
        print(f"  lister errors:               {len(errors)} ({errors[0]})")


def unread_listings(port, user, password, pid):
    sessions = []
    started = 0
    for _ in range(HOLDERS):
        s = Session(port, user, password)
        data = s.passive()
        data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.send("LIST")
        sessions.append((s, data))
    for s, _ in sessions:
        if s.reply().startswith("150"):
            started += 1
    time.sleep(HOLD_SECONDS)
    holding = memory_kib(pid, "VmRSS")
    for s, data in sessions:
        # QUIT with the listing unread; the reply may be that of the aborted transfer.
        s.send("QUIT")
        data.close()
        s.sock.close()
    time.sleep(1)
    print(f"{HOLDERS} sessions that start a LIST and never read it ({started} started), "
          f"held {HOLD_SECONDS} s:")
    print(f"  server RSS while held:       {holding} KiB")
    print(f"  server RSS 1 s after QUIT:   {memory_kib(pid, 'VmRSS')} KiB")
    print(f"  server peak RSS (VmHWM):     {peak_kib(pid, holding)} KiB")


def main():
    if not 6 <= len(sys.argv) <= 7 or not all(a.isdigit() for a in sys.argv[1:2] + sys.argv[4:]):
        print(USAGE, file=sys.stderr)
        sys.exit(2)
    port, user, password, pid, entries = (int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]),
                                          int(sys.argv[5]))
    seconds = int(sys.argv[6]) if len(sys.argv) > 6 else 10
    print(f"server RSS at start:             {memory_kib(pid, 'VmRSS')} KiB")
    one_list(port, user, password, entries)
    noop_under_load(port, user, password, seconds)
    print(f"server peak RSS (VmHWM) so far:  {peak_kib(pid)} KiB")
    unread_listings(port, user, password, pid)


if __name__ == "__main__":
    main()
