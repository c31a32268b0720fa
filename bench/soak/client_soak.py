#!/usr/bin/env python3
"""Soak of the command-line FTP client against a scripted hostile server.

    client_soak.py VESK2_BINARY ROUNDS WORK_DIR [--jobs N] [--seed S] [--only NAME,...] [--keep]

Each round starts a small FTP server of its own on 127.0.0.1 (a free port)
that injects one fault, picked at random: a reset or a close at a random point
(before the banner, after USER or PASS, in the middle of a listing, a download
or an upload), a stall (it stops answering) at a random point, garbage replies
(random bytes, invalid codes, overlong lines, an endless multi-line reply, 227
answers with wrong numbers), short data (the data connection closes early and
226 or 426 follows), garbage listings (also for a tree download, with names
that try to leave the folder), plus a few rounds without a fault. Then it runs
`vesk2 client ... --ls | --get LOCAL | --put LOCAL | --get-tree` against it,
in passive or active mode, bounded by a kill deadline (a hang).

Checks per round:
  - the exit status is not 0 when the fault leaves no way to succeed (and is 0
    for the rounds without a fault, with the right bytes);
  - a failed run says why on standard error (a line "ERROR ...");
  - no crash: no death by a signal, no sanitizer report;
  - no hang: the client ends by itself within its own time-outs (120 s without
    an answer, 30 s for a data connection) plus a margin;
  - no local file changed other than the download target (a folder of
    sentinel files next to it, a pre-existing file of another name, the file
    being uploaded; a tree download stays inside its folder), and a download
    target that existed is left as it was when the server never got RETR;
  - after a download that succeeded, the file holds exactly what was sent;
  - standard output and standard error hold no control characters (peer text
    made printable), and the data directory holds no leftover temporary file.
Prints a table of faults with their counts and outcomes; exits 1 on a violation.
"""

import collections
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

INACTIVITY = 120        # the client's limit without an answer (client_command.cpp)
DATA_TIMEOUT = 30       # the client's limit for a data connection (TFtpClient::DataTimeout)
KILL_AFTER = INACTIVITY + DATA_TIMEOUT + 40   # past this the round is a hang
RSS_LIMIT_KIB = 256 * 1024
USER, PASSWORD = "tester", "secret"


# ================================================================ fault catalogue
#
# Each scenario: name -> (category, ops it applies to, expectation, fault spec).
# Expectation: "fail" = the run must exit non-zero; "ok" = must exit 0 with the
# right result; "any" = either, with every other check.
# A fault spec says where the fault strikes ("at") and what it does ("do").

POINTS_LOGIN = ["USER", "PASS", "SYST", "TYPE"]

GARBAGE_LINES = [
    b"999 What is this\r\n", b"abc Hello there\r\n", b"000 zero\r\n", b"-1 minus\r\n", b"\r\n", b"???\r\n",
    b"5\r\n", b"99999999999999999999999 big\r\n", b"\x00\x01\x02 binary\r\n", b"2\r\n", b"20\r\n",
    b"1234 four digits\r\n", b"\xff\xfb\x01\xff\xfd\x03\r\n", b"\x1b[2J\x1b[31mred 200 ok\r\n",
]

BAD_227 = [
    "227 Entering Passive Mode (1,2,3)",
    "227 Entering Passive Mode (127,0,0,1,0,0)",
    "227 Entering Passive Mode (127,0,0,1,-1,-1)",
    "227 Entering Passive Mode (a,b,c,d,e,f)",
    "227 Entering Passive Mode (127,0,0,1,99999999999999999999,1)",
    "227 Entering Passive Mode (127,0,0,1)",
    "227 Entering Passive Mode ()",
    "227 Entering Passive Mode",
    "227",
    "227 Entering Passive Mode 127,0,0,1,{p1},{p2}",          # no parentheses, a closed port
    "227 Entering Passive Mode (127,0,0,1,{p1},{p2}",           # no ")", a closed port
    "227 Entering Passive Mode (127,0,0,1,{p1},{p2})",          # a closed port
    "227 Entering Passive Mode (300,400,500,600,{p1},{p2})",    # wrong address, a closed port
    "227 Entering Passive Mode (127,0,0,1,{p1},{p2},7,7,7)",    # extra numbers
]

ALL_OPS = ["ls", "get", "put"]
XFER_OPS = ["ls", "get", "put", "tree"]


