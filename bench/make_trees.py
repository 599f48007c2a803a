#!/usr/bin/env python3
# Makes a pair of benchmark trees A and B for bench/peers.sh: many small files, some large ones,
# nested directories, B a reorganised copy of A with a few files missing, changed or added, plus
# the exact answer (files of A with no same-content file in B). Deterministic from a seed.
#   python3 bench/make_trees.py [OUT] [--preset 20k|100k|1m|small] [--files N] [--bytes 1.7G] [--seed S]
# OUT (default /tmp/sondmark-peers-PRESET) receives A/, B/, ext/ (targets of links in the trees),
# expected.txt (paths relative to A, sorted bytewise) and params.txt.
import argparse
import hashlib
import math
import os
import random
import shutil
import sys
import time

PRESETS = {  # files per side, bytes per side
    "small": (2000, 40 * 10**6),
    "20k": (20000, 17 * 10**8),
    "100k": (100000, 10**9),
    "1m": (1000000, 4 * 10**9),
}

WORDS = ("report notes invoice photo scan budget draft letter summary backup music track "
         "holiday family project source build config readme chapter thesis slides data "
         "export import archive contract minutes agenda recipe travel garden school tax "
         "bank receipt manual diagram sketch model render video clip poster flyer").split()
DIR_WORDS = ("Documents Pictures Music Projects Work Private Archive Old Misc Downloads "
             "2019 2020 2021 2022 2023 Scans Invoices Travel Family Code Assets Drafts "
             "Backup Shared Reports Media Library Clients Taxes").split()
EXTS = ("txt pdf jpg jpeg png docx xlsx odt csv json xml html c h py mp3 flac wav zip "
        "log md svg tif raw").split()
ODD_NAMES = ("Résumé final.pdf", "写真 2021.jpg", "notes (copy).txt", "a b  c.txt",
             "Übersicht März.xlsx", "it's here.md")

POOL_SIZE = 64 << 20
TAG = 16  # bytes at the head of every file's content that make it unique


def parse_bytes(text):
    """Bytes from a text such as 1.7G (decimal units: K = 1000)."""
    units = {"": 1, "K": 10**3, "M": 10**6, "G": 10**9, "T": 10**12}
    t = text.strip().upper().rstrip("B")
    num, unit = (t[:-1], t[-1]) if t and t[-1] in units else (t, "")
    return int(float(num) * units[unit])


def log_uniform_upper(lo, mean):
    """The upper bound hi of a log-uniform distribution on [lo, hi] with the given mean."""
    if mean <= lo:
        return lo * 1.01
    a, b = lo * 1.01, lo * 1e6
    for _ in range(100):
        hi = (a + b) / 2
        m = (hi - lo) / math.log(hi / lo)
        a, b = (hi, b) if m < mean else (a, hi)
    return (a + b) / 2


class Contents:
    """Content ids to bytes: a tag naming the id, then a window of a shared random pool."""

    def __init__(self, seed):
        self.seed = seed
        self.pool = memoryview(random.Random(seed).randbytes(POOL_SIZE))
        self.sizes = {}  # content id -> size

    def new(self, size):
        cid = len(self.sizes) + 1
        self.sizes[cid] = size
        return cid

    def write(self, path, cid, mtime):
        size = self.sizes[cid]
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        try:
            if size:
                rnd = random.Random(self.seed * 1000003 + cid)
                head = (b"%015d|" % cid)[:min(TAG, size)]
                os.write(fd, head)
                left = size - len(head)
                while left > 0:
                    n = min(left, 4 << 20)
                    off = rnd.randrange(POOL_SIZE - n + 1)
                    view = self.pool[off:off + n]
                    while view:
                        view = view[os.write(fd, view):]
                    left -= n
        finally:
            os.close(fd)
        os.utime(path, (mtime, mtime))


