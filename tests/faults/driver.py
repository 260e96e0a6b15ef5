#!/usr/bin/env python3
"""Fails every file call of the built tool in turn and checks that nothing
of the user's is lost.

For each scenario the tool is run once clean, with the fault injector
(libtavrelo_faults.so) counting its calls, and then once for every (call,
occurrence, fault): an errno (EIO, ENOSPC, EACCES, EINTR), a short count
for a read or write, or SIGINT or SIGKILL just before the call. Where a
scenario has more runs than its share, the occurrences of each call are
sampled evenly. After each run it checks:

- an existing output is byte for byte as it was, or the run succeeded and
  it holds exactly the right bytes (computed here with zlib, independently
  of the tool);
- the inputs are unchanged;
- nothing is left beside the outputs or in $TMPDIR, but the documented
  window of SIGKILL (a .tavrelo-PID-N file beside the output);
- an errno fault ends with status 1 and a line naming a file; EINTR or a
  short count on a read or write is taken up again and the run succeeds;
  SIGINT ends with status 130; no run crashes or hangs.

Prints the totals (runs, faults fired, files lost) and exits 1 on any
problem.

  driver.py TOOL FAULT_LIBRARY [--budget RUNS] [--jobs N]
"""
import argparse
import concurrent.futures
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import zlib

ERRNO_FAULTS = ["EIO", "ENOSPC", "EACCES", "EINTR"]
SIGNAL_FAULTS = ["SIGINT", "SIGKILL"]
TRANSFERS = ("read", "write")
RUN_TIMEOUT = 20  # seconds: a run that takes longer hangs
KILL_WINDOW = re.compile(r"^\.tavrelo-\d+-\d+$")


def data_of(length, seed):
    """Deterministic data that compresses some but not much."""
    generator = random.Random(seed)
    words = [bytes(generator.choice(b"abcdefghij ") for _ in range(generator.randint(2, 9)))
             for _ in range(200)]
    out = bytearray()
    while len(out) < length:
        out += generator.choice(words)
        if generator.random() < 0.2:
            out += bytes(generator.getrandbits(8) for _ in range(8))
    return bytes(out[:length])


