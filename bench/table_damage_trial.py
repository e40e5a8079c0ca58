#!/usr/bin/env python3
"""A trial of the conversion on old sets whose table file itself is damaged.

bench/salvage_trial damages what leaves every note in the files (indexes,
counts). Here the scrap table is hit: a random byte changed anywhere in it
(header, descriptors or records), or the file cut at a random length. A note
whose record bytes the damage did not touch (and, after a cut, that still lies
whole in the file) is still held by the old files and must reach the new set
once with its text; the notes whose records were hit may change or go.

For each version a sound set of N records (tests' write_set, titles ending in
"#record") is written; each trial copies it, lays one damage into the table,
runs `scrapset convert` on it and reads the new set back with `scrapset export
--format json`. A run

  LOST       a held note is missing from the new set or has another text;
  MISLED     lost a held note and yet exited 0;
  HALF SET   left a new set in place that lacks a held note;
  CRASHED    ended by a signal or with a status the tool never gives, or hung.

  table_damage_trial.py BUILD [--trials T] [--records N] [--jobs J] [--seed S]

BUILD is a build folder with bin/scrapset and bin/write_set.
"""
import argparse
import collections
import concurrent.futures as cf
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

STEMS = {3: "scribble", 4: "scribl", 5: "scribl5", 6: "scribl6"}


def notes_of(scrapset, folder):
    """Record number -> (category, title, text) of the new set in folder, and every scrap's (category, title, text)."""
    out = os.path.join(folder, "notes.json")
    r = subprocess.run([scrapset, "export", "--format", "json", folder, out], capture_output=True, timeout=120)
    if r.returncode != 0 or not os.path.exists(out):
        return {}, {}
    with open(out, encoding="utf-8") as f:
        data = json.load(f)
    os.remove(out)
    notes, every = {}, []
    for s in data.get("scraps", []):
        note = (s.get("category"), s.get("title"), s.get("text"))
        every.append(note)
        m = re.search(r"#(\d+)$", s.get("title", ""))
        if m:
            notes[int(m.group(1))] = note
    return notes, every


def trial(args):
    scrapset, base, version, sound, header, length, size, seed, work = args
    rng = random.Random(seed)
    stem = STEMS[version]
    folder = tempfile.mkdtemp(dir=work)
    for name in os.listdir(base):
        if name.startswith(stem + "."):
            shutil.copy(os.path.join(base, name), folder)
    table = os.path.join(folder, stem + ".dat")
    data = bytearray(open(table, "rb").read())
    if rng.random() < 0.5:
        kind = "table byte"
        at = rng.randrange(len(data))
        data[at] = (data[at] + rng.randrange(1, 256)) % 256
        held = lambda k: not (header + (k - 1) * length <= at < header + k * length)
    else:
        kind = "table cut"
        cut = rng.randrange(header, len(data))
        del data[cut:]
        held = lambda k: header + k * length <= cut
    open(table, "wb").write(data)
    try:
        r = subprocess.run([scrapset, "convert", folder], capture_output=True, timeout=300)
        status = r.returncode
    except subprocess.TimeoutExpired:
        status = None
    crashed = status is None or status < 0 or status not in (0, 1, 2, 3)
    _, every = notes_of(scrapset, folder) if os.path.exists(os.path.join(folder, "scribl7.dat")) else ({}, [])
    # A held note must be in the new set once, with its category, title and
    # text. Counted by what the notes hold, not by the number in their titles:
    # a damaged record may come out with another record's number ("#52" whose
    # padding became "#521"), and is then not a second copy of that record.
    copies = collections.Counter(every)
    lost = sum(1 for k, note in sound.items() if held(k) and copies[note] != 1)
    half = lost > 0 and os.path.exists(os.path.join(folder, "scribl7.dat"))
    shutil.rmtree(folder, ignore_errors=True)
    return version, kind, lost > 0, lost > 0 and status == 0, half, crashed


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build")
    p.add_argument("--trials", type=int, default=50)
    p.add_argument("--records", type=int, default=3000)
    p.add_argument("--jobs", type=int, default=os.cpu_count())
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    scrapset = os.path.join(a.build, "bin", "scrapset")
    write_set = os.path.join(a.build, "bin", "write_set")
    work = tempfile.mkdtemp(prefix="table-trial-")
    jobs = []
    try:
        for v in (3, 4, 5, 6):
            base = os.path.join(work, "sound%d" % v)
            os.makedirs(base)
            subprocess.run([write_set, str(v), str(a.records), base], check=True)
            converted = os.path.join(work, "converted%d" % v)
            shutil.copytree(base, converted)
            subprocess.run([scrapset, "convert", converted], capture_output=True, check=True)
            sound, _ = notes_of(scrapset, converted)
            raw = open(os.path.join(base, STEMS[v] + ".dat"), "rb").read()
            _, header, length = struct.unpack_from("<iii", raw, 4)
            for t in range(a.trials):
                jobs.append((scrapset, base, v, sound, header, length, len(raw), a.seed * 100003 + v * 1009 + t, work))
        rows = {}
        with cf.ThreadPoolExecutor(a.jobs) as pool:
            for version, kind, lost, misled, half, crashed in pool.map(trial, jobs):
                row = rows.setdefault((version, kind), [0, 0, 0, 0, 0])
                for i, flag in enumerate((True, lost, misled, half, crashed)):
                    row[i] += int(flag)
        print("version  damage       runs  lost  misled  half set  crashed")
        total = [0] * 5
        for (version, kind), row in sorted(rows.items()):
            print("%-8d %-12s %4d  %4d  %6d  %8d  %7d" % ((version, kind) + tuple(row)))
            total = [x + y for x, y in zip(total, row)]
        print("%-21s %4d  %4d  %6d  %8d  %7d" % (("all",) + tuple(total)))
        return 1 if total[2] or total[4] else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