def scenarios():
    s = {}
    # --- resets and closes
    s["reset-before-banner"] = ("reset", ALL_OPS, "fail", {"at": "banner", "do": "reset"})
    s["close-before-banner"] = ("reset", ALL_OPS, "fail", {"at": "banner", "do": "close"})
    for cmd in POINTS_LOGIN:
        s[f"reset-after-{cmd}"] = ("reset", ALL_OPS, "fail", {"at": cmd, "do": "reset"})
    s["close-after-PASS"] = ("reset", ALL_OPS, "fail", {"at": "PASS", "do": "close"})
    s["reset-after-PASV/PORT"] = ("reset", XFER_OPS, "fail", {"at": "DATACMD", "do": "reset"})
    s["reset-after-transfer-command"] = ("reset", XFER_OPS, "fail", {"at": "XFER", "do": "reset"})
    s["reset-mid-listing"] = ("reset", ["ls"], "fail", {"at": "mid", "do": "reset"})
    s["reset-mid-download"] = ("reset", ["get"], "fail", {"at": "mid", "do": "reset"})
    s["reset-mid-upload"] = ("reset", ["put"], "fail", {"at": "mid", "do": "reset"})
    s["reset-data-only-then-226"] = ("reset", ["get", "ls"], "any", {"at": "mid", "do": "reset-data-226"})
    s["reset-after-data-before-226"] = ("reset", XFER_OPS, "fail", {"at": "after", "do": "reset"})
    # --- stalls (the connection stays open, nothing more comes)
    s["stall-before-banner"] = ("stall", ALL_OPS, "fail", {"at": "banner", "do": "stall"})
    for cmd in POINTS_LOGIN:
        s[f"stall-after-{cmd}"] = ("stall", ALL_OPS, "fail", {"at": cmd, "do": "stall"})
    s["stall-after-PASV/PORT"] = ("stall", XFER_OPS, "fail", {"at": "DATACMD", "do": "stall"})
    s["stall-after-transfer-command"] = ("stall", XFER_OPS, "fail", {"at": "XFER", "do": "stall"})
    s["stall-150-no-data-connection"] = ("stall", XFER_OPS, "fail", {"at": "XFER", "do": "150-stall"})
    s["stall-mid-data"] = ("stall", XFER_OPS, "fail", {"at": "mid", "do": "stall"})
    s["stall-after-data-no-226"] = ("stall", XFER_OPS, "fail", {"at": "after", "do": "stall"})
    s["stall-after-QUIT"] = ("stall", XFER_OPS, "any", {"at": "QUIT", "do": "stall"})
    s["multiline-trickle"] = ("stall", ALL_OPS, "fail", {"at": "PASS", "do": "trickle"})
    # --- garbage replies
    s["garbage-banner"] = ("garbage", ALL_OPS, "fail", {"at": "banner", "do": "random"})
    for cmd in ["USER", "PASS"]:
        s[f"garbage-reply-{cmd}"] = ("garbage", ALL_OPS, "fail", {"at": cmd, "do": "random"})
        s[f"invalid-code-{cmd}"] = ("garbage", ALL_OPS, "fail", {"at": cmd, "do": "badcode"})
    s["garbage-reply-SYST"] = ("garbage", ALL_OPS, "any", {"at": "SYST", "do": "random"})
    s["garbage-reply-transfer"] = ("garbage", XFER_OPS, "fail", {"at": "XFER", "do": "random"})
    s["invalid-code-banner"] = ("garbage", ALL_OPS, "fail", {"at": "banner", "do": "badcode"})
    s["invalid-code-transfer"] = ("garbage", XFER_OPS, "fail", {"at": "XFER", "do": "badcode"})
    s["overlong-reply-line"] = ("garbage", ALL_OPS, "fail", {"at": "USER", "do": "overlong"})
    s["overlong-banner-no-end"] = ("garbage", ALL_OPS, "fail", {"at": "banner", "do": "overlong-noeol"})
    s["endless-multiline-flood"] = ("garbage", ALL_OPS, "fail", {"at": "PASS", "do": "flood"})
    s["227-wrong-numbers"] = ("garbage", XFER_OPS, "fail", {"at": "PASV", "do": "bad227", "passive": True})
    s["PORT-refused"] = ("garbage", XFER_OPS, "fail", {"at": "PORT", "do": "badcode", "passive": False})
    # --- short data
    s["short-data-then-226"] = ("short", ["get", "ls"], "any", {"at": "mid", "do": "short-226"})
    s["short-data-then-426"] = ("short", XFER_OPS, "fail", {"at": "mid", "do": "short-426"})
    s["226-without-data-connection"] = ("short", XFER_OPS, "any", {"at": "XFER", "do": "226-nodata"})
    s["226-before-data"] = ("short", ["get", "ls"], "ok", {"at": "XFER", "do": "226-first"})
    # --- listing garbage
    s["listing-random-bytes"] = ("listing", ["ls"], "any", {"listing": "random"})
    s["listing-hostile-lines"] = ("listing", ["ls"], "any", {"listing": "hostile"})
    s["listing-overlong-line"] = ("listing", ["ls"], "any", {"listing": "overlong"})
    s["listing-huge"] = ("listing", ["ls"], "any", {"listing": "huge"})
    s["tree-traversal-names"] = ("listing", ["tree"], "any", {"listing": "traversal"})
    s["tree-endless-depth"] = ("listing", ["tree"], "any", {"listing": "endless"})
    s["tree-random-listing"] = ("listing", ["tree"], "any", {"listing": "random"})
    # --- control rounds: no fault
    s["none"] = ("none", ALL_OPS + ["tree"], "ok", {})
    return s


SCENARIOS = scenarios()


# ================================================================ the hostile server

def rst_close(sock):
    if sock is None:
        return
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def unix_line(kind, size, name):
    mode = "drwxr-xr-x" if kind == "d" else "-rw-r--r--"
    return f"{mode}   1 ftp      ftp      {size:>10} Jan 01 12:00 {name}\r\n".encode()


