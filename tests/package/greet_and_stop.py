#!/usr/bin/env python3
"""Runs an installed vesk2 as a headless server on 127.0.0.1 and a free port,
waits for its "listening" line, checks that it greets an FTP client with 220,
then sends SIGTERM and checks that it says so and exits with status 0.

    greet_and_stop.py VESK2 DATA_DIR

Every wait is bounded; nothing sleeps for a guessed time. Exit status 0 when
all of it held, 1 otherwise (the server's output is printed then).
"""

import ftplib
import os
import selectors
import signal
import socket
import subprocess
import sys
import time

START_TIMEOUT = 30  # seconds for the listening line
STOP_TIMEOUT = 30  # seconds for the exit after SIGTERM
PORT_TRIES = 3  # a free port may be taken between choosing it and binding it


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LineReader:
    """The server's output, line by line, read straight from the pipe so that
    no line waits in a buffer that select() does not see."""

    def __init__(self, pipe):
        self.fd = pipe.fileno()
        self.pending = b""
        self.lines = []

    def until(self, wanted, deadline):
        """Reads lines until one holds `wanted` (True), or the server closes
        its output or the deadline passes (False). With `wanted` None: reads
        everything until the output closes."""
        with selectors.DefaultSelector() as selector:
            selector.register(self.fd, selectors.EVENT_READ)
            while True:
                left = deadline - time.monotonic()
                if left <= 0 or not selector.select(left):
                    return False
                chunk = os.read(self.fd, 65536)
                if not chunk:
                    return False
                self.pending += chunk
                *complete, self.pending = self.pending.split(b"\n")
                found = False
                for line in complete:
                    text = line.decode(errors="replace")
                    self.lines.append(text)
                    found = found or (wanted is not None and wanted in text)
                if found:
                    return True

    def rest(self, proc, timeout):
        """Waits for the server's exit, bounded, and keeps what it wrote last.
        False when it did not exit in time."""
        deadline = time.monotonic() + timeout
        self.until(None, deadline)
        if self.pending:
            self.lines.append(self.pending.decode(errors="replace"))
            self.pending = b""
        try:
            proc.wait(timeout=max(0.0, deadline - time.monotonic()))
            return True
        except subprocess.TimeoutExpired:
            return False


def serve_once(vesk2, data_dir, port):
    """One round; returns (ok, port_in_use, lines)."""
    env = dict(os.environ, VESK2_HOME=data_dir)
    proc = subprocess.Popen(
        [vesk2, "--headless", "--port", str(port), "--bind", "127.0.0.1"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    output = LineReader(proc.stdout)
    try:
        listening = f"listening on port {port}"
        if not output.until(listening, time.monotonic() + START_TIMEOUT):
            proc.kill()
            output.rest(proc, STOP_TIMEOUT)
            in_use = any("in use" in line.lower() for line in output.lines)
            print(f"no '{listening}' line within {START_TIMEOUT} s", file=sys.stderr)
            return False, in_use, output.lines

        ftp = ftplib.FTP()
        try:
            greeting = ftp.connect("127.0.0.1", port, timeout=10)
        except (OSError, ftplib.Error) as error:
            print(f"no greeting on 127.0.0.1:{port}: {error}", file=sys.stderr)
            return False, False, output.lines
        finally:
            ftp.close()
        print(f"greeting: {greeting}")
        if not greeting.startswith("220 "):
            print(f"the greeting is not 220: {greeting!r}", file=sys.stderr)
            return False, False, output.lines

        proc.send_signal(signal.SIGTERM)
        if not output.rest(proc, STOP_TIMEOUT):
            print(f"still running {STOP_TIMEOUT} s after SIGTERM", file=sys.stderr)
            return False, False, output.lines
        if proc.returncode != 0:
            print(f"exit status {proc.returncode} after SIGTERM, not 0", file=sys.stderr)
            return False, False, output.lines
        if not any("Received SIGTERM" in line for line in output.lines):
            print("the server did not say it received SIGTERM", file=sys.stderr)
            return False, False, output.lines
        print(f"stopped on SIGTERM with exit status 0 (port {port})")
        return True, False, output.lines
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stdout.close()


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    vesk2, data_dir = sys.argv[1], sys.argv[2]
    for _ in range(PORT_TRIES):
        ok, in_use, lines = serve_once(vesk2, data_dir, free_port())
        if ok:
            return 0
        if not in_use:
            break
    print("server output:\n  " + "\n  ".join(lines), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
