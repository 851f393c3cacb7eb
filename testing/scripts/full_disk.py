#!/usr/bin/env python3
"""A real full disk: the program's data folder lies on a small file system of
its own (a 96 MB tmpfs, mounted in a private mount namespace), filled up to the
last megabyte before the first scan of 2000 text files. The disk fills during
the scan; the program must stay up, leave no log line cut in half, keep its
store sound, and, once the space comes back, go on indexing by itself (no
click, no restart) until every file is in.

Usage: testing/scripts/full_disk.py BIN_DIR
Needs root (to mount); without it, or without unshare, exits 77 (skipped)."""
import contextlib, os, random, shutil, sqlite3, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import soak  # noqa: E402  (the program's sandboxed start and stop)

FILES = 2000
MARGIN = 1 << 20


def skip(why):
    print("full_disk: skipped: " + why)
    return 77


def live_rows(root):
    uri = "file:" + os.path.join(soak.data_folder(root), "allj8.db") + "?mode=ro"
    try:
        with contextlib.closing(sqlite3.connect(uri, uri=True, timeout=10)) as c:
            return c.execute("SELECT count(*) FROM items WHERE state = 1").fetchone()[0]
    except sqlite3.Error:
        return -1


def cut_lines(folder):
    """Text files of the data folder whose last line has no end."""
    bad = []
    for n in os.listdir(folder):
        p = os.path.join(folder, n)
        if os.path.isfile(p) and n.endswith((".log", ".ini")) and os.path.getsize(p) > 0:
            with open(p, "rb") as f:
                f.seek(-1, os.SEEK_END)
                if f.read(1) != b"\n":
                    bad.append(n)
    return bad


def usage_log(root):
    try:
        with open(os.path.join(soak.data_folder(root), "usage.log"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def run(bin_dir):
    root = tempfile.mkdtemp(prefix="j8-fulldisk-")
    disk = os.path.join(root, "home/.local/share")
    os.makedirs(disk)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=96m,mode=0700", "tmpfs", disk],
                             capture_output=True)
    if mounted.returncode != 0:
        shutil.rmtree(root, ignore_errors=True)
        return skip("cannot mount a small file system: " + mounted.stderr.decode(errors="replace").strip())
    p = None
    try:
        tree = os.path.join(root, "docs")
        os.makedirs(tree)
        with open(os.path.join(tree, "first.txt"), "w") as f:
            f.write("first words\n")
        soak.write_rules(root, tree)
        p = soak.start(bin_dir, root, soak.data_folder(root))
        data = soak.data_folder(root)
        if not soak.wait_for(lambda: os.path.exists(os.path.join(data, "allFiles-fullscancomplete.dat")), 300):
            print("full_disk: FAIL: the first scan did not end")
            return 1
        # The disk filled up to its last megabyte, then the files arrive.
        st = os.statvfs(disk)
        filler = os.path.join(disk, "filler")
        with open(filler, "wb") as f:
            left = st.f_bavail * st.f_frsize - MARGIN
            chunk = b"\0" * (1 << 20)
            while left > 0:
                f.write(chunk[: min(left, len(chunk))])
                left -= len(chunk)
        rng = random.Random(29)
        for i in range(FILES):
            words = " ".join("w%dq%d" % (i, rng.randrange(1 << 30)) for _ in range(150))
            with open(os.path.join(tree, "f%d.txt" % i), "w") as f:
                f.write(words + "\n")

        def full():
            s = os.statvfs(disk)
            return s.f_bavail * s.f_frsize < 64 * 1024

        if not soak.wait_for(full, 300):
            print("full_disk: FAIL: the disk never filled (%d rows)" % live_rows(root))
            return 1
        # Full: the scan stops where it is (the rows stop growing).
        last, still = -2, 0
        while still < 6:
            time.sleep(1)
            n = live_rows(root)
            still = still + 1 if n == last else 0
            last = n
        print("full_disk: disk full with %d of %d files indexed" % (last, FILES))
        ok = True
        if p.poll() is not None:
            print("full_disk: FAIL: the program ended (exit %d)" % p.returncode)
            return 1
        if last >= FILES:
            print("full_disk: FAIL: the scan ended before the disk filled; make the margin smaller")
            return 1
        bad = cut_lines(data)
        if bad:
            print("full_disk: FAIL: lines cut in half in %s" % ", ".join(bad))
            ok = False
        os.remove(filler)
        print("full_disk: space freed")
        if not soak.wait_for(lambda: "Disk space is available again: indexing resumes" in usage_log(root), 180):
            print("full_disk: FAIL: indexing did not resume by itself; the usage log ends:")
            print("\n".join(usage_log(root).splitlines()[-30:]))
            return 1
        if not soak.wait_for(lambda: live_rows(root) >= FILES + 1, 300):
            print("full_disk: FAIL: only %d of %d files indexed after the space came back" % (live_rows(root), FILES))
            return 1
        log = usage_log(root)
        print("full_disk: indexing resumed by itself: %d rows; work dropped %d times, scans started over %d times"
              % (live_rows(root), log.count("drops its uncommitted work"), log.count("next scan is a full scan")))
        soak.stop(p)
        code = p.returncode
        p = None
        bad = cut_lines(data)
        if bad:
            print("full_disk: FAIL: lines cut in half in %s" % ", ".join(bad))
            ok = False
        # Closed before the file system is unmounted.
        with contextlib.closing(sqlite3.connect("file:" + os.path.join(data, "allj8.db") + "?mode=ro", uri=True)) as c:
            check = c.execute("PRAGMA integrity_check").fetchone()[0]
        print("full_disk: program ended with exit %d; store check: %s" % (code, check))
        ok = ok and check == "ok"
        print("full_disk: %s" % ("PASS" if ok else "FAIL"))
        return 0 if ok else 1
    finally:
        if p is not None:
            soak.stop(p)
        subprocess.run(["umount", disk])
        shutil.rmtree(root, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if os.geteuid() != 0:
        return skip("needs root to mount a small file system")
    if os.environ.get("J8_PRIVATE_MOUNTS") != "1":
        if not shutil.which("unshare"):
            return skip("no unshare")
        env = dict(os.environ, J8_PRIVATE_MOUNTS="1")
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True)
        if probe.returncode != 0:
            return skip("no private mount namespace: " + probe.stderr.decode(errors="replace").strip())
        return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                               os.path.abspath(__file__)] + sys.argv[1:], env=env).returncode
    return run(os.path.abspath(sys.argv[1]))


if __name__ == "__main__":
    sys.exit(main())
