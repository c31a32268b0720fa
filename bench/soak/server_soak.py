#!/usr/bin/env python3
"""Soak of the headless server under load and faults.

    server_soak.py VESK2_BINARY SECONDS WORK_DIR

Sets up a fresh data directory in WORK_DIR (an account "soak" with every right
on a home holding random files, an account "junk" that may only read and list
it, a user limit raised for the load), starts `vesk2 --headless` on 127.0.0.1
and a free port, then for SECONDS runs 50 clients at once: each logs in, lists,
downloads (some resumed with REST), uploads random content under unique names,
renames and deletes its own uploads, in passive and active mode. About one
operation in ten is a fault: the control or data connection is closed (FIN) or
reset (SO_LINGER 0) at a random moment, mostly in the middle of a transfer. One
more client sends garbage all the time (random bytes, overlong lines, telnet
escapes, malformed commands, logged in or not, reading its replies or not).

At the end it checks:
  - every upload that got its 226 is byte-identical on disk to what was sent
    (after a FIN mid-upload: to the part that was sent), and every download that
    got its 226 matched the served file;
  - no clean operation timed out (a hang) and the server is still running;
  - a fresh login still works;
  - the server's open descriptors are back to the count before the load;
  - its resident memory is within 10% of the figure taken after the warm-up.
Prints the figures and a verdict line per check; exits 1 when one fails.
"""

import collections
import ftplib
import hashlib
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

CLIENTS = 50
FAULT_RATE = 0.10
CTRL_TIMEOUT = 60.0          # seconds a client waits for a reply or data
WARMUP_MAX = 60.0            # RSS "start" is taken after this (or a tenth of the run)
DRAIN_DEADLINE = 200.0       # seconds to wait for sessions to close at the end
RSS_GROWTH_LIMIT = 0.10
SERVED_FILES = 40
MAX_OWN_UPLOADS = 8          # a client deletes its older uploads beyond this

CHUNK = 65536
ACTIVE_PORT_BASE = 20000     # clients listen for active data connections at
ACTIVE_PORTS = 200           # 20000 + 200 × index + 0..199 (below the system's own range)


# ---------------------------------------------------------------- helpers

def rss_kib(pid):
    return status_field(pid, "VmRSS:")


def status_field(pid, name):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(name):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def fd_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def fd_kinds(pid):
    kinds = collections.Counter()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            kinds[re.sub(r"\[\d+\]$", "", target.split(":")[0]) if ":" in target else "file"] += 1
    except OSError:
        pass
    return dict(kinds)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def rst_close(sock):
    """Closes a socket with a reset (SO_LINGER on, time 0)."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


def sha(data):
    return hashlib.sha256(data).hexdigest()


def random_size(rng):
    r = rng.random()
    if r < 0.35:
        return rng.randint(0, 4096)
    if r < 0.80:
        return rng.randint(4097, 512 * 1024)
    return rng.randint(512 * 1024 + 1, 4 * 1024 * 1024)


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.ops = collections.Counter()        # clean operations that succeeded
        self.attempts = collections.Counter()   # operations started, by kind
        self.faults = collections.Counter()     # faults injected, by kind
        self.fault_outcomes = collections.Counter()
        self.failures = collections.Counter()   # clean operations that failed, by kind
        self.failure_samples = {}
        self.hangs = collections.Counter()      # time-outs of clean operations
        self.silent = collections.Counter()     # transfer commands left without a final reply
        self.corrupt = []                       # damaged downloads (226 but other bytes)
        self.bytes_up = 0
        self.bytes_down = 0
        self.sessions = 0
        self.verified_before_delete = 0
        self.junk = collections.Counter()

    def add(self, counter, key, n=1):
        with self.lock:
            getattr(self, counter)[key] += n

    def fail(self, kind, exc):
        key = f"{kind}: {describe(exc)}"
        with self.lock:
            self.failures[key] += 1
            self.failure_samples.setdefault(key, repr(exc)[:300])
            if isinstance(exc, (socket.timeout, TimeoutError)):
                self.hangs[kind] += 1

    def moved(self, up=0, down=0):
        with self.lock:
            self.bytes_up += up
            self.bytes_down += down


def describe(exc):
    if isinstance(exc, (ftplib.error_reply, ftplib.error_temp, ftplib.error_perm, ftplib.error_proto)):
        return str(exc)[:3]
    if isinstance(exc, (socket.timeout, TimeoutError)):
        return "timeout"
    if isinstance(exc, ConnectionResetError):
        return "connection reset"
    if isinstance(exc, (BrokenPipeError, ConnectionAbortedError)):
        return "broken pipe"
    if isinstance(exc, EOFError):
        return "closed by server"
    if isinstance(exc, ConnectionRefusedError):
        return "refused"
    if isinstance(exc, Mismatch):
        return "data mismatch"
    return type(exc).__name__


class Mismatch(Exception):
    pass


class Dropped(Exception):
    """The session was dropped on purpose (a fault); start a new one."""


# ---------------------------------------------------------------- the uploads ledger

class Ledger:
    """Uploads that got their 226: path on disk -> (sha256, size, who)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.files = {}
        self.unchecked_rst = 0

    def record(self, path, digest, size):
        with self.lock:
            self.files[path] = (digest, size)

    def move(self, old, new):
        with self.lock:
            self.files[new] = self.files.pop(old)

    def forget(self, path):
        with self.lock:
            return self.files.pop(path, None)

    def snapshot(self):
        with self.lock:
            return dict(self.files)