def plan(args):
    """Builds the lists of entries of A, B and ext. Each entry: (relative path, kind, payload)."""
    rnd = random.Random(args.seed)
    contents = Contents(args.seed)
    n, target = args.files, args.bytes
    t0 = 1_500_000_000

    # Directories: each new one goes under a random existing one, so the depth varies.
    dirs = [""]
    depth = {"": 0}
    for i in range(max(5, n // 50)):
        parent = rnd.choice([d for d in rnd.sample(dirs, min(len(dirs), 8)) if depth[d] < 6] or [""])
        name = rnd.choice(DIR_WORDS) + ("" if rnd.random() < 0.6 else " %d" % i)
        if rnd.random() < 0.02:
            name = "." + name.lower()  # a hidden directory
        d = os.path.join(parent, name)
        if d not in depth:
            dirs.append(d)
            depth[d] = depth[parent] + 1

    used = set()

    def unique_name(d, base):
        stem, dot, ext = base.rpartition(".")
        cand, k = base, 1
        while os.path.join(d, cand) in used:
            k += 1
            cand = "%s-%d.%s" % (stem, k, ext) if dot else "%s-%d" % (base, k)
        used.add(os.path.join(d, cand))
        return os.path.join(d, cand)

    def random_name(i):
        if rnd.random() < 0.003:
            return rnd.choice(ODD_NAMES)
        name = "%s_%s%d.%s" % (rnd.choice(WORDS), rnd.choice(WORDS), i, rnd.choice(EXTS))
        if rnd.random() < 0.1:
            name = name.replace("_", " ")
        if rnd.random() < 0.005:
            name = "." + name  # a hidden file
        return name

    # File sizes: small files (hundreds of bytes to tens of KB), some medium, a few large.
    n_big = max(3, round(n * 0.003))
    n_med = max(3, round(n * 0.03))
    n_small = max(1, n - n_big - n_med)
    small_mean = min(12000, max(1500, 0.25 * target / n_small))
    med_mean = min(400 << 10, max(80 << 10, 0.25 * target / n_med))
    small_hi = log_uniform_upper(200, small_mean)
    med_hi = log_uniform_upper(64 << 10, med_mean)
    sizes = [int(math.exp(rnd.uniform(math.log(200), math.log(small_hi)))) for _ in range(n_small)]
    sizes += [int(math.exp(rnd.uniform(math.log(64 << 10), math.log(med_hi)))) for _ in range(n_med)]
    # The large files take the rest of the target, at least 1 MiB each on average.
    rest = max(target - sum(sizes), n_big * (1 << 20))
    weights = [rnd.uniform(0.2, 1.8) for _ in range(n_big)]
    sizes += [int(rest * w / sum(weights)) for w in weights]
    rnd.shuffle(sizes)

    A, B, ext = [], [], []  # entries (path, "file", (cid, mtime)) / ("link", target) / ("fifo", None)
    a_first = {}  # cid -> first A path and mtime
    a_cids = []  # the distinct content ids of A in order
    for i, size in enumerate(sizes):
        d = rnd.choice(dirs)
        mtime = t0 + rnd.randrange(100_000_000)
        if a_first and rnd.random() < 0.02:  # a duplicate within A
            cid = rnd.choice(a_cids[-200:])
            size = contents.sizes[cid]
            name = os.path.basename(a_first[cid][0]) if rnd.random() < 0.5 else random_name(i)
        else:
            cid = contents.new(size)
            name = random_name(i)
        path = unique_name(d, name)
        A.append((path, "file", (cid, mtime)))
        if cid not in a_first:
            a_first[cid] = (path, mtime)
            a_cids.append(cid)

    # B: the same directories plus some new ones, holding copies of most of A.
    new_dirs = ["Sorted/" + rnd.choice(DIR_WORDS) + " %d" % i for i in range(max(2, n // 500))]
    b_dirs = dirs + new_dirs
    used = set()
    stats = dict(missing=0, changed_same=0, changed_size=0, moved=0, renamed=0, extra=0, dup_b=0)
    orphans = []  # cids of A deliberately left without a copy in B, some used below
    for cid, (path, mtime) in a_first.items():
        d, name = os.path.split(path)
        r = rnd.random()
        if r < 0.025:
            stats["missing"] += 1
            orphans.append(cid)
            continue
        if r < 0.032:  # changed, same size: a newer file of the same size
            stats["changed_same"] += 1
            B.append((unique_name(d, name), "file", (contents.new(contents.sizes[cid]), mtime + 3600)))
            continue
        if r < 0.039:  # changed, other size
            stats["changed_size"] += 1
            new_size = max(1, contents.sizes[cid] + rnd.choice((-1, 1)) * rnd.randrange(1, 500))
            B.append((unique_name(d, name), "file", (contents.new(new_size), mtime + 7200)))
            continue
        if r < 0.19:  # moved to another directory
            stats["moved"] += 1
            d = rnd.choice(b_dirs)
        elif r < 0.29:  # moved and renamed
            stats["moved"] += 1
            stats["renamed"] += 1
            d, name = rnd.choice(b_dirs), "renamed %s" % name
        elif r < 0.32:  # renamed in place
            stats["renamed"] += 1
            name = "old_" + name
        B.append((unique_name(d, name), "file", (cid, mtime)))
        if rnd.random() < 0.02:  # a duplicate within B
            stats["dup_b"] += 1
            B.append((unique_name(rnd.choice(b_dirs), name), "file", (cid, mtime)))
    for i in range(max(3, n * 3 // 100)):  # files only in B
        stats["extra"] += 1
        size = int(math.exp(rnd.uniform(math.log(200), math.log(small_hi))))
        B.append((unique_name(rnd.choice(b_dirs), random_name(n + i)), "file",
                  (contents.new(size), t0 + rnd.randrange(100_000_000))))

    # Files that the rules of the comparison treat specially.
    used_a = {p for p, _, _ in A}
    used = used_a

    def add_a(name, cid, d=""):
        A.append((unique_name(d, name), "file", (cid, t0)))

    for k in range(3):
        add_a("Thumbs.db", contents.new(3000 + k), dirs[k % len(dirs)])  # ignored: not in the answer
    add_a("thumbs.db", contents.new(2999))  # another name: in the answer
    zero = contents.new(0)
    add_a("empty.txt", zero)
    add_a("empty2.log", contents.new(0), dirs[-1])
    A.append((unique_name("", "fifo"), "fifo", None))
    A.append((unique_name("", "dangling link"), "link", "../nowhere/at all"))
    # A link in A to a file of A (reached twice), and a link in A to a file outside A.
    A.append((unique_name("", "link to first"), "link", A[0][0]))
    out_cid = contents.new(4321)
    ext.append(("only here.bin", "file", (out_cid, t0)))
    A.append((unique_name("", "link out"), "link", "../ext/only here.bin"))
    used = set(p for p, _, _ in B)
    B.append((unique_name("", "empty.txt"), "file", (zero, t0)))
    # Orphans of A whose only copy in B is reached through links, or hides in a Thumbs.db.
    if len(orphans) >= 5:
        ext.append(("single.dat", "file", (orphans[0], t0)))
        B.append((unique_name("", "linked file.dat"), "link", "../ext/single.dat"))
        for k, cid in enumerate(orphans[1:4]):
            ext.append(("dir/f%d.bin" % k, "file", (cid, t0)))
        B.append((unique_name("", "linked dir"), "link", "../ext/dir"))
        B.append((unique_name(b_dirs[-1], "Thumbs.db"), "file", (orphans[4], t0)))  # ignored
        orphans_in_b = set(orphans[:4])
    else:
        orphans_in_b = set()
    stats["missing"] -= len(orphans_in_b)

    # The expected answer by construction.
    b_cids = {v[0] for p, kind, v in B if kind == "file" and os.path.basename(p) != "Thumbs.db"}
    b_cids |= {v[0] for p, kind, v in ext if kind == "file"} & orphans_in_b
    target_cid = {p: v[0] for p, kind, v in A if kind == "file"}
    expected = []
    for p, kind, v in A:
        if kind == "file":
            cid = v[0]
        elif kind == "link" and v == "../ext/only here.bin":
            cid = out_cid
        elif kind == "link" and v in target_cid:
            cid = target_cid[v]
        else:
            continue
        if os.path.basename(p) == "Thumbs.db" or contents.sizes[cid] == 0 or cid in b_cids:
            continue
        expected.append(p)
    return contents, A, B, ext, sorted(expected, key=os.fsencode), stats


def materialise(contents, root, entries):
    made = set()
    for path, kind, payload in entries:
        full = os.path.join(root, path)
        parent = os.path.dirname(full)
        if parent not in made:
            os.makedirs(parent, exist_ok=True)
            made.add(parent)
        if kind == "file":
            contents.write(full, *payload)
        elif kind == "link":
            os.symlink(payload, full)
        elif kind == "fifo":
            os.mkfifo(full)


def walk_answer(a_root, b_root):
    """The answer found by hashing both trees as the comparison sees them (links followed)."""
    def files(root):
        for d, subdirs, names in os.walk(root, followlinks=True):
            for name in names:
                full = os.path.join(d, name)
                try:
                    st = os.stat(full)
                except OSError:
                    continue
                if name == "Thumbs.db" or st.st_size == 0 or not os.path.isfile(full):
                    continue
                yield full, st.st_size

    def sha1(path):
        h = hashlib.sha1()
        with open(path, "rb") as f:
            while chunk := f.read(1 << 20):
                h.update(chunk)
        return h.digest()

    a_files = list(files(a_root))
    b_files = list(files(b_root))
    a_sizes = {s for _, s in a_files}
    b_keys = {(s, sha1(p)) for p, s in b_files if s in a_sizes}
    b_sizes = {s for _, s in b_files}
    return sorted((os.path.relpath(p, a_root) for p, s in a_files
                   if s not in b_sizes or (s, sha1(p)) not in b_keys), key=os.fsencode)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("out", nargs="?")
    ap.add_argument("--preset", choices=sorted(PRESETS), default="20k")
    ap.add_argument("--files", type=int, help="files per side (overrides the preset)")
    ap.add_argument("--bytes", type=parse_bytes, help="bytes per side, e.g. 1.7G = 1.7e9 (overrides the preset)")
    ap.add_argument("--small", action="store_true", help="same as --preset small")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--no-verify", action="store_true", help="skip hashing the trees to check the answer")
    ap.add_argument("--force", action="store_true", help="replace OUT when it exists")
    args = ap.parse_args()
    if args.small:
        args.preset = "small"
    files, size = PRESETS[args.preset]
    args.files = args.files or files
    args.bytes = args.bytes or size
    out = os.path.abspath(args.out or "/tmp/sondmark-peers-%s" % args.preset)
    if os.path.lexists(out):
        if not args.force:
            sys.exit("%s exists; use --force to replace it" % out)
        shutil.rmtree(out)
    os.makedirs(out)

    start = time.monotonic()
    contents, A, B, ext, expected, stats = plan(args)
    for side, entries in (("A", A), ("B", B), ("ext", ext)):
        os.makedirs(os.path.join(out, side), exist_ok=True)
        materialise(contents, os.path.join(out, side), entries)
    with open(os.path.join(out, "expected.txt"), "wb") as f:
        f.writelines(os.fsencode(p) + b"\n" for p in expected)
    made = time.monotonic() - start

    def total(entries):
        return sum(contents.sizes[v[0]] for _, kind, v in entries if kind == "file")
    summary = ("seed %d, %d entries in A (%.0f MiB), %d in B (%.0f MiB); expected unmatched %d; %s"
               % (args.seed, len(A), total(A) / 2**20, len(B), total(B) / 2**20, len(expected),
                  ", ".join("%s %d" % kv for kv in stats.items())))
    with open(os.path.join(out, "params.txt"), "w") as f:
        f.write(summary + "\n")
    print("made %s in %.1f s: %s" % (out, made, summary), file=sys.stderr)

    if not args.no_verify:
        start = time.monotonic()
        found = walk_answer(os.path.join(out, "A"), os.path.join(out, "B"))
        if found != expected:
            print("answer by construction differs from the hashed trees:\n  only built: %s\n  only hashed: %s"
                  % (sorted(set(expected) - set(found))[:10], sorted(set(found) - set(expected))[:10]),
                  file=sys.stderr)
            sys.exit(1)
        print("verified the answer by hashing both trees in %.1f s" % (time.monotonic() - start),
              file=sys.stderr)


if __name__ == "__main__":
    main()
