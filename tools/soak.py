#!/usr/bin/env python3
"""Soak run: the program indexes a folder while files there are created,
overwritten and deleted at a steady rate; afterwards the index must hold no
text of a deleted file and be no more than twice the size of a fresh index of
the same files.

Usage: tools/soak.py BIN_DIR [--rate 20] [--minutes 10] [--settle 5] [--keep]
Everything runs in a private folder of its own (HOME and the XDG folders
moved there); the program is ended at the end whatever happened. With
--keep the folders are left in place and their paths printed. Prints one
line per check and exits 1 when a check fails."""
import argparse, os, random, shutil, signal, sqlite3, subprocess, sys, tempfile, time

def start(bin_dir, root, data):
    env = dict(os.environ)
    for k, v in {"HOME": "home", "XDG_CONFIG_HOME": "home/.config", "XDG_DATA_HOME": "home/.local/share",
                 "XDG_CACHE_HOME": "home/.cache", "XDG_RUNTIME_DIR": "run", "TMPDIR": "tmp"}.items():
        env[k] = os.path.join(root, v)
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    env["QT_QPA_PLATFORM"] = "offscreen"
    out = open(os.path.join(root, "out.txt"), "ab")
    return subprocess.Popen([os.path.join(bin_dir, "j8")], env=env, stdout=out, stderr=out)

def data_folder(root):
    return os.path.join(root, "home/.local/share/J8 Desktop Search")

def write_rules(root, tree):
    d = data_folder(root)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "state.ini"), "w") as f:
        f.write("[LocalFilesIndexingOptions]\n000000.Name=/\n000000.State=1\n000001.Name=%s\n000001.State=3\n" % tree)

def wait_for(pred, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if pred():
            return True
        time.sleep(0.5)
    return False

def store_size(root):
    d = data_folder(root)
    return sum(os.path.getsize(os.path.join(d, n)) for n in os.listdir(d) if n.startswith("allj8.db"))

def store_bytes(root):
    d = data_folder(root)
    data = b""
    for n in os.listdir(d):
        p = os.path.join(d, n)
        if os.path.isfile(p):
            with open(p, "rb") as f:
                data += f.read()
    return data

def rows(root):
    uri = "file:" + os.path.join(data_folder(root), "allj8.db") + "?mode=ro"
    with sqlite3.connect(uri, uri=True, timeout=10) as c:
        live = c.execute("SELECT count(*) FROM items WHERE state != 2").fetchone()[0]
        removed = c.execute("SELECT count(*) FROM items WHERE state = 2").fetchone()[0]
    return live, removed

def stop(p):
    if p.poll() is None:
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()

def main():
    a = argparse.ArgumentParser()
    a.add_argument("bin_dir")
    a.add_argument("--rate", type=float, default=20)
    a.add_argument("--minutes", type=float, default=10)
    a.add_argument("--settle", type=float, default=5)
    a.add_argument("--keep", action="store_true", help="leave the soak folders in place")
    args = a.parse_args()
    root = tempfile.mkdtemp(prefix="j8-soak-")
    tree = os.path.join(root, "home/docs")
    os.makedirs(tree)
    rng = random.Random(29)
    live, gone, serial = {}, [], 0
    for i in range(200):
        serial += 1
        name = os.path.join(tree, "f%d.txt" % i)
        word = "soakword%dx" % serial
        open(name, "w").write("steady text %s\n" % word)
        live[name] = word
    write_rules(root, tree)
    p = start(args.bin_dir, root, data_folder(root))
    ok = True
    try:
        if not wait_for(lambda: os.path.exists(os.path.join(data_folder(root), "allFiles-fullscancomplete.dat")), 600):
            print("soak: the first full scan did not end"); return 1
        end = time.time() + args.minutes * 60
        changes = 0
        while time.time() < end:
            t = time.time()
            name = os.path.join(tree, "f%d.txt" % rng.randrange(300))
            serial += 1
            word = "soakword%dx" % serial
            if name in live and rng.random() < 0.3:
                os.remove(name)
                gone.append(live.pop(name))
            else:
                if name in live:
                    gone.append(live[name])  # overwritten: the old text is gone
                open(name, "w").write("steady text %s\n" % word)
                live[name] = word
            changes += 1
            time.sleep(max(0, 1.0 / args.rate - (time.time() - t)))
        print("soak: %d changes in %.1f minutes, %d files live, %d texts gone" % (changes, args.minutes, len(live), len(gone)))
        time.sleep(args.settle * 60)
        data = store_bytes(root)
        left = [w for w in gone if w.encode() in data]
        if left:
            d = data_folder(root)
            for n in sorted(os.listdir(d)):
                pth = os.path.join(d, n)
                if os.path.isfile(pth):
                    with open(pth, "rb") as f:
                        b = f.read()
                    held = sum(1 for w in left if w.encode() in b)
                    if held:
                        print("soak: %s holds %d of them" % (n, held))
        nlive, nremoved = rows(root)
        size = store_size(root)
        print("soak: after %.1f minutes: %d live rows, %d removed rows, %d deleted texts still on disk, store %d bytes"
              % (args.settle, nlive, nremoved, len(left), size))
        ok = ok and not left
    finally:
        stop(p)
    # A fresh index of the same files, for the size.
    fresh = tempfile.mkdtemp(prefix="j8-soak-fresh-")
    shutil.copytree(tree, os.path.join(fresh, "home/docs"))
    write_rules(fresh, os.path.join(fresh, "home/docs"))
    q = start(args.bin_dir, fresh, data_folder(fresh))
    try:
        wait_for(lambda: os.path.exists(os.path.join(data_folder(fresh), "allFiles-fullscancomplete.dat")), 600)
        time.sleep(20)
    finally:
        stop(q)
    fresh_size = store_size(fresh)
    print("soak: fresh index %d bytes; soaked store is %.2fx" % (fresh_size, size / max(fresh_size, 1)))
    ok = ok and size <= 2 * fresh_size
    print("soak: %s" % ("PASS" if ok else "FAIL"))
    if args.keep:
        print("soak: folders kept: %s %s" % (root, fresh))
    else:
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(fresh, ignore_errors=True)
    return 0 if ok else 1

if __name__ == "__main__":
    sys.exit(main())