def container(data, mark):
    """A container as the tool must make it: zlib's level-9 stream with the
    game header in place of 78 DA and no Adler-32."""
    packer = zlib.compressobj(9, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
    stream = packer.compress(data) + packer.flush()
    assert stream[:2] == b"\x78\xda"
    header = b"\x11\x72" if mark == 0x72 else b"\x11\x73" + len(data).to_bytes(3, "big")
    return header + stream[2:-4]


EARLIER = b"the user's own work, which must never be lost\n"
# Larger than a stream's buffer, so that each file takes several reads and
# writes.
GAME = data_of(300000, 1)
LEVEL = data_of(250000, 2)
OTHER = data_of(100000, 3)


class Scenario:
    """One way of running the tool: what stands in its folder before, its
    arguments and input, and what each output must hold after a success."""

    def __init__(self, name, args, files, outputs, stdin=b"", links=(), hardlinks=(),
                 dialogue=False, stdout=None, folder=None, faults="", kill_window=True):
        self.name = name
        self.args = args
        self.files = files  # name -> bytes, written before the run
        self.outputs = outputs  # name -> bytes after a success
        self.stdin = stdin
        self.links = links  # (name, target) symbolic links made before the run
        self.hardlinks = hardlinks  # (name, existing) hard links made before the run
        self.dialogue = dialogue
        self.stdout = stdout  # what standard output must carry after a success
        # An extraction: (name, files before or None, files after a success);
        # the folder must hold the one or the other, whole.
        self.folder = folder
        # Faults of every run of the scenario, the clean one too, after the
        # run's own (which come first where both name one call).
        self.faults = faults
        # Whether a SIGKILL may leave the old folder whole under the name it
        # was set aside as, rather than at its name: only where the folders
        # cannot be swapped in one step.
        self.kill_window = kill_window

    def set_up(self, folder):
        for name, data in self.files.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        for name, target in self.links:
            os.symlink(target, os.path.join(folder, name))
        for name, existing in self.hardlinks:
            os.link(os.path.join(folder, existing), os.path.join(folder, name))


def extraction(pieces, name):
    """An image of @p pieces (filler bytes, or (data, mark) for a container)
    and the files its extraction must give: each container's data and the
    index, written here as the tool must write it."""
    image = b""
    files = {}
    entries = []
    for piece in pieces:
        if isinstance(piece, bytes):
            image += piece
            continue
        data, mark = piece
        packed = container(data, mark)
        file = "0x%08X.%s.bin" % (len(image), "1172" if mark == 0x72 else "1173")
        entries.append({"offset": len(image), "format": "1172" if mark == 0x72 else "1173",
                        "slot": len(packed), "unpacked": len(data),
                        "crc32": "%08x" % zlib.crc32(data), "file": file})
        files[file] = data
        image += packed
    index = {"tavrelo_index": 1,
             "image": {"name": name, "size": len(image), "crc32": "%08x" % zlib.crc32(image)},
             "min_packed": 64, "scan_rule": 2, "containers": entries}
    files["index.json"] = (json.dumps(index, indent=2) + "\n").encode()
    return image, files


IMAGE, EXTRACTED = extraction([bytes(1024), (GAME, 0x72), bytes(300), (OTHER, 0x73)], "game.img")
OLD_IMAGE, OLD_EXTRACTED = extraction([bytes(64), (LEVEL, 0x73)], "game.img")


def rebuilt(image, files, name, data):
    """The folder @p files with its file @p name edited to @p data, and the
    image a rebuild of it must give: the container packed at level 9 in its
    slot, the rest of the slot zero, every other byte as it was."""
    index = json.loads(files["index.json"])
    entry = next(e for e in index["containers"] if e["file"] == name)
    packed = container(data, 0x72 if entry["format"] == "1172" else 0x73)
    assert len(packed) <= entry["slot"]
    start, end = entry["offset"], entry["offset"] + entry["slot"]
    edited = dict(files, **{name: data})
    return image[:start] + packed + bytes(end - start - len(packed)) + image[end:], edited


def swaps_folders():
    """Whether the file system of the scratch folders swaps two folders in
    one step (renameat2 with RENAME_EXCHANGE), as -x -f then does."""
    import ctypes
    base = tempfile.mkdtemp(prefix="tavrelo-swap-")
    a, b = os.path.join(base, "a"), os.path.join(base, "b")
    os.mkdir(a)
    os.mkdir(b)
    try:
        call = ctypes.CDLL(None, use_errno=True).renameat2
        return call(-100, a.encode(), -100, b.encode(), 2) == 0  # AT_FDCWD, RENAME_EXCHANGE
    except AttributeError:
        return False
    finally:
        shutil.rmtree(base, ignore_errors=True)


SWAPS = swaps_folders()

REBUILT, EDITED = rebuilt(IMAGE, EXTRACTED, "0x00000400.1172.bin", GAME[:200000] + b"edited")

SCENARIOS = [
    Scenario("-d -f onto a file", ["-d", "-f", "game.1172"],
             {"game.1172": container(GAME, 0x72), "game.bin": EARLIER}, {"game.bin": GAME}),
    Scenario("-2 -f onto a file", ["-2", "-f", "level.raw"],
             {"level.raw": LEVEL, "level.1172": EARLIER}, {"level.1172": container(LEVEL, 0x72)}),
    Scenario("-d -f of two files", ["-d", "-f", "game.1172", "other.1173"],
             {"game.1172": container(GAME, 0x72), "other.1173": container(OTHER, 0x73),
              "game.bin": EARLIER, "other.bin": EARLIER},
             {"game.bin": GAME, "other.bin": OTHER}),
    Scenario("dialogue unpacking onto a file", ["game.1173"],
             {"game.1173": container(GAME, 0x73), "game.bin": EARLIER}, {"game.bin": GAME},
             dialogue=True),
    Scenario("dialogue packing with key 2 onto a file", ["level.raw"],
             {"level.raw": LEVEL, "level.1172": EARLIER}, {"level.1172": container(LEVEL, 0x72)},
             stdin=b"2", dialogue=True),
    Scenario("-d -f onto a link", ["-d", "-f", "game.1172"],
             {"game.1172": container(GAME, 0x72), "sub/real.bin": EARLIER},
             {"sub/real.bin": GAME}, links=[("game.bin", "sub/real.bin")]),
    Scenario("-d -f onto a file with two hard links", ["-d", "-f", "game.1172"],
             {"game.1172": container(GAME, 0x72), "game.bin": EARLIER},
             {"game.bin": GAME, "other.bin": EARLIER}, hardlinks=[("other.bin", "game.bin")]),
    Scenario("-d -o - - in a pipe", ["-d", "-o", "-", "-"], {}, {},
             stdin=container(GAME, 0x72), stdout=GAME),
    Scenario("-2 -f -j 4 of four files", ["-2", "-f", "-j", "4", "level.raw", "game.raw",
                                          "other.raw", "more.raw"],
             {"level.raw": LEVEL, "game.raw": GAME, "other.raw": OTHER, "more.raw": OTHER[:5000],
              "level.1172": EARLIER, "game.1172": EARLIER},
             {"level.1172": container(LEVEL, 0x72), "game.1172": container(GAME, 0x72),
              "other.1172": container(OTHER, 0x72), "more.1172": container(OTHER[:5000], 0x72)}),
    Scenario("-x of an image", ["-x", "game.img"], {"game.img": IMAGE}, {},
             folder=("game.img.extracted", None, EXTRACTED)),
    Scenario("-x -f over an earlier extraction", ["-x", "-f", "game.img"],
             dict({"game.img": IMAGE},
                  **{"game.img.extracted/" + n: d for n, d in OLD_EXTRACTED.items()}), {},
             folder=("game.img.extracted", OLD_EXTRACTED, EXTRACTED), kill_window=not SWAPS),
    # Where the file system refuses the swap, the two renames, and a kill
    # between them among the faults.
    Scenario("-x -f without the swap", ["-x", "-f", "game.img"],
             dict({"game.img": IMAGE},
                  **{"game.img.extracted/" + n: d for n, d in OLD_EXTRACTED.items()}), {},
             folder=("game.img.extracted", OLD_EXTRACTED, EXTRACTED),
             faults="renameat2:*:EINVAL"),
    Scenario("--rebuild -f -o onto a file", ["--rebuild", "-f", "-o", "new.img", "game.img.extracted"],
             dict({"game.img": IMAGE, "new.img": EARLIER},
                  **{"game.img.extracted/" + n: d for n, d in EDITED.items()}),
             {"new.img": REBUILT}),
]


def folder_files(path):
    """The files under @p path by their relative names, or None when there is
    no folder."""
    if not os.path.isdir(path):
        return None
    return {name: read(os.path.join(path, name)) for name in names_in(path)}


def run_tool(tool, library, scenario, recipe, base, count_file=None):
    """Runs @p scenario once in a fresh folder under @p base with the faults
    @p recipe; returns (status, stdout, stderr, fired, work, tmp)."""
    work = os.path.join(base, "work")
    tmp = os.path.join(base, "tmp")
    os.makedirs(work)
    os.makedirs(tmp)
    scenario.set_up(work)
    log = os.path.join(base, "fired")
    recipe = ",".join(r for r in (recipe, scenario.faults) if r)
    environment = dict(os.environ, LD_PRELOAD=library, TMPDIR=tmp, TAVRELO_FAULTS=recipe,
                       TAVRELO_FAULTS_LOG=log)
    environment["ASAN_OPTIONS"] = environment.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    if count_file:
        environment["TAVRELO_FAULTS_COUNT"] = count_file
    try:
        done = subprocess.run([tool] + scenario.args, input=scenario.stdin, cwd=work,
                              env=environment, capture_output=True, timeout=RUN_TIMEOUT)
        status = done.returncode if done.returncode >= 0 else 128 - done.returncode
        out, err = done.stdout, done.stderr.decode(errors="replace")
    except subprocess.TimeoutExpired:
        status, out, err = "hang", b"", ""
    fired = []
    if os.path.exists(log):
        with open(log) as f:
            fired = f.read().split("\n")[:-1]
    # The scenario's own faults fire in every run: only the run's are counted.
    own = {(item.split(":")[0], item.split(":")[2]) for item in scenario.faults.split(",") if item}
    fired = [line for line in fired if (line.split(" ")[0], line.split(" ")[-1]) not in own]
    return status, out, err, fired, work, tmp


def names_in(folder):
    found = []
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            if os.path.isdir(path) and not os.path.islink(path):
                continue
            found.append(os.path.relpath(path, folder))
    return sorted(found)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def check(scenario, function, fault, status, out, err, work, tmp):
    """The problems of one run: (lost, [problems])."""
    problems = []
    lost = 0
    if status == "hang":
        return 0, ["hung"]
    allowed = {0, 1}
    if fault == "SIGINT":
        allowed.add(130)
    if fault == "SIGKILL":
        allowed = {0, 1, 137}
    if status not in allowed:
        problems.append("exit status %s" % status)
    # An extraction's folder: the old one or the new one, whole, and the new
    # one after a success; no folder of the tool's own beside it.
    in_folder = ""
    if scenario.folder is not None:
        name, before, after = scenario.folder
        in_folder = name + "/"
        holds = folder_files(os.path.join(work, name))
        # SIGKILL between the swap's two renames leaves the old folder whole
        # under the name it was set aside as (the documented window).
        set_aside = [folder_files(os.path.join(work, n)) for n in os.listdir(work)
                     if KILL_WINDOW.match(n)]
        if (fault == "SIGKILL" and scenario.kill_window and holds is None and before is not None
                and before in set_aside):
            holds = before
        if status == 0 and holds != after:
            problems.append("%s is not the right result after a success" % name)
        elif holds != after and holds != before:
            lost += 1 if before is not None else 0
            problems.append("%s is neither the old folder nor the new one, whole" % name)
        for root, folders, _ in os.walk(work):
            for stray in folders:
                # The replaced folder, when it could not be removed, is told.
                told = "%s: the replaced folder is left behind: " % stray in err
                if stray.startswith(".tavrelo-") and fault != "SIGKILL" and not told:
                    problems.append("stray folder %s" % os.path.relpath(os.path.join(root, stray), work))
    # Every input as it was.
    for name, data in scenario.files.items():
        if name in scenario.outputs or name in dict(scenario.hardlinks):
            continue
        if in_folder and name.startswith(in_folder):
            continue
        if scenario.files.get(name) is EARLIER:
            continue
        path = os.path.join(work, name)
        if not os.path.exists(path) or read(path) != data:
            lost += 1
            problems.append("input %s changed" % name)
    # Every output as it was, or exactly right after a success.
    for name, right in scenario.outputs.items():
        path = os.path.join(work, name)
        earlier = EARLIER if name in scenario.files or name in dict(scenario.hardlinks) else None
        holds = read(path) if os.path.exists(path) else None
        if holds == right:
            continue
        if status == 0:
            problems.append("%s is not the right result after a success" % name)
            lost += 1 if earlier is not None else 0
        elif holds != earlier:
            lost += 1
            problems.append("%s is damaged" % name)
    for name, _ in scenario.links:
        if not os.path.islink(os.path.join(work, name)):
            lost += 1
            problems.append("the link %s was replaced" % name)
    if scenario.stdout is not None and status == 0 and out != scenario.stdout:
        problems.append("standard output is not the right result")
    # Nothing stray beside the outputs or in the temporary folder.
    expected = set(scenario.files) | set(scenario.outputs) | {n for n, _ in scenario.links}
    expected |= {n for n, _ in scenario.hardlinks}
    # The dialogue keeps an earlier output that the result replaces as
    # NAME~: no stray, but it must be the earlier file, whole.
    backups = set()
    if scenario.dialogue:
        backups = {name + "~" for name in scenario.outputs if name in scenario.files}
    for name in names_in(work):
        if name in expected or (in_folder and name.startswith(in_folder)):
            continue
        if name in backups:
            if read(os.path.join(work, name)) != EARLIER:
                lost += 1
                problems.append("the backup %s is not the earlier file" % name)
            continue
        if status != 0 and name in scenario.outputs:
            continue
        if fault == "SIGKILL" and (KILL_WINDOW.match(os.path.basename(name)) or
                                   KILL_WINDOW.match(name.split("/")[0])):
            continue
        if "%s: the replaced folder is left behind: " % name.split("/")[0] in err:
            continue
        problems.append("stray file %s" % name)
    for name in names_in(tmp):
        problems.append("stray file $TMPDIR/%s" % name)
    # A failure says which file.
    if status == 1 and fault in ERRNO_FAULTS:
        named = re.search(r"^Tavrelo: .+: ", err, re.M)
        # The dialogue tells why a name cannot be used on a terminal only;
        # through a pipe it asks again, and the input ends there.
        dialogue_prompt = scenario.dialogue and "end of input while waiting for the name of" in err
        if not named and not dialogue_prompt and "Couldn't create a bloody temporary file" not in err:
            problems.append("no line naming the file: %r" % err)
    if function in TRANSFERS + ("close",) and fault in ("EINTR", "short") and status != 0:
        problems.append("%s on %s was not taken up again" % (fault, function))
    if "AddressSanitizer" in err or "runtime error" in err:
        problems.append("sanitizer report")
    return lost, problems


def plan(counts, budget):
    """The (function, occurrence, fault) triples of one scenario, sampled
    evenly within @p budget runs."""
    triples = []
    per_occurrence = {}
    for function, count in counts.items():
        faults = ERRNO_FAULTS + SIGNAL_FAULTS + (["short"] if function in TRANSFERS else [])
        if function in ("tmpfile",):
            faults = ERRNO_FAULTS + SIGNAL_FAULTS
        per_occurrence[function] = (count, faults)
    total = sum(count * len(faults) for count, faults in per_occurrence.values())
    share = min(1.0, budget / total) if total else 1.0
    for function, (count, faults) in sorted(per_occurrence.items()):
        take = max(1, round(count * share)) if count else 0
        if take >= count:
            occurrences = range(1, count + 1)
        else:
            # Evenly over the run, the first and the last included.
            occurrences = sorted({1 + round(i * (count - 1) / max(1, take - 1)) for i in range(take)})
        for occurrence in occurrences:
            for fault in faults:
                triples.append((function, occurrence, fault))
    return triples, total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tool")
    parser.add_argument("library")
    parser.add_argument("--budget", type=int, default=2500, help="runs per scenario at most")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    arguments = parser.parse_args()
    tool = os.path.abspath(arguments.tool)
    library = os.path.abspath(arguments.library)

    scratch = tempfile.mkdtemp(prefix="tavrelo-faults-")
    totals = {"runs": 0, "fired": 0, "lost": 0, "problems": 0}
    failures = []
    try:
        for number, scenario in enumerate(SCENARIOS):
            base = os.path.join(scratch, "clean-%d" % number)
            count_file = os.path.join(scratch, "counts-%d" % number)
            status, out, err, _, work, tmp = run_tool(tool, library, scenario, "", base, count_file)
            lost, problems = check(scenario, None, None, status, out, err, work, tmp)
            if status != 0 or problems:
                print("%s: the clean run fails: %s %s" % (scenario.name, status, problems + [err]))
                return 1
            counts = {}
            with open(count_file) as f:
                for line in f:
                    function, count = line.split()
                    counts[function] = int(count)
            triples, total = plan({f: c for f, c in counts.items() if c > 0}, arguments.budget)

            def one(index_triple):
                index, (function, occurrence, fault) = index_triple
                folder = os.path.join(scratch, "s%d-%d" % (number, index))
                recipe = "%s:%d:%s" % (function, occurrence, fault)
                result = run_tool(tool, library, scenario, recipe, folder)
                status, out, err, fired, work, tmp = result
                lost, problems = check(scenario, function, fault, status, out, err, work, tmp)
                shutil.rmtree(folder, ignore_errors=True)
                return recipe, len(fired), lost, problems, status, err

            with concurrent.futures.ThreadPoolExecutor(arguments.jobs) as pool:
                results = list(pool.map(one, enumerate(triples)))
            fired = sum(r[1] for r in results)
            lost = sum(r[2] for r in results)
            bad = [r for r in results if r[3]]
            totals["runs"] += len(results)
            totals["fired"] += fired
            totals["lost"] += lost
            totals["problems"] += len(bad)
            print("%-42s %5d runs (of %5d), %5d faults fired, %d files lost, %d problems" %
                  (scenario.name, len(results), total, fired, lost, len(bad)))
            for recipe, _, _, problems, status, err in bad[:10]:
                failures.append("%s, %s: status %s: %s\n    %s" %
                                (scenario.name, recipe, status, "; ".join(problems), err.strip()))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print("  " + failure)
    print("fault injection: %d runs, %d faults fired, %d files lost, %d runs with problems" %
          (totals["runs"], totals["fired"], totals["lost"], totals["problems"]))
    return 0 if totals["lost"] == 0 and totals["problems"] == 0 and totals["fired"] > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