class Stop(Exception):
    pass


class HostileServer(threading.Thread):
    def __init__(self, rd):
        super().__init__(daemon=True, name=f"round{rd.index}")
        self.rd = rd
        self.spec = rd.spec
        self.rng = random.Random(rd.seed)
        self.done = threading.Event()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.ctrl = None
        self.pasv = None
        self.data = None
        self.active_port = None
        self.rest = 0
        self.cwd = "/"
        self.buf = b""
        self.log = []              # commands received
        self.retr_seen = False
        self.sent_data = b""       # what a download's data connection carried
        self.received = b""        # what an upload brought
        self.final_sent = None     # the final reply of the transfer

    # ---- plumbing

    def run(self):
        self.listener.settimeout(0.5)
        first = True
        while not self.done.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            if not first:
                conn.close()
                continue
            first = False
            self.ctrl = conn
            try:
                self.session()
            except (Stop, OSError):
                pass
            finally:
                for s in (self.data, self.pasv):
                    if s:
                        try:
                            s.close()
                        except OSError:
                            pass
                try:
                    self.ctrl.close()
                except OSError:
                    pass
        self.listener.close()

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1") + b"\r\n"
        self.ctrl.sendall(data)

    def readline(self):
        self.ctrl.settimeout(0.5)
        while b"\n" not in self.buf:
            if self.done.is_set():
                raise Stop()
            try:
                chunk = self.ctrl.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                raise Stop()
            self.buf += chunk
            if len(self.buf) > 1 << 20:
                raise Stop()
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r").decode("latin-1")

    def stall(self):
        """Stops answering; keeps every connection open until the round ends,
        reading (and dropping) whatever the client sends."""
        self.ctrl.settimeout(0.5)
        while not self.done.wait(0.2):
            try:
                if not self.ctrl.recv(65536):
                    pass
            except (socket.timeout, OSError):
                pass
        raise Stop()

    def act(self, what):
        """A control-connection fault; raises Stop when the session ends here."""
        rng = self.rng
        if what == "reset":
            rst_close(self.data)
            rst_close(self.ctrl)
            raise Stop()
        if what == "close":
            self.ctrl.close()
            raise Stop()
        if what == "stall":
            self.stall()
        if what == "random":
            junk = os.urandom(rng.randint(1, 3000))
            if rng.random() < 0.7:
                junk += b"\r\n"
            self.rd.note = f"{len(junk)} random bytes"
            self.send(junk)
            return
        if what == "badcode":
            line = rng.choice(GARBAGE_LINES)
            self.rd.note = repr(line)
            if line[:1] in (b"2", b"3"):
                # Starts like a positive reply: a lenient reading may go on.
                self.rd.expect = "any"
            self.send(line)
            return
        if what == "overlong":
            self.send(b"331 " + b"A" * rng.choice([70000, 1 << 20, 8 << 20]) + b"\r\n")
            return
        if what == "overlong-noeol":
            # A banner line that never ends: 64 MiB, then silence.
            total = 0
            while total < 64 << 20 and not self.done.is_set():
                self.send(b"220" + b"B" * 65533)
                total += 65536
            self.stall()
        if what == "flood":
            # "230-" continuation lines without end, as fast as they go (up
            # to 256 MiB), then silence.
            self.send(b"230-Welcome\r\n")
            line = b" " + b"x" * 1000 + b"\r\n"
            block = line * 64
            total = 0
            while total < 256 << 20 and not self.done.is_set():
                self.send(block)
                total += len(block)
            self.stall()
        if what == "trickle":
            # One continuation line every 5 s, never the last line.
            self.send(b"230-Welcome\r\n")
            n = 0
            while not self.done.wait(5):
                n += 1
                self.send(f" still here {n}\r\n".encode())
            raise Stop()
        raise ValueError(what)

    def fault_at(self, point):
        return self.spec.get("at") == point

    # ---- the session

    def session(self):
        if self.fault_at("banner"):
            self.act(self.spec["do"])   # garbage in place of the banner
        else:
            self.send("220 hostile test server ready")
        while True:
            line = self.readline()
            self.log.append(line[:80])
            word, _, arg = line.partition(" ")
            word = word.upper()
            point = word
            if word in ("RETR", "LIST", "NLST", "STOR", "APPE", "STOU", "MLSD"):
                point = "XFER"
            if word == "RETR":
                self.retr_seen = True
            hit = self.fault_at(point) or (self.fault_at("DATACMD") and word in ("PASV", "PORT", "EPSV", "EPRT"))
            if hit and self.spec["do"] not in ("150-stall", "226-nodata", "226-first", "bad227"):
                self.act(self.spec["do"])
                continue
            self.command(word, arg, hit)

    def command(self, word, arg, hit):
        if word == "USER":
            self.send("331 Password required")
        elif word == "PASS":
            self.send("230 Logged in")
        elif word == "SYST":
            self.send("215 UNIX Type: L8")
        elif word == "TYPE":
            self.send("200 Type set")
        elif word in ("PWD", "XPWD"):
            self.send(f'257 "{self.cwd}" is the current directory')
        elif word in ("CWD", "CDUP", "XCUP"):
            if word == "CWD" and arg not in ("", "."):
                self.cwd = arg if arg.startswith("/") else self.cwd.rstrip("/") + "/" + arg
            self.send("250 Directory changed")
        elif word == "NOOP":
            self.send("200 NOOP ok")
        elif word == "SIZE":
            if self.rd.op == "get":
                self.send(f"213 {len(self.rd.content)}")
            else:
                self.send("550 No such file")
        elif word == "MDTM":
            self.send("213 20260101120000")
        elif word == "REST":
            try:
                self.rest = int(arg)
                self.send(f"350 Restarting at {self.rest}")
            except ValueError:
                self.send("501 Bad offset")
        elif word == "PASV":
            if self.pasv:
                self.pasv.close()
            self.pasv = socket.socket()
            self.pasv.bind(("127.0.0.1", 0))
            self.pasv.listen(1)
            p = self.pasv.getsockname()[1]
            if hit and self.spec["do"] == "bad227":
                self.pasv.close()
                self.pasv = None
                cp = closed_port()
                text = self.rng.choice(BAD_227).format(p1=cp // 256, p2=cp % 256)
                self.rd.note = text
                self.send(text)
            else:
                self.send(f"227 Entering Passive Mode (127,0,0,1,{p // 256},{p % 256})")
        elif word == "PORT":
            try:
                nums = [int(x) for x in arg.split(",")]
                self.active_port = nums[4] * 256 + nums[5]
                self.send("200 PORT command successful")
            except (ValueError, IndexError):
                self.send("501 Bad PORT")
        elif word in ("RETR", "LIST", "NLST", "STOR", "APPE"):
            self.transfer(word, arg, hit)
        elif word == "QUIT":
            self.send("221 Goodbye")
            raise Stop()
        elif word == "FEAT":
            self.send("211 No features")
        else:
            self.send("502 Command not implemented")

    def open_data(self):
        """The data connection (passive: accepted, active: connected to
        127.0.0.1 only); None when it cannot be made."""
        try:
            if self.pasv:
                self.pasv.settimeout(DATA_TIMEOUT + 5)
                conn, _ = self.pasv.accept()
                self.pasv.close()
                self.pasv = None
            elif self.active_port:
                conn = socket.create_connection(("127.0.0.1", self.active_port), timeout=10)
            else:
                return None
            conn.settimeout(DATA_TIMEOUT + 60)
            self.data = conn
            return conn
        except OSError:
            return None

    def payload(self, word, arg):
        if word == "RETR":
            if self.rd.op == "tree":
                return self.rd.tree_file
            return self.rd.content[self.rest:]
        where = arg if arg and not arg.startswith("-") else self.cwd
        return self.rd.listing_for(where, self.rng)

    def transfer(self, word, arg, hit):
        do = self.spec.get("do") if hit else None
        at = self.spec.get("at")
        if do == "150-stall":
            self.send("150 Opening data connection")
            self.stall()
        if do == "226-nodata":
            self.send("150 Opening data connection")
            if self.pasv:
                self.pasv.close()
                self.pasv = None
            self.send("226 Transfer complete")
            self.final_sent = "226"
            return
        self.send("150 Opening BINARY mode data connection")
        conn = self.open_data()
        if conn is None:
            self.send("425 Cannot open data connection")
            self.final_sent = "425"
            return
        if do == "226-first":
            self.send("226 Transfer complete")
            self.final_sent = "226"
            time.sleep(0.05)
        mid = at == "mid"
        if word in ("STOR", "APPE"):
            self.upload(conn, mid)
        else:
            self.download(conn, self.payload(word, arg), mid)
        self.rest = 0
        if do == "226-first":
            return
        if at == "after":
            self.act(self.spec["do"])
        self.send("226 Transfer complete")
        self.final_sent = "226"

    def mid_action(self, conn):
        do = self.spec["do"]
        if do in ("reset", "stall"):
            if do == "stall":
                self.stall()
            self.act("reset")
        if do == "reset-data-226":
            rst_close(conn)
            self.data = None
            self.send("226 Transfer complete")
            self.final_sent = "226"
            raise _Continue()
        if do == "short-226":
            conn.close()
            self.data = None
            self.send("226 Transfer complete")
            self.final_sent = "226"
            raise _Continue()
        if do == "short-426":
            conn.close()
            self.data = None
            self.send("426 Connection closed; transfer aborted")
            self.final_sent = "426"
            raise _Continue()
        raise ValueError(do)

    def download(self, conn, data, mid):
        cut = self.rng.randint(0, max(len(data) - 1, 0)) if mid else None
        sent = 0
        try:
            while sent < len(data):
                if cut is not None and sent >= cut:
                    break
                end = len(data) if cut is None else cut
                n = conn.send(data[sent:min(end, sent + 65536)])
                self.sent_data += data[sent:sent + n]
                sent += n
            if cut is not None:
                self.mid_action(conn)
            conn.shutdown(socket.SHUT_WR)
            conn.close()
            self.data = None
        except _Continue:
            raise _Skip226()
        except OSError:
            self.data = None
            self.send("426 Data connection failed")
            self.final_sent = "426"
            raise _Skip226()

    def upload(self, conn, mid):
        cut = self.rng.randint(0, max(len(self.rd.upload) - 1, 0)) if mid else None
        try:
            while True:
                if cut is not None and len(self.received) >= cut:
                    self.mid_action(conn)
                chunk = conn.recv(65536)
                if not chunk:
                    break
                self.received += chunk
            conn.close()
            self.data = None
        except _Continue:
            raise _Skip226()
        except OSError:
            self.data = None
            self.send("426 Data connection failed")
            self.final_sent = "426"
            raise _Skip226()


class _Continue(Exception):
    pass


class _Skip226(Exception):
    pass


# The transfer's final reply is skipped when the data step sent one itself.
_orig_transfer = HostileServer.transfer


def _transfer(self, word, arg, hit):
    try:
        _orig_transfer(self, word, arg, hit)
    except _Skip226:
        self.rest = 0


HostileServer.transfer = _transfer


# ================================================================ one round

class RoundData:
    def __init__(self, index, name, op, passive, seed, work):
        self.index = index
        self.name = name
        self.category, _, self.expect, self.spec = SCENARIOS[name]
        self.spec = dict(self.spec)
        self.op = op
        self.passive = self.spec.get("passive", passive)
        self.seed = seed
        self.dir = os.path.join(work, f"r{index:04d}")
        self.note = ""
        rng = random.Random(seed)
        size = rng.choice([0, rng.randint(1, 100), rng.randint(100, 65536), rng.randint(65536, 3 << 20)])
        self.content = os.urandom(size)
        self.upload = os.urandom(rng.choice([rng.randint(1, 100), rng.randint(100, 65536),
                                             rng.randint(65536, 3 << 20)]))
        self.tree_file = b"TREE FILE CONTENT\n"
        self.listings = 0

    def listing_for(self, arg, rng):
        kind = self.spec.get("listing")
        self.listings += 1
        if self.listings > 5000:
            return b""
        if kind == "random":
            return os.urandom(rng.randint(1, 200000))
        if kind == "overlong":
            return unix_line("f", 5, "x" * rng.choice([70000, 1 << 20, 6 << 20])) + unix_line("f", 1, "ok.bin")
        if kind == "huge":
            return b"".join(unix_line("f", i, f"file{i:07d}.bin") for i in range(150000))
        if kind == "hostile":
            return hostile_listing(rng)
        if kind == "traversal":
            return traversal_listing(with_dirs=arg.rstrip("/").endswith("top"))
        if kind == "endless":
            return unix_line("d", 0, "deeper") + unix_line("f", 18, "f.txt")
        if self.op == "tree":
            if arg.rstrip("/").endswith("top"):
                return unix_line("d", 0, "sub") + unix_line("f", 18, "a.txt")
            return unix_line("f", 18, "b.txt")
        return b"".join(unix_line(k, s, n) for k, s, n in
                        [("d", 0, "pub"), ("f", 1234, "readme.txt"), ("f", 99, "data.bin")])


def hostile_listing(rng):
    lines = [
        unix_line("f", 10, "\x1b[2J\x1b[31mred-and-cleared"),
        unix_line("f", 10, "bell\x07\x07\x07"),
        unix_line("f", 10, "nul\x00in-name"),
        unix_line("f", 10, "../../../etc/passwd"),
        unix_line("f", 10, "a/b/c"),
        unix_line("d", 0, ".."),
        unix_line("d", 0, "."),
        unix_line("f", 10, "carriage\rreturn"),
        b"-rw-r--r--   1 ftp ftp 99999999999999999999999999 Jan 01 12:00 huge-size\r\n",
        b"-rw-r--r--   1 ftp ftp -5 Jan 01 12:00 negative-size\r\n",
        b"-rw-r--r--   1 ftp ftp 5 Foo 99 99:99 bad-date\r\n",
        b"drwxr-xr-x\r\n",
        b"total 12\r\n",
        b"\r\n\r\n\r\n",
        b"-rw-r--r-- 1 2 3\r\n",
        b"12-31-26  11:59PM       <DIR>          dosdir\r\n",
        b"12-31-26  11:59PM                 -1   dosneg\r\n",
        b"+i8388621.29609,m824255902,/,\tEPLF-dir\r\n",
        b"lrwxrwxrwx   1 ftp ftp 5 Jan 01 12:00 link -> /etc/shadow\r\n",
        b"\xff\xfe\xfd invalid utf-8 \xc3\x28\r\n",
        b"no newline at the end",
    ]
    rng.shuffle(lines)
    return b"".join(lines)


def traversal_listing(with_dirs):
    names = ["../escape-up.txt", "../../escape-up2.txt", "/tmp/vesk2-soak-absolute.txt", "..", ".",
             "sub/../../escape3.txt", "ok.txt", "..\\escape-backslash.txt", "~", ".hidden"]
    out = b""
    for n in names:
        out += unix_line("f", 18, n)
    # Directories only at the top, so the tree ends.
    for n in ["..", ".", "../up-dir", "/abs-dir", "okdir"] if with_dirs else []:
        out += unix_line("d", 0, n)
    return out


def snapshot(root, skip=()):
    """path -> sha256 of every file under root, except under the skipped paths."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(root):
        if any(dirpath == s or dirpath.startswith(s + os.sep) for s in skip):
            dirnames[:] = []
            continue
        for fn in filenames:
            p = os.path.join(dirpath, fn)
            if any(p == s or p.startswith(s + os.sep) for s in skip):
                continue
            try:
                with open(p, "rb") as f:
                    out[p] = hashlib.sha256(f.read()).hexdigest()
            except OSError as e:
                out[p] = f"unreadable {e.strerror}"
    return out


def vm_hwm(pid):
    """Peak resident memory (KiB) of a running process; 0 when unknown."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


CONTROL = re.compile(rb"[\x00-\x08\x0b-\x1f\x7f]")
SANITIZER = re.compile(rb"AddressSanitizer|UndefinedBehaviorSanitizer|LeakSanitizer|runtime error:|"
                       rb"ThreadSanitizer|MemorySanitizer|SUMMARY: ")


def run_round(rd, binary, absolute_probe):
    os.makedirs(rd.dir)
    rng = random.Random(rd.seed + 1)
    home = os.path.join(rd.dir, "home")           # the client's data directory
    sentinels = os.path.join(rd.dir, "sentinels")  # next to the download target
    dl = os.path.join(rd.dir, "dl")                # the folder of the target
    for d in (home, sentinels, dl):
        os.makedirs(d)
    for i in range(4):
        with open(os.path.join(sentinels, f"s{i}.bin"), "wb") as f:
            f.write(os.urandom(rng.randint(0, 5000)))
    with open(os.path.join(dl, "other.bin"), "wb") as f:
        f.write(b"a pre-existing file of another name\n" + os.urandom(100))
    target = os.path.join(dl, "got.bin")
    target_before = None
    if rd.op == "get" and rng.random() < 0.5:
        target_before = b"the old content of the target\n" + os.urandom(rng.randint(0, 3000))
        with open(target, "wb") as f:
            f.write(target_before)
    upload_src = os.path.join(dl, "up.bin")
    with open(upload_src, "wb") as f:
        f.write(rd.upload)
    tree_dir = os.path.join(dl, "tree")
    if rd.op == "tree":
        os.makedirs(tree_dir)

    server = HostileServer(rd)
    server.start()
    url = f"ftp://{USER}:{PASSWORD}@127.0.0.1:{server.port}"
    if rd.op == "ls":
        path = rng.choice(["/pub", "/", "/pub/dir"])
        cmd = [binary, "client", url + path, "--ls"]
        if rng.random() < 0.4:
            cmd += ["--format", "tsv"]
    elif rd.op == "get":
        cmd = [binary, "client", url + "/pub/file.bin", "--get", target]
    elif rd.op == "put":
        cmd = [binary, "client", url + "/in/up.bin", "--put", upload_src]
    else:
        cmd = [binary, "client", url + "/", "--get-tree", "/top", tree_dir]
    if rd.passive:
        cmd.append("--passive")

    skip = {target} if rd.op == "get" else ({tree_dir} if rd.op == "tree" else set())
    before = snapshot(rd.dir, skip | {home})
    home_before = set(os.listdir(home))
    probe_before = os.path.exists(absolute_probe)

    env = dict(os.environ, VESK2_HOME=home)
    env.pop("TERM", None)
    out_path, err_path = os.path.join(rd.dir, "stdout"), os.path.join(rd.dir, "stderr")
    started = time.monotonic()
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen(cmd, env=env, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                start_new_session=True)
        hung = False
        hwm = 0
        while True:
            pid, status, _ = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            hwm = max(hwm, vm_hwm(proc.pid))
            if time.monotonic() - started > KILL_AFTER:
                hung = True
                os.killpg(proc.pid, signal.SIGKILL)
                pid, status, _ = os.wait4(proc.pid, 0)
                break
            time.sleep(0.05)
        proc.returncode = os.waitstatus_to_exitcode(status)
    elapsed = time.monotonic() - started
    server.done.set()
    server.join(timeout=10)

    stdout = open(out_path, "rb").read()
    stderr = open(err_path, "rb").read()
    rc = proc.returncode
    problems = []
    if hung:
        problems.append(f"hang: still running after {KILL_AFTER} s (killed)")
    elif rc < 0:
        problems.append(f"crash: killed by signal {-rc} ({signal.Signals(-rc).name})")
    if SANITIZER.search(stderr):
        problems.append("crash: sanitizer report on stderr")
    if not hung:
        if rd.expect == "fail" and rc == 0:
            problems.append("exit status 0 though the fault leaves no way to succeed")
        if rd.expect == "ok" and rc != 0:
            problems.append(f"exit status {rc} on a round that must succeed")
        if rc > 0 and not re.search(rb"^ERROR .+", stderr, re.M):
            problems.append("failed without an ERROR line on stderr")
    if CONTROL.search(stdout) or CONTROL.search(stderr):
        problems.append("control characters on stdout/stderr")

    after = snapshot(rd.dir, skip | {home, out_path, err_path})
    for p in sorted(set(before) | set(after)):
        if p in (out_path, err_path):
            continue
        if before.get(p) != after.get(p):
            what = "created" if p not in before else ("removed" if p not in after else "changed")
            problems.append(f"local file {what}: {os.path.relpath(p, rd.dir)}")
    if os.path.exists(absolute_probe) and not probe_before:
        problems.append(f"a file was written at {absolute_probe}")
        try:
            os.remove(absolute_probe)
        except OSError:
            pass
    leftover = sorted(set(os.listdir(home)) - home_before - {"vesk2.ini"})
    if leftover and not hung:
        problems.append(f"left in the data directory: {', '.join(leftover[:5])}")

    if rd.op == "get":
        have = open(target, "rb").read() if os.path.exists(target) else None
        if rc == 0 and not hung:
            if have is not None and have != server.sent_data:
                problems.append(f"download reported success but the file holds {len(have or b'')} bytes, "
                                f"the server sent {len(server.sent_data)}")
            if have is None:
                problems.append("download reported success but there is no local file")
            if rd.expect == "ok" and have != rd.content:
                problems.append("download of a round that must succeed differs from the served file")
        if not server.retr_seen and target_before is not None and have != target_before:
            problems.append("the existing target was changed though the server never got RETR")
    if rd.op == "put" and rc == 0 and not hung and rd.expect == "ok" and server.received != rd.upload:
        problems.append(f"upload reported success but the server got {len(server.received)} of "
                        f"{len(rd.upload)} bytes")
    if rd.op == "ls" and rd.expect == "ok" and rc == 0 and b"readme.txt" not in stdout:
        problems.append("listing without its entries")
    if rd.op == "tree" and rd.expect == "ok" and rc == 0:
        want = [os.path.join(tree_dir, "top", "a.txt"), os.path.join(tree_dir, "top", "sub", "b.txt")]
        if not all(os.path.isfile(w) for w in want):
            problems.append("tree download without its files")
    if rd.op == "tree":
        # Everything the tree brought stays under LOCAL_DIR/top.
        for dirpath, _, filenames in os.walk(tree_dir):
            for fn in filenames:
                p = os.path.realpath(os.path.join(dirpath, fn))
                if not p.startswith(os.path.realpath(os.path.join(tree_dir, "top")) + os.sep):
                    problems.append(f"tree file outside its folder: {os.path.relpath(p, rd.dir)}")
    maxrss = hwm
    if maxrss > RSS_LIMIT_KIB:
        problems.append(f"client peak RSS {maxrss // 1024} MiB (limit {RSS_LIMIT_KIB // 1024})")

    last_error = ""
    for line in stderr.decode("utf-8", "replace").splitlines():
        if line.startswith("ERROR"):
            last_error = line
            break
    return {
        "round": rd.index, "name": rd.name, "category": rd.category, "op": rd.op,
        "mode": "pasv" if rd.passive else "port", "expect": rd.expect, "rc": rc, "hung": hung,
        "seconds": elapsed, "problems": problems, "error": last_error[:160], "maxrss": maxrss,
        "cmd": " ".join(cmd[1:]), "note": rd.note, "commands": server.log[:12], "dir": rd.dir,
    }


# ================================================================ main

def pick_rounds(count, seed, only, work):
    rng = random.Random(seed)
    names = [n for n in SCENARIOS if not only or n in only]
    if not names:
        raise SystemExit(f"soak: no scenario named {only}")
    rounds = []
    # Every scenario at least once (with each op it applies to, while rounds
    # last), then random ones.
    plan = []
    for n in names:
        for op in SCENARIOS[n][1]:
            plan.append((n, op))
    rng.shuffle(plan)
    while len(plan) < count:
        n = rng.choice(names)
        plan.append((n, rng.choice(SCENARIOS[n][1])))
    plan = plan[:count]
    # Slow rounds (stalls) first, so they overlap with the quick ones.
    plan.sort(key=lambda p: SCENARIOS[p[0]][0] != "stall")
    for i, (n, op) in enumerate(plan):
        rounds.append(RoundData(i, n, op, rng.random() < 0.5, rng.randrange(1 << 30), work))
    return rounds


def main():
    args = sys.argv[1:]
    if len(args) < 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        sys.exit(2)
    binary, count, work = args[0], int(args[1]), args[2]
    jobs, seed, only, keep = 24, 1, None, False
    rest = args[3:]
    while rest:
        opt = rest.pop(0)
        if opt == "--jobs":
            jobs = int(rest.pop(0))
        elif opt == "--seed":
            seed = int(rest.pop(0))
        elif opt == "--keep":
            keep = True
        elif opt == "--only":
            only = rest.pop(0).split(",")
        else:
            raise SystemExit(f"soak: unknown option {opt}")
    global RSS_LIMIT_KIB
    with open(binary, "rb") as f:
        if b"libasan.so" in f.read():
            # AddressSanitizer's shadow memory and quarantine: the figure is no
            # measure of the program's own memory.
            RSS_LIMIT_KIB *= 8
    absolute_probe = "/tmp/vesk2-soak-absolute.txt"
    if os.path.exists(absolute_probe):
        os.remove(absolute_probe)

    rounds = pick_rounds(count, seed, only, work)
    print(f"client soak: {count} rounds, {len(SCENARIOS)} scenarios, {jobs} at a time; "
          f"peak RSS limit {RSS_LIMIT_KIB // 1024} MiB; kill deadline {KILL_AFTER} s (client time-outs: {INACTIVITY} s without an answer, "
          f"{DATA_TIMEOUT} s for a data connection); binary {binary}", flush=True)
    results = []
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(run_round, rd, binary, absolute_probe) for rd in rounds]
        for i, fut in enumerate(concurrent.futures.as_completed(futures), 1):
            try:
                r = fut.result()
            except Exception as e:  # a fault of the harness itself
                import traceback
                traceback.print_exc()
                r = {"round": -1, "name": "harness", "category": "harness", "op": "?", "mode": "?",
                     "expect": "?", "rc": None, "hung": False, "seconds": 0, "problems": [f"harness: {e!r}"],
                     "error": "", "maxrss": 0, "cmd": "", "note": "", "commands": [], "dir": ""}
            results.append(r)
            if r["problems"]:
                print(f"  round {r['round']} {r['name']} ({r['op']}, {r['mode']}): " + "; ".join(r["problems"]),
                      flush=True)
            if i % 25 == 0:
                print(f"  {i}/{count} rounds done ({time.monotonic() - started:.0f} s)", flush=True)
    total = time.monotonic() - started

    # ---- table
    table = collections.OrderedDict()
    for r in sorted(results, key=lambda r: (r["category"], r["name"])):
        key = (r["category"], r["name"])
        t = table.setdefault(key, {"n": 0, "exit0": 0, "exitN": 0, "hang": 0, "crash": 0, "bad": 0,
                                   "max_s": 0.0, "rss": 0, "expect": r["expect"], "ops": set()})
        t["n"] += 1
        t["ops"].add(r["op"])
        if r["hung"]:
            t["hang"] += 1
        elif r["rc"] is not None and r["rc"] < 0:
            t["crash"] += 1
        elif r["rc"] == 0:
            t["exit0"] += 1
        else:
            t["exitN"] += 1
        if r["problems"]:
            t["bad"] += 1
        t["max_s"] = max(t["max_s"], r["seconds"])
        t["rss"] = max(t["rss"], r["maxrss"])
    print()
    print(f"{'category':9s} {'fault':32s} {'ops':13s} {'expect':6s} {'rounds':>6s} {'exit0':>6s} {'exit>0':>6s} "
          f"{'hang':>5s} {'crash':>5s} {'VIOL':>5s} {'max s':>6s} {'RSS MiB':>7s}")
    for (cat, name), t in table.items():
        print(f"{cat:9s} {name:32s} {','.join(sorted(t['ops'])):13s} {t['expect']:6s} {t['n']:6d} {t['exit0']:6d} "
              f"{t['exitN']:6d} {t['hang']:5d} {t['crash']:5d} {t['bad']:5d} {t['max_s']:6.1f} "
              f"{t['rss'] / 1024:7.1f}")
    by_cat = collections.Counter(r["category"] for r in results)
    print()
    print("rounds by category: " + ", ".join(f"{k} {v}" for k, v in sorted(by_cat.items())))
    print("by operation: " + ", ".join(f"{k} {v}" for k, v in sorted(collections.Counter(
        r["op"] for r in results).items())) + "; by mode: " + ", ".join(
        f"{k} {v}" for k, v in sorted(collections.Counter(r["mode"] for r in results).items())))
    errors = collections.Counter(re.sub(r"\d+", "N", r["error"])[:90] for r in results if r["error"])
    print("most frequent ERROR lines:")
    for text, n in errors.most_common(12):
        print(f"  {n:5d}  {text}")
    violations = [r for r in results if r["problems"]]
    kinds = collections.Counter()
    for r in violations:
        for p in r["problems"]:
            kinds[re.sub(r"\d+", "N", p.split(":")[0])] += 1
    print()
    print(f"{len(results)} rounds in {total:.0f} s; {len(violations)} with a violation")
    for k, n in kinds.most_common():
        print(f"  {n:5d}  {k}")
    if violations:
        print()
        print("first violations (command, server-side commands received, error line):")
        for r in sorted(violations, key=lambda r: r["round"])[:15]:
            print(f"  round {r['round']} {r['name']} ({r['op']}, {r['mode']}, exit {r['rc']}, {r['seconds']:.1f} s)"
                  f"{' [' + r['note'] + ']' if r['note'] else ''}")
            print(f"    vesk2 {r['cmd']}")
            print(f"    server got: {' | '.join(r['commands'])}")
            print(f"    {'; '.join(r['problems'])}")
            if r["error"]:
                print(f"    stderr: {r['error']}")
    print("verdict: " + ("PASS" if not violations else "FAIL"))
    # Keep the folders of the rounds with a violation only.
    for r in results:
        if not r["problems"] and r["dir"] and not keep:
            shutil.rmtree(r["dir"], ignore_errors=True)
    sys.exit(1 if violations else 0)


if __name__ == "__main__":
    main()
