#!/usr/bin/env python3
# Turns the output of each duplicate finder or hash tool run by bench/peers.sh into one answer:
# the sorted paths of the files of A that have no same-content file in B; and explains how two
# answers differ. Paths are read one per line (names holding a newline are not supported).
#   peer_answers.py answer FORMAT OUTPUT A B ALL_A   (FORMAT: groups rdfind rmlint list sondmark)
#   peer_answers.py diff REFERENCE ANSWER A B TOOL_ERRORS   (prints nothing when both are equal)
import hashlib
import json
import os
import sys


def lines(path):
    with open(path, "rb") as f:
        return [os.fsdecode(line.rstrip(b"\n")) for line in f]


def groups_blank_separated(path):
    """jdupes and fdupes: one path a line, sets separated by an empty line."""
    group = []
    for line in lines(path):
        if line:
            group.append(line)
        elif group:
            yield group
            group = []
    if group:
        yield group


def groups_rdfind(path):
    """rdfind's results file: "duptype id depth size device inode priority name"; the copies of
    a first occurrence with id N carry the id -N."""
    sets = {}
    for line in lines(path):
        if line.startswith("#") or not line:
            continue
        fields = line.split(" ", 7)
        sets.setdefault(abs(int(fields[1])), []).append(fields[7])
    return sets.values()


def groups_rmlint(path):
    """rmlint's json output: a list of records; duplicates share size and checksum."""
    with open(path, "rb") as f:
        records = json.load(f)
    sets = {}
    for r in records:
        if r.get("type") == "duplicate_file":
            sets.setdefault((r["size"], r["checksum"]), []).append(r["path"])
    return sets.values()


def under(path, root):
    return path.startswith(root + "/")


def answer(fmt, output, a, b, all_a):
    candidates = set(lines(all_a))
    if fmt == "list":  # the tool printed the unmatched files itself
        return sorted(candidates & set(lines(output)))
    if fmt == "sondmark":
        found = set()
        for line in lines(output):
            if line.startswith("FILEFOUND ") and line.endswith('"') and ': "' in line:
                found.add(line[line.index(': "') + 3:-1])
        return sorted(found)
    sets = {"groups": groups_blank_separated, "rdfind": groups_rdfind,
            "rmlint": groups_rmlint}[fmt](output)
    matched = set()
    for group in sets:
        # A file named Thumbs.db in B is no copy for the comparison, whatever it holds.
        if any(under(p, b) and os.path.basename(p) != "Thumbs.db" for p in group):
            matched.update(p for p in group if under(p, a))
    return sorted(candidates - matched)


def sha1_of(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.digest()


def through_link(path, root):
    """Whether path, under root, is a symbolic link or lies in a linked directory."""
    parts = os.path.relpath(path, root).split(os.sep)
    return any(os.path.islink(os.path.join(root, *parts[:i])) for i in range(1, len(parts) + 1))


def explain(path, a, b, b_sizes, errors):
    """What is special about this file of A, and where its copy in B is, if it has one."""
    notes = []
    if through_link(path, a):
        notes.append("reached through a symbolic link in A")
    if any(p.startswith(".") for p in os.path.relpath(path, a).split(os.sep)):
        notes.append("hidden")
    warned = [line for line in errors if path in line]
    if warned:
        notes.append("the tool warned: " + warned[0].strip())
    try:
        size = os.path.getsize(path)
        copies = [p for p in b_sizes.get(size, []) if sha1_of(p) == sha1_of(path)]
    except OSError as e:
        return "cannot read it: %s" % e
    if not copies:
        notes.append("no copy in B")
    else:
        plain = [p for p in copies if os.path.basename(p) != "Thumbs.db"]
        if not plain:
            notes.append("its only copy in B is named Thumbs.db: " + copies[0])
        else:
            linked = [p for p in plain if through_link(p, b)]
            best = next((p for p in plain if p not in linked), plain[0])
            notes.append("copy in B: %s%s" % (best, "" if best not in linked else
                                               " (reached through a symbolic link)"))
            warned = [line for line in errors if best in line]
            if warned:
                notes.append("the tool warned about that copy: " + warned[0].strip())
    return "; ".join(notes)


def diff(reference, other, a, b, errors_file):
    ref, got = set(lines(reference)), set(lines(other))
    only_ref, only_got = sorted(ref - got), sorted(got - ref)
    if not only_ref and not only_got:
        return
    errors = lines(errors_file) if os.path.exists(errors_file) else []
    b_sizes = {}
    for d, _, names in os.walk(b, followlinks=True):
        for name in names:
            full = os.path.join(d, name)
            if os.path.isfile(full):
                b_sizes.setdefault(os.path.getsize(full), []).append(full)
    for title, paths in (("unmatched for Sondmark only", only_ref),
                         ("unmatched for this tool only", only_got)):
        if paths:
            print("    %d %s, e.g.:" % (len(paths), title))
            for p in paths[:5]:
                print("      %s\n        %s" % (p, explain(p, a, b, b_sizes, errors)))


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "answer":
        for p in answer(*sys.argv[2:]):
            print(p)
    elif len(sys.argv) == 7 and sys.argv[1] == "diff":
        diff(*sys.argv[2:])
    else:
        sys.exit("usage: peer_answers.py answer FORMAT OUTPUT A B ALL_A\n"
                 "       peer_answers.py diff REFERENCE ANSWER A B TOOL_ERRORS")


if __name__ == "__main__":
    main()
