#!/usr/bin/env python3
"""A burst of connections to the server: COUNT non-blocking connects are all
started before any greeting is read, then the greetings are collected on one
selector. A connection's latency runs from its connect() to the end of its
first reply line. Prints how many were greeted, refused or left waiting, when
the last greeting came, the slowest one and the p50/p99 latency.

    connect_burst.py PORT [COUNT [WAIT_SECONDS]]
"""

import errno
import selectors
import socket
import sys
import time

USAGE = "usage: connect_burst.py PORT [COUNT [WAIT_SECONDS]]"
MAX_LINE = 4096


def whole(text, low, high):
    if not text.isdigit() or not low <= int(text) <= high:
        print(USAGE, file=sys.stderr)
        sys.exit(2)
    return int(text)


def percentile(sorted_values, fraction):
    """Nearest rank: the smallest value with at least `fraction` of the values at or below it."""
    if not sorted_values:
        return float("nan")
    rank = max(1, -(-len(sorted_values) * fraction // 1))
    return sorted_values[int(rank) - 1]


def listen_overflows():
    """The kernel's count of connections dropped from a full accept queue
    (machine-wide; /proc/net/netstat, TcpExt ListenOverflows), or None."""
    try:
        with open("/proc/net/netstat") as f:
            lines = [line.split() for line in f if line.startswith("TcpExt:")]
        return int(dict(zip(lines[0], lines[1]))["ListenOverflows"])
    except (OSError, IndexError, KeyError, ValueError):
        return None


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def main():
    if not 2 <= len(sys.argv) <= 4:
        print(USAGE, file=sys.stderr)
        sys.exit(2)
    port = whole(sys.argv[1], 1, 65535)
    count = whole(sys.argv[2], 1, 100000) if len(sys.argv) > 2 else 1000
    wait = whole(sys.argv[3], 1, 600) if len(sys.argv) > 3 else 10

    selector = selectors.DefaultSelector()
    started = {}     # socket -> time its connect() was issued
    received = {}    # socket -> bytes of its first line so far
    greeted = []     # latencies of 220 greetings
    refused = 0      # a first line other than 220 (for example 421: too many users)
    failed = 0       # the connect or the read failed, or the peer closed first
    last_greeting = None

    overflows_before = listen_overflows()
    first = time.monotonic()
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        started[s] = time.monotonic()
        code = s.connect_ex(("127.0.0.1", port))
        if code not in (0, errno.EINPROGRESS):
            failed += 1
            s.close()
            del started[s]
            continue
        received[s] = b""
        selector.register(s, selectors.EVENT_READ)
    all_started = time.monotonic() - first

    deadline = time.monotonic() + wait
    while received and time.monotonic() < deadline:
        for key, _ in selector.select(timeout=max(0.0, deadline - time.monotonic())):
            s = key.fileobj
            try:
                data = s.recv(MAX_LINE)
            except OSError:
                data = b""
            now = time.monotonic()
            line = received[s] + data
            if data and b"\n" not in line and len(line) < MAX_LINE:
                received[s] = line
                continue
            if line.startswith(b"220"):
                greeted.append(now - started[s])
                last_greeting = now
            elif data:
                refused += 1
            else:
                failed += 1
            selector.unregister(s)
            del received[s]
    waiting = len(received)
    overflows_after = listen_overflows()

    for s in started:
        s.close()
    selector.close()

    greeted.sort()
    print(f"connections started:          {count} (all connect() calls issued in {ms(all_started)})")
    print(f"greeted (220):                {len(greeted)}")
    print(f"refused (other first reply):  {refused}")
    print(f"failed or closed unanswered:  {failed}")
    print(f"{f'no greeting within {wait} s:':<30}{waiting}")
    if overflows_before is not None and overflows_after is not None:
        print(f"accept-queue overflows:       {overflows_after - overflows_before} (kernel count, whole machine)")
    if greeted:
        print(f"time until the last greeting: {ms(last_greeting - first)}")
        print(f"slowest greeting:             {ms(greeted[-1])}")
        print(f"greeting latency p50:         {ms(percentile(greeted, 0.50))}")
        print(f"greeting latency p99:         {ms(percentile(greeted, 0.99))}")


if __name__ == "__main__":
    main()