def check_on_disk(path, digest, size):
    """None when the file holds what was sent, else the reason."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        return f"unreadable ({e.strerror})"
    if len(data) != size:
        return f"size {len(data)}, sent {size}"
    if sha(data) != digest:
        return "same size, other bytes"
    return None


# ---------------------------------------------------------------- one client

class Client(threading.Thread):
    FAULTS_TRANSFER = ["ctl-close-mid", "ctl-rst-mid", "data-close-mid", "data-rst-mid", "ctl-drop-before-data"]
    FAULTS_LOGIN = ["drop-before-user", "drop-after-user", "rst-after-pass"]

    def __init__(self, index, port, served, files, ledger, stats, stop, fault_rate):
        super().__init__(name=f"client{index}", daemon=True)
        self.index = index
        self.port = port
        self.served = served
        self.files = files            # name -> bytes (the served files)
        self.names = sorted(files)
        self.ledger = ledger
        self.stats = stats
        self.stop = stop
        self.rng = random.Random(1000 + index)
        self.fault_rate = fault_rate
        self.counter = 0
        self.port_turn = 0
        self.own = []                 # own uploads with a 226, oldest first: remote name
        self.busy_since = None        # when the current operation started (for the hang report)
        self.current = None

    # ---- plumbing

    def fault(self, choices):
        if self.rng.random() < self.fault_rate:
            f = self.rng.choice(choices)
            self.stats.add("faults", f)
            return f
        return None

    def connect(self):
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", self.port, timeout=CTRL_TIMEOUT)
        return ftp

    def kill_session(self, ftp, rst):
        if rst:
            try:
                ftp.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except (OSError, AttributeError):
                pass
        try:
            ftp.close()
        except OSError:
            pass

    def open_data(self, ftp, passive, command, rest=None, fault=None):
        """Sends the transfer command and returns the data socket, as
        ftplib's ntransfercmd does; with fault "ctl-drop-before-data" the
        session is dropped between the transfer command and the data
        connection."""
        if passive:
            host, port = ftp.makepasv()
            if fault == "ctl-drop-before-data" and self.rng.random() < 0.5:
                # After PASV: the server's listener waits for nobody.
                self.kill_session(ftp, self.rng.random() < 0.5)
                raise Dropped()
            conn = socket.create_connection((host, port), timeout=CTRL_TIMEOUT)
            try:
                if rest is not None:
                    ftp.sendcmd(f"REST {rest}")
                if fault == "ctl-drop-before-data":
                    ftp.putcmd(command)
                    self.kill_session(ftp, self.rng.random() < 0.5)
                    rst_close(conn) if self.rng.random() < 0.5 else conn.close()
                    raise Dropped()
                resp = ftp.sendcmd(command)
                if resp[0] == "2":
                    resp = ftp.getresp()
                if resp[0] != "1":
                    raise ftplib.error_reply(resp)
            except BaseException:
                conn.close()
                raise
            return conn
        listener = self.makeport(ftp)
        try:
            if rest is not None:
                ftp.sendcmd(f"REST {rest}")
            if fault == "ctl-drop-before-data":
                ftp.putcmd(command)
                # The server connects to a listener that goes away.
                self.kill_session(ftp, self.rng.random() < 0.5)
                raise Dropped()
            resp = ftp.sendcmd(command)
            if resp[0] == "2":
                resp = ftp.getresp()
            if resp[0] != "1":
                raise ftplib.error_reply(resp)
            listener.settimeout(CTRL_TIMEOUT)
            conn, _ = listener.accept()
            conn.settimeout(CTRL_TIMEOUT)
        finally:
            listener.close()
        return conn

    def makeport(self, ftp):
        """Listens for an active data connection on a port of this client's
        own range (20000 + 200 × index onwards, in turn) and sends PORT.
        Ports the system would pick are shared by all clients: a connection
        the server started for a session that a client has just dropped
        could reach another client that got the same port at once, and bring
        it the wrong data."""
        last = None
        for _ in range(ACTIVE_PORTS):
            self.port_turn = (self.port_turn + 1) % ACTIVE_PORTS
            port = ACTIVE_PORT_BASE + self.index * ACTIVE_PORTS + self.port_turn
            sock = socket.socket()
            try:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                sock.bind(("127.0.0.1", port))
                sock.listen(1)
            except OSError as e:
                sock.close()
                last = e
                continue
            try:
                ftp.sendport("127.0.0.1", port)
            except BaseException:
                sock.close()
                raise
            return sock
        raise last

    def after_data_fault(self, ftp, fault, kind):
        """Reads the reply that ends a transfer whose data connection the
        client cut; the session goes on."""
        try:
            resp = ftp.getresp()
            self.stats.add("fault_outcomes", f"{kind} {fault}: {resp[:3]}")
            return resp
        except (ftplib.error_temp, ftplib.error_perm, ftplib.error_reply) as e:
            self.stats.add("fault_outcomes", f"{kind} {fault}: {str(e)[:3]}")
            return str(e)
        except (socket.timeout, TimeoutError):
            # The server owes a final reply (226, 426, 451...) for the
            # transfer command whatever became of its data connection.
            self.stats.add("fault_outcomes", f"{kind} {fault}: NO FINAL REPLY within {CTRL_TIMEOUT:.0f} s")
            with self.stats.lock:
                self.stats.silent[f"{kind} ({'pasv' if self.passive else 'port'}) after {fault}"] += 1
            self.kill_session(ftp, False)
            raise Dropped()

    # ---- operations

    def do_login(self, ftp):
        self.stats.add("attempts", "login")
        f = self.fault(self.FAULTS_LOGIN)
        if f == "drop-before-user":
            self.kill_session(ftp, self.rng.random() < 0.5)
            raise Dropped()
        if f == "drop-after-user":
            ftp.sendcmd("USER soak")
            self.kill_session(ftp, self.rng.random() < 0.5)
            raise Dropped()
        if f == "rst-after-pass":
            ftp.sendcmd("USER soak")
            ftp.putcmd("PASS pw")
            self.kill_session(ftp, True)
            raise Dropped()
        ftp.login("soak", "pw")
        ftp.sendcmd("TYPE I")
        self.stats.add("ops", "login")

    def do_list(self, ftp, passive):
        kind = "list" if self.rng.random() < 0.7 else "nlst"
        self.stats.add("attempts", kind)
        ftp.set_pasv(passive)
        f = self.fault(self.FAULTS_TRANSFER)
        target = self.rng.choice(["", "files", "up", "/"]) if kind == "list" else self.rng.choice(["", "files"])
        command = ("LIST" if kind == "list" else "NLST") + (" " + target if target else "")
        conn = self.open_data(ftp, passive, command, fault=f)
        got = 0
        try:
            limit = self.rng.randint(0, 2000) if f else None
            while True:
                chunk = conn.recv(CHUNK)
                if not chunk:
                    break
                got += len(chunk)
                if limit is not None and got >= limit:
                    break
        finally:
            if f in ("data-rst-mid", "ctl-rst-mid"):
                rst_close(conn)
            elif f not in ("ctl-close-mid",):
                conn.close()
        self.stats.moved(down=got)
        if f in ("ctl-close-mid", "ctl-rst-mid"):
            self.kill_session(ftp, f == "ctl-rst-mid")
            conn.close()
            raise Dropped()
        if f:
            self.after_data_fault(ftp, f, kind)
            return
        ftp.voidresp()
        self.stats.add("ops", kind)

    def do_get(self, ftp, passive):
        name = self.rng.choice(self.names)
        data = self.files[name]
        rest = None
        kind = "get"
        if len(data) > 1 and self.rng.random() < 0.15:
            rest = self.rng.randint(1, len(data) - 1)
            kind = "get-rest"
        self.stats.add("attempts", kind)
        ftp.set_pasv(passive)
        f = self.fault(self.FAULTS_TRANSFER)
        conn = self.open_data(ftp, passive, f"RETR files/{name}", rest=rest, fault=f)
        expected = data[rest or 0:]
        h = hashlib.sha256()
        got = 0
        limit = self.rng.randint(0, max(len(expected) - 1, 0)) if f else None
        try:
            while True:
                chunk = conn.recv(CHUNK)
                if not chunk:
                    break
                h.update(chunk)
                got += len(chunk)
                if limit is not None and got >= limit:
                    break
        finally:
            if f in ("data-rst-mid", "ctl-rst-mid"):
                rst_close(conn)
            elif f != "ctl-close-mid":
                conn.close()
        self.stats.moved(down=got)
        if f in ("ctl-close-mid", "ctl-rst-mid"):
            self.kill_session(ftp, f == "ctl-rst-mid")
            conn.close()
            raise Dropped()
        if f:
            self.after_data_fault(ftp, f, kind)
            return
        ftp.voidresp()
        if got != len(expected) or h.hexdigest() != sha(expected):
            with self.stats.lock:
                self.stats.corrupt.append(f"{kind} files/{name} rest={rest}: got {got} bytes, expected {len(expected)}"
                                          f"{'' if got != len(expected) else ' (other bytes)'}")
            raise Mismatch(name)
        self.stats.add("ops", kind)

    def do_put(self, ftp, passive):
        self.stats.add("attempts", "put")
        ftp.set_pasv(passive)
        size = random_size(self.rng)
        payload = os.urandom(size)
        self.counter += 1
        remote = f"up/c{self.index:02d}-{self.counter:06d}.bin"
        f = self.fault(self.FAULTS_TRANSFER)
        conn = self.open_data(ftp, passive, f"STOR {remote}", fault=f)
        limit = self.rng.randint(0, max(size - 1, 0)) if f else size
        sent = 0
        try:
            view = memoryview(payload)
            while sent < limit:
                n = min(CHUNK, limit - sent)
                conn.sendall(view[sent:sent + n])
                sent += n
        except OSError:
            conn.close()
            raise
        self.stats.moved(up=sent)
        if f in ("ctl-close-mid", "ctl-rst-mid"):
            self.kill_session(ftp, f == "ctl-rst-mid")
            rst_close(conn) if f == "ctl-rst-mid" else conn.close()
            raise Dropped()
        if f == "data-rst-mid":
            rst_close(conn)
            resp = self.after_data_fault(ftp, f, "put")
            if resp.startswith("226"):
                self.ledger.unchecked_rst += 1
            return
        conn.close()
        if f == "data-close-mid":
            # A FIN ends the upload: the server must keep exactly what was sent.
            resp = self.after_data_fault(ftp, f, "put")
            if resp.startswith("226"):
                self.ledger.record(os.path.join(self.served, remote), sha(payload[:sent]), sent)
                self.own.append(remote)
            return
        ftp.voidresp()
        self.ledger.record(os.path.join(self.served, remote), sha(payload), size)
        self.own.append(remote)
        self.stats.add("ops", "put")

    def do_rename(self, ftp):
        old = self.rng.choice(self.own)
        self.counter += 1
        new = f"up/c{self.index:02d}-{self.counter:06d}-renamed.bin"
        self.stats.add("attempts", "rename")
        f = self.fault(["drop-between-rnfr-rnto", "drop-after-rnto"])
        if f:
            ftp.sendcmd(f"RNFR {old}")
            if f == "drop-after-rnto":
                ftp.putcmd(f"RNTO {new}")
                # Old or new name: unknown, so the file is no longer checked.
                self.ledger.forget(os.path.join(self.served, old))
                self.own.remove(old)
            self.kill_session(ftp, self.rng.random() < 0.5)
            raise Dropped()
        ftp.rename(old, new)
        self.ledger.move(os.path.join(self.served, old), os.path.join(self.served, new))
        self.own[self.own.index(old)] = new
        self.stats.add("ops", "rename")

    def do_delete(self, ftp):
        name = self.own[0]
        path = os.path.join(self.served, name)
        entry = self.ledger.snapshot().get(path)
        if entry:
            problem = check_on_disk(path, *entry)
            if problem:
                with self.stats.lock:
                    self.stats.corrupt.append(f"upload {name}: {problem} (checked before DELE)")
            else:
                with self.stats.lock:
                    self.stats.verified_before_delete += 1
        self.stats.add("attempts", "delete")
        f = self.fault(["drop-after-dele"])
        if f:
            ftp.putcmd(f"DELE {name}")
            self.ledger.forget(path)
            self.own.pop(0)
            self.kill_session(ftp, self.rng.random() < 0.5)
            raise Dropped()
        ftp.delete(name)
        self.ledger.forget(path)
        self.own.pop(0)
        self.stats.add("ops", "delete")

    def session(self):
        ftp = self.connect()
        with self.stats.lock:
            self.stats.sessions += 1
        self.phase = "login"
        try:
            self.do_login(ftp)
            self.phase = "session"
            for _ in range(self.rng.randint(3, 14)):
                if self.stop.is_set():
                    break
                passive = self.rng.random() < 0.5
                mode = "pasv" if passive else "port"
                if len(self.own) > MAX_OWN_UPLOADS:
                    kind, op = "delete", lambda: self.do_delete(ftp)
                else:
                    r = self.rng.random()
                    if r < 0.25:
                        kind, op = "list", lambda: self.do_list(ftp, passive)
                    elif r < 0.60:
                        kind, op = "get", lambda: self.do_get(ftp, passive)
                    elif r < 0.92 or not self.own:
                        kind, op = "put", lambda: self.do_put(ftp, passive)
                    elif r < 0.96:
                        kind, op = "rename", lambda: self.do_rename(ftp)
                    else:
                        kind, op = "delete", lambda: self.do_delete(ftp)
                self.passive = passive
                self.current, self.busy_since = f"{kind} ({mode})", time.monotonic()
                try:
                    op()
                    if kind in ("list", "get", "put"):
                        self.stats.add("ops", f"mode {mode}")
                except Dropped:
                    raise
                except Exception as e:  # a clean operation failed
                    self.stats.fail(f"{kind} ({mode})" if kind in ("list", "get", "put") else kind, e)
                    raise Dropped()
                finally:
                    self.current = None
            self.phase = "quit"
            if self.rng.random() < 0.9:
                ftp.quit()
                self.stats.add("ops", "quit")
            else:
                ftp.close()
                self.stats.add("ops", "close without QUIT")
        except Dropped:
            pass
        except Exception as e:
            self.stats.fail(self.phase, e)
        finally:
            try:
                ftp.close()
            except OSError:
                pass

    def run(self):
        while not self.stop.is_set():
            try:
                self.session()
            except Exception as e:  # the connect or the banner failed
                self.stats.fail("connect", e)
                time.sleep(0.2)


# ---------------------------------------------------------------- the garbage client

class Garbage(threading.Thread):
    WORDS = ["USER", "PASS", "ACCT", "CWD", "CDUP", "SMNT", "QUIT", "REIN", "PORT", "PASV", "TYPE", "STRU",
             "MODE", "RETR", "STOR", "STOU", "APPE", "ALLO", "REST", "RNFR", "RNTO", "ABOR", "DELE", "RMD",
             "MKD", "PWD", "LIST", "NLST", "SITE", "SYST", "STAT", "HELP", "NOOP", "SIZE", "MDTM", "XMKD",
             "XRMD", "XPWD", "XCUP", "PUBK", "FEAT", "OPTS", "EPSV", "EPRT", "AUTH", "MLSD"]
    ARGS = ["", " ", " x", " ../../../../../../etc/passwd", " /", " files", " files/*", " *", " -la",
            " 127,0,0,1,0,21", " 127,0,0,1,4,1", " 300,1,1,1,1,1", " 1,2,3", " a,b,c,d,e,f", " -1",
            " 99999999999999999999999", " 18446744073709551616", " I", " A", " E", " Z", " |1|127.0.0.1|80|",
            " %s%s%s%n", " \x00\x01\x02", " " + "../" * 200, " " + "A" * 300, " " + "\xff" * 8,
            " up", " files/does-not-exist", " *encryption.key*", " ~", " ."]

    def __init__(self, port, stats, stop):
        super().__init__(name="garbage", daemon=True)
        self.port = port
        self.stats = stats
        self.stop = stop
        self.rng = random.Random(7)

    def piece(self):
        r = self.rng.random()
        rng = self.rng
        if r < 0.25:
            return os.urandom(rng.randint(1, 3000)), "random bytes"
        if r < 0.35:
            n = rng.choice([5000, 70000, 300000, 2 * 1024 * 1024])
            return b"A" * n + (b"\r\n" if rng.random() < 0.7 else b""), "overlong line"
        if r < 0.50:
            seq = rng.choice([b"\xff\xf4\xff\xf2ABOR\r\n", b"\xff\xfb\x01", b"\xff\xfd\x03", b"\xff\xff\xff",
                              b"\xff\xf4", b"\xff", b"NO\xff\xf4OP\r\n", b"\xff\xfa\x18\x01\xff\xf0",
                              bytes([255, rng.randint(0, 255)]) * rng.randint(1, 50)])
            return seq, "telnet escape"
        if r < 0.60:
            return rng.choice([b"\r\n", b"\n", b"\r", b"\r\r\r\n", b"\x00\r\n", b" \r\n", b"\t\r\n",
                               b"\n" * 1000]), "empty line"
        word = rng.choice(self.WORDS)
        if rng.random() < 0.2:
            word = word.lower()
        arg = rng.choice(self.ARGS)
        end = rng.choice([b"\r\n", b"\r\n", b"\n", b"\r\n" * 3])
        return (word + arg).encode("latin-1") + end, "malformed command"

    def drain(self, s, wait):
        s.settimeout(wait)
        try:
            while True:
                data = s.recv(65536)
                if not data:
                    return False
        except (socket.timeout, BlockingIOError):
            return True
        except OSError:
            return False

    def one(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.stats.add("junk", "connections")
        deaf = self.rng.random() < 0.15
        alive = True
        try:
            alive = self.drain(s, 0.5)
            if self.rng.random() < 0.5:
                s.sendall(b"USER junk\r\nPASS junk\r\n")
                alive = self.drain(s, 0.3)
            for _ in range(self.rng.randint(1, 60)):
                if self.stop.is_set() or not alive:
                    break
                data, kind = self.piece()
                s.sendall(data)
                self.stats.add("junk", kind)
                self.stats.add("junk", "bytes", len(data))
                if not deaf:
                    alive = self.drain(s, 0.02)
        except OSError:
            alive = False
        if not alive:
            self.stats.add("junk", "closed by server")
        r = self.rng.random()
        if r < 0.4:
            rst_close(s)
        else:
            try:
                if r < 0.7:
                    s.sendall(b"QUIT\r\n")
            except OSError:
                pass
            s.close()

    def run(self):
        while not self.stop.is_set():
            try:
                self.one()
            except OSError:
                self.stats.add("junk", "connect failed")
                time.sleep(0.2)


# ---------------------------------------------------------------- set-up

def run(cmd, env, **kw):
    p = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)
    if p.returncode != 0:
        raise SystemExit(f"soak: failed ({p.returncode}): {' '.join(cmd)}\n{p.stdout}")
    return p.stdout


def wait_listening(port, proc, deadline=15):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise SystemExit(f"soak: the server stopped at start (status {proc.returncode})")
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=1)
            s.recv(1024)
            s.close()
            return
        except OSError:
            time.sleep(0.1)
    raise SystemExit(f"soak: nothing listens on port {port}")


def set_option(ini, section, key, value):
    """Sets Key=Value in [section] of the settings file the program wrote."""
    with open(ini, encoding="utf-8") as f:
        lines = f.read().splitlines()
    out, current, done = [], None, False
    for line in lines:
        m = re.match(r"^\[(.*)\]\s*$", line)
        if m:
            if current == section and not done:
                out.append(f"{key}={value}")
                done = True
            current = m.group(1)
        elif current == section and line.split("=", 1)[0] == key:
            line = f"{key}={value}"
            done = True
        out.append(line)
    if not done:
        if current != section:
            out.append(f"[{section}]")
        out.append(f"{key}={value}")
    with open(ini, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


def setup(binary, work):
    data = os.path.join(work, "data")
    served = os.path.join(work, "srv")
    os.makedirs(data)
    os.makedirs(os.path.join(served, "files"))
    os.makedirs(os.path.join(served, "up"))
    env = dict(os.environ, VESK2_HOME=data)
    rng = random.Random(42)
    files = {}
    for i in range(SERVED_FILES):
        size = rng.choice([rng.randint(1, 64), rng.randint(65, 64 * 1024), rng.randint(64 * 1024, 4 * 1024 * 1024)])
        content = os.urandom(size)
        name = f"f{i:03d}.bin"
        with open(os.path.join(served, "files", name), "wb") as f:
            f.write(content)
        files[name] = content

    home = served + "/"
    run([binary, "user", "add", "soak", "--password", "pw", "--home", home, "--enabled", "on", "--yes"], env)
    run([binary, "user", "access", "soak", "add", home, "--rights", "RLWNDIC"], env)
    run([binary, "user", "add", "junk", "--password", "junk", "--home", home, "--enabled", "on", "--yes"], env)
    run([binary, "user", "access", "junk", "add", home, "--rights", "RL"], env)
    # Listing and entering the parents of the home.
    parent = os.path.dirname(served.rstrip("/"))
    while True:
        for who in ("soak", "junk"):
            run([binary, "user", "access", who, "add", parent.rstrip("/") + "/", "--rights", "RL"], env)
        if parent == "/":
            break
        parent = os.path.dirname(parent)

    # A first start writes the settings file with every key; then the options
    # the soak needs are set in it.
    port = free_port()
    first = subprocess.Popen([binary, "--headless", "--port", str(port), "--bind", "127.0.0.1"], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_listening(port, first)
    first.send_signal(signal.SIGTERM)
    first.wait(timeout=20)
    ini = os.path.join(data, "vesk2.ini")
    if not os.path.exists(ini):
        raise SystemExit("soak: the first start wrote no vesk2.ini")
    with open(ini) as f:
        text = f.read()
    for key in ("MaximumConcurrentUsers", "IdleCount", "IdleTimeout", "LoginFailureLimit"):
        if f"\n{key}=" not in text:
            print(f"soak: note: the settings file had no {key} key; it is added")
    # 50 clients + the garbage client + sessions of dropped connections that
    # the server has not seen end yet.
    set_option(ini, "Server Options", "MaximumConcurrentUsers", "120")
    # The shortest idle limit, so sessions whose peer vanished end sooner.
    set_option(ini, "Server Options", "IdleCount", "60")
    set_option(ini, "Server Options", "IdleTimeout", "1")
    # Every client comes from 127.0.0.1: a block of the address after failed
    # logins (the garbage client) would lock all of them out.
    set_option(ini, "Server Options", "LoginFailureLimit", "0")
    return data, served, env, files


# ---------------------------------------------------------------- main

def fresh_login(port, files):
    """Logs in anew, lists and downloads one file; None or the reason it failed."""
    try:
        ftp = ftplib.FTP()
        ftp.connect("127.0.0.1", port, timeout=20)
        ftp.login("soak", "pw")
        names = ftp.nlst("files")
        name = sorted(files)[0]
        parts = []
        ftp.retrbinary(f"RETR files/{name}", parts.append)
        ftp.quit()
        if b"".join(parts) != files[name]:
            return "the downloaded file differs"
        if not names:
            return "empty listing"
        return None
    except Exception as e:
        return repr(e)


def main():
    if len(sys.argv) != 4:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        sys.exit(2)
    binary, seconds, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    data, served, env, files = setup(binary, work)
    port = free_port()
    log = open(os.path.join(work, "server.log"), "wb")
    server = subprocess.Popen([binary, "--headless", "--port", str(port), "--bind", "127.0.0.1"], env=env,
                              stdout=log, stderr=subprocess.STDOUT)
    pid = server.pid
    verdicts = []
    try:
        wait_listening(port, server)
        time.sleep(1.0)  # the probe's session ends
        fd_start = fd_count(pid)
        fd_start_kinds = fd_kinds(pid)
        rss_boot = rss_kib(pid)
        print(f"server pid {pid} on 127.0.0.1:{port}; {len(files)} served files "
              f"({sum(len(v) for v in files.values()) / 1048576:.1f} MiB); {CLIENTS} clients + 1 garbage client "
              f"for {seconds} s")
        sys.stdout.flush()

        stats, ledger, stop = Stats(), Ledger(), threading.Event()
        clients = [Client(i, port, served, files, ledger, stats, stop, FAULT_RATE) for i in range(CLIENTS)]
        garbage = Garbage(port, stats, stop)
        started = time.monotonic()
        for c in clients:
            c.start()
        garbage.start()

        warmup = min(WARMUP_MAX, seconds / 10)
        rss_start = None
        samples = []
        next_sample = started
        while time.monotonic() - started < seconds:
            if server.poll() is not None:
                break
            now = time.monotonic()
            if rss_start is None and now - started >= warmup:
                rss_start = rss_kib(pid)
            if now >= next_sample:
                samples.append((int(now - started), rss_kib(pid), fd_count(pid)))
                next_sample += max(seconds / 20, 5)
                with stats.lock:
                    done = sum(v for k, v in stats.ops.items() if not k.startswith("mode"))
                print(f"  t={int(now - started):4d}s  RSS {samples[-1][1]:7d} KiB  fds {samples[-1][2]:4d}  "
                      f"operations {done}", flush=True)
            time.sleep(0.5)
        if rss_start is None:
            rss_start = rss_kib(pid)
        stop.set()
        load_seconds = time.monotonic() - started
        rss_peak_load = status_field(pid, "VmHWM:")

        # Clients finish the operation they are in; one that does not within
        # the time-out plus a margin is hung.
        join_end = time.monotonic() + CTRL_TIMEOUT + 30
        for t in clients + [garbage]:
            t.join(timeout=max(0.1, join_end - time.monotonic()))
        hung = [f"{c.name}: {c.current} for {time.monotonic() - c.busy_since:.0f} s"
                for c in clients if c.is_alive() and c.current]
        stuck = [c.name for c in clients + [garbage] if c.is_alive()]

        alive = server.poll() is None
        login_problem = fresh_login(port, files) if alive else "the server is not running"

        # Wait for the server's sessions to close.
        drain_start = time.monotonic()
        fd_end = fd_count(pid)
        while alive and fd_end > fd_start and time.monotonic() - drain_start < DRAIN_DEADLINE:
            time.sleep(1)
            alive = server.poll() is None
            fd_end = fd_count(pid)
        drained = time.monotonic() - drain_start
        time.sleep(1)
        fd_end = fd_count(pid) if alive else -1
        rss_end = rss_kib(pid) if alive else -1
        fd_end_kinds = fd_kinds(pid) if alive else {}

        # Uploads that got their 226.
        checked, damaged = 0, []
        for path, (digest, size) in sorted(ledger.snapshot().items()):
            problem = check_on_disk(path, digest, size)
            checked += 1
            if problem:
                damaged.append(f"{os.path.relpath(path, served)}: {problem}")
        damaged += [c for c in stats.corrupt]

        # ---- figures
        print()
        print(f"load: {load_seconds:.0f} s, {stats.sessions} sessions opened by the clients")
        print("operations done (clean, each ended as expected):")
        for k in sorted(stats.ops):
            if not k.startswith("mode"):
                print(f"  {k:22s} {stats.ops[k]:8d}   (started {stats.attempts.get(k, 0)})")
        print(f"  data connections: passive {stats.ops.get('mode pasv', 0)}, active {stats.ops.get('mode port', 0)}"
              " (clean list/get/put)")
        total_faults = sum(stats.faults.values())
        total_attempts = sum(stats.attempts.values())
        print(f"faults injected: {total_faults} of {total_attempts} operations "
              f"({100.0 * total_faults / max(total_attempts, 1):.1f}%)")
        for k in sorted(stats.faults):
            print(f"  {k:22s} {stats.faults[k]:8d}")
        print("server replies after a cut data connection (session kept):")
        for k in sorted(stats.fault_outcomes):
            print(f"  {k:40s} {stats.fault_outcomes[k]:6d}")
        print(f"bytes up {stats.bytes_up / 1048576:.1f} MiB, down {stats.bytes_down / 1048576:.1f} MiB")
        print(f"garbage client: {stats.junk.get('connections', 0)} connections, "
              f"{stats.junk.get('bytes', 0) / 1048576:.1f} MiB sent, "
              + ", ".join(f"{k} {v}" for k, v in sorted(stats.junk.items()) if k not in ("connections", "bytes")))
        print("failures of clean operations, by kind:" + ("" if stats.failures else " none"))
        for k in sorted(stats.failures):
            print(f"  {k:40s} {stats.failures[k]:6d}   e.g. {stats.failure_samples[k]}")
        print(f"uploads with a 226 checked on disk: {checked} at the end + {stats.verified_before_delete} "
              f"before their DELE; {ledger.unchecked_rst} reset mid-upload yet answered 226 (not checked)")
        print(f"RSS: {rss_boot} KiB idle at start, {rss_start} KiB after the warm-up ({warmup:.0f} s into the load), "
              f"{rss_end} KiB at the end (sessions closed); peak {rss_peak_load} KiB")
        print("RSS/fds over the load: " + "  ".join(f"{t}s:{r}/{f}" for t, r, f in samples))
        print(f"fds: {fd_start} at start {fd_start_kinds}, {fd_end} at the end {fd_end_kinds} "
              f"(waited {drained:.0f} s for sessions to close)")

        # ---- verdicts
        def verdict(ok, text):
            verdicts.append(ok)
            print(f"{'PASS' if ok else 'FAIL'}: {text}")

        print()
        verdict(alive, "the server is still running" + ("" if alive else f" (status {server.returncode})"))
        verdict(not damaged, f"completed uploads and downloads are intact ({len(damaged)} damaged)")
        for d in damaged[:20]:
            print(f"    {d}")
        hangs = sum(stats.hangs.values())
        verdict(hangs == 0 and not hung, f"no clean operation timed out after {CTRL_TIMEOUT:.0f} s "
                f"({hangs} time-outs, {len(hung)} clients stuck at the end)")
        for h in hung:
            print(f"    {h}")
        if stuck and not hung:
            print(f"    threads still running: {', '.join(stuck)}")
        silent = sum(stats.silent.values())
        verdict(silent == 0, f"every transfer command got its final reply after the client cut its data connection "
                f"({silent} left without one for {CTRL_TIMEOUT:.0f} s)")
        for k in sorted(stats.silent):
            print(f"    {k}: {stats.silent[k]}")
        verdict(login_problem is None, "a fresh login works" + ("" if login_problem is None else f": {login_problem}"))
        verdict(alive and fd_end == fd_start, f"descriptors back to the start: {fd_start} -> {fd_end}")
        growth = (rss_end - rss_start) / rss_start if rss_start > 0 else 1
        verdict(alive and growth <= RSS_GROWTH_LIMIT,
                f"resident memory within 10% of the post-warm-up figure: {rss_start} -> {rss_end} KiB "
                f"({100 * growth:+.1f}%)")
        clean_failures = sum(stats.failures.values())
        print(f"note: {clean_failures} clean operations failed "
              f"({100.0 * clean_failures / max(total_attempts, 1):.2f}% of all)")
    finally:
        if server.poll() is None:
            server.send_signal(signal.SIGTERM)
            try:
                status = server.wait(timeout=30)
                print(f"server stopped on SIGTERM with status {status}")
                if status != 0:
                    verdicts.append(False)
                    print(f"FAIL: the server's exit status on SIGTERM is {status}")
            except subprocess.TimeoutExpired:
                print("FAIL: the server did not stop within 30 s of SIGTERM; killed")
                verdicts.append(False)
                server.kill()
                server.wait()
        log.close()
    ok = verdicts and all(verdicts)
    print("verdict: " + ("PASS" if ok else "FAIL"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
