#!/usr/bin/env python3
"""Another user of the machine against a running program: a user made for the
run (and removed after it) tries the program's data folder, its runtime
folder and its message socket. The folders keep them out; and with the
socket made reachable on purpose (its folders opened to all, the socket
writable by all), the program's peer check still drops their message, and
logs so.

Usage: testing/scripts/other_user.py BIN_DIR
Needs root (to add the user and run as them); without it exits 77 (skipped)."""
import glob, os, shutil, stat, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import soak  # noqa: E402  (the program's sandboxed start and stop)

# What the other user runs: one line per attempt, "refused" or "ALLOWED".
PROBE = r'''
import os, socket, struct, sys
data, ipc, sock, frame = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "1"
def attempt(name, f):
    try:
        f()
        print(name, "ALLOWED")
    except OSError as e:
        print(name, "refused", e.errno)
if not frame:
    attempt("list-data", lambda: os.listdir(data))
    attempt("read-settings", lambda: open(os.path.join(data, "state.ini")).read())
    attempt("write-data", lambda: open(os.path.join(data, "planted.ini"), "w").write("x"))
    attempt("list-runtime", lambda: os.listdir(ipc))
    attempt("write-runtime", lambda: open(os.path.join(ipc, "planted.sock"), "w").write("x"))
    def connect():
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(sock)
        s.close()
    attempt("connect", connect)
else:
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(20)
    s.connect(sock)
    try:
        # A peer that drops the connection at once may do so before the
        # frame is sent: a broken pipe is a drop too.
        s.sendall(struct.pack("<IIQIIQqQII", 0x4D57384A, 1, 0, 0x10, 1000, 0, 0, 0, 0, 0))
        reply = s.recv(64)
    except OSError:
        reply = b""
    print("message", "ANSWERED" if reply else "dropped")
'''


# The system's interpreter: one under root's home is not the other user's to run.
PYTHON = shutil.which("python3", path="/usr/bin:/bin") or sys.executable


def skip(why):
    print("other_user: skipped: " + why)
    return 77


def as_user(user, args):
    r = subprocess.run(["runuser", "-u", user, "--", PYTHON, "-c", PROBE] + args,
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        print("other_user: the probe failed: " + r.stderr.strip())
    return r.stdout.split("\n")


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if os.geteuid() != 0:
        return skip("needs root to add a user")
    if not shutil.which("useradd") or not shutil.which("runuser"):
        return skip("no useradd or runuser")
    bin_dir = os.path.abspath(sys.argv[1])
    user = "j8peer%d" % os.getpid()
    if subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", "--user-group", user]).returncode:
        return skip("useradd failed")
    root = tempfile.mkdtemp(prefix="j8-otheruser-")
    p = None
    ok = True
    try:
        tree = os.path.join(root, "home/docs")
        os.makedirs(tree)
        open(os.path.join(tree, "a.txt"), "w").write("private words\n")
        soak.write_rules(root, tree)
        p = soak.start(bin_dir, root, soak.data_folder(root))
        data = soak.data_folder(root)
        socks = lambda: glob.glob(os.path.join(root, "run", "**", "%d.sock" % p.pid), recursive=True)
        log = os.path.join(data, "usage.log")
        # The session's log is open once its first line is there: a drop
        # before that has nowhere to be logged.
        started = lambda: os.path.exists(log) and "Session Start" in open(log, errors="replace").read()
        if not soak.wait_for(lambda: socks() and os.path.exists(os.path.join(data, "state.ini")) and started(), 120):
            print("other_user: FAIL: the program's socket or its session log did not appear")
            return 1
        sock = socks()[0]
        ipc = os.path.dirname(sock)
        # Everything above the program's own folders is opened to others, so
        # that only the program's own protections are tried.
        for d in [root, os.path.join(root, "home"), os.path.join(root, "home/.local"),
                  os.path.join(root, "home/.local/share"), os.path.join(root, "run")]:
            os.chmod(d, 0o711)
        for line in as_user(user, [data, ipc, sock, "0"]):
            if line:
                print("other_user: " + line)
                ok = ok and " refused " in line
        # The socket reachable on purpose: the peer check is what is left.
        opened = []
        d = ipc
        while d.startswith(os.path.join(root, "run")) and d != os.path.join(root, "run"):
            opened.append((d, stat.S_IMODE(os.stat(d).st_mode)))
            os.chmod(d, 0o711)
            d = os.path.dirname(d)
        sock_mode = stat.S_IMODE(os.stat(sock).st_mode)
        os.chmod(sock, 0o777)
        lines = [l for l in as_user(user, [data, ipc, sock, "1"]) if l]
        for d, mode in opened:
            os.chmod(d, mode)
        os.chmod(sock, sock_mode)
        print("other_user: " + (lines[0] if lines else "no answer from the probe"))
        ok = ok and lines == ["message dropped"]
        logged = soak.wait_for(lambda: "dropped: another user" in open(log, errors="replace").read(), 20)
        print("other_user: the program logged the drop: %s" % ("yes" if logged else "no"))
        ok = ok and logged
        ok = ok and not os.path.exists(os.path.join(data, "planted.ini"))
        alive = p.poll() is None
        print("other_user: the program still runs: %s" % ("yes" if alive else "no"))
        ok = ok and alive
        print("other_user: %s" % ("PASS" if ok else "FAIL"))
        return 0 if ok else 1
    finally:
        if p is not None:
            soak.stop(p)
        shutil.rmtree(root, ignore_errors=True)
        subprocess.run(["userdel", user])


if __name__ == "__main__":
    sys.exit(main())
