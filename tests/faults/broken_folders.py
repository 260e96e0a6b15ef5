#!/usr/bin/env python3
"""The built tool on a full file system, with a broken temporary folder, and
in two runs onto one output at once.

- A small tmpfs, filled up, holds an existing output that must survive
  `-d -f`, `-2 -f` and the dialogue (unpacking, and packing with key 2):
  status 1, a line naming the file, the file as it was, nothing left.
- TMPDIR full, read-only and missing: a run that needs a staging file fails
  with its message, changes nothing and leaves nothing.
- Two runs onto one output at once, twenty times: both succeed and the
  output is always one run's whole result.

The tmpfs cases need a mount: the script mounts one where it may (as root,
in a private mount namespace when unshare allows) and says it skipped them
otherwise.

  broken_folders.py TOOL
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import zlib

EARLIER = b"the user's own work, which must never be lost\n"


def data_of(length, seed):
    generator = random.Random(seed)
    return bytes(generator.getrandbits(8) if generator.random() < 0.3 else 97 + generator.randint(0, 5)
                 for _ in range(length))


def container(data, mark):
    packer = zlib.compressobj(9, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
    stream = packer.compress(data) + packer.flush()
    header = b"\x11\x72" if mark == 0x72 else b"\x11\x73" + len(data).to_bytes(3, "big")
    return header + stream[2:-4]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = []

    def expect(self, condition, what):
        if condition:
            self.passed += 1
        else:
            self.failed.append(what)


def run(tool, args, cwd, stdin=b"", tmpdir=None):
    environment = dict(os.environ)
    if tmpdir is not None:
        environment["TMPDIR"] = tmpdir
    done = subprocess.run([tool] + args, input=stdin, cwd=cwd, env=environment,
                          capture_output=True, timeout=60)
    return done.returncode, done.stderr.decode(errors="replace")


def fill(folder):
    """Fills the file system of @p folder to its last byte."""
    for name, block in (("filler", 65536), ("filler2", 1)):
        fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while True:
                os.write(fd, b"\0" * block)
        except OSError:
            pass
        finally:
            os.close(fd)


def mount_tmpfs(folder, size, read_only=False):
    options = "size=%s,mode=0777" % size + (",ro" if read_only else "")
    return subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", folder],
                          capture_output=True).returncode == 0


def unmount(folder):
    subprocess.run(["umount", folder], capture_output=True)


def full_file_system(tool, scratch, checks):
    game = data_of(200000, 1)
    level = data_of(200000, 2)
    folder = os.path.join(scratch, "full")
    os.makedirs(folder)
    if not mount_tmpfs(folder, "1m"):
        print("full file system: skipped (no tmpfs can be mounted here)")
        return
    try:
        inputs = os.path.join(scratch, "inputs")
        os.makedirs(inputs)
        write(os.path.join(inputs, "game.1172"), container(game, 0x72))
        write(os.path.join(inputs, "level.raw"), level)
        cases = [
            ("-d -f", ["-d", "-f", "-o", os.path.join(folder, "game.bin"),
                       os.path.join(inputs, "game.1172")], b"", "game.bin"),
            ("-2 -f", ["-2", "-f", "-o", os.path.join(folder, "level.1172"),
                       os.path.join(inputs, "level.raw")], b"", "level.1172"),
            ("the dialogue unpacking", [os.path.join(folder, "game.1172")], b"", "game.bin"),
            ("the dialogue packing", [os.path.join(folder, "level.raw")], b"2", "level.1172"),
        ]
        for what, args, stdin, output in cases:
            for name in os.listdir(folder):
                os.remove(os.path.join(folder, name))
            if args[0] not in ("-d", "-2"):
                shutil.copy(os.path.join(inputs, os.path.basename(args[0])), folder)
            write(os.path.join(folder, output), EARLIER)
            before = sorted(os.listdir(folder))
            fill(folder)
            status, err = run(tool, args, folder, stdin, tmpdir=scratch)
            os.remove(os.path.join(folder, "filler"))
            os.remove(os.path.join(folder, "filler2"))
            checks.expect(status == 1, "full file system, %s: status %s" % (what, status))
            checks.expect("No space left on device" in err and output in err,
                          "full file system, %s: %r" % (what, err))
            checks.expect(read(os.path.join(folder, output)) == EARLIER,
                          "full file system, %s: %s damaged" % (what, output))
            checks.expect(sorted(os.listdir(folder)) == before,
                          "full file system, %s: left %s" % (what, sorted(os.listdir(folder))))
        print("full file system: 4 cases on a 1 MiB tmpfs")
    finally:
        unmount(folder)


def broken_temporary_folder(tool, scratch, checks):
    work = os.path.join(scratch, "work")
    os.makedirs(work)
    plain = data_of(300000, 3)
    write(os.path.join(work, "level.raw"), plain)
    write(os.path.join(work, "level.1172"), EARLIER)
    kinds = [("missing", os.path.join(scratch, "no-such-folder"))]
    full = os.path.join(scratch, "tmp-full")
    read_only = os.path.join(scratch, "tmp-read-only")
    os.makedirs(full)
    os.makedirs(read_only)
    mounted = []
    if mount_tmpfs(full, "64k"):
        mounted.append(full)
        fill(full)
        kinds.append(("full", full))
    if mount_tmpfs(read_only, "64k", read_only=True):
        mounted.append(read_only)
        kinds.append(("read-only", read_only))
    skipped = {"full", "read-only"} - {kind for kind, _ in kinds}
    try:
        for kind, tmpdir in kinds:
            before = sorted(os.listdir(tmpdir)) if os.path.isdir(tmpdir) else None
            # Standard input is staged in the option mode; plain data always
            # is in the dialogue.
            status, err = run(tool, ["-2", "-f", "-o", "level.1172", "-"], work, plain, tmpdir)
            checks.expect(status == 1 and err.startswith("Tavrelo: -: "),
                          "TMPDIR %s, option mode: %s %r" % (kind, status, err))
            status, err = run(tool, ["level.raw"], work, b"2", tmpdir)
            checks.expect(status == 1 and ("temporary file" in err or "staging file" in err),
                          "TMPDIR %s, dialogue: %s %r" % (kind, status, err))
            checks.expect(read(os.path.join(work, "level.1172")) == EARLIER,
                          "TMPDIR %s: the output was changed" % kind)
            checks.expect(sorted(os.listdir(work)) == ["level.1172", "level.raw"],
                          "TMPDIR %s: left %s" % (kind, os.listdir(work)))
            after = sorted(os.listdir(tmpdir)) if os.path.isdir(tmpdir) else None
            checks.expect(after == before, "TMPDIR %s: left %s" % (kind, after))
            # A packing straight from a file needs no temporary folder.
            status, err = run(tool, ["-2", "-f", "level.raw"], work, b"", tmpdir)
            checks.expect(status == 0 and read(os.path.join(work, "level.1172")) ==
                          container(plain, 0x72), "TMPDIR %s, -2 -f of a file: %s %r" %
                          (kind, status, err))
            write(os.path.join(work, "level.1172"), EARLIER)
        print("temporary folder: %s%s" % (", ".join(kind for kind, _ in kinds),
                                          " (skipped: %s, no tmpfs can be mounted here)" %
                                          ", ".join(sorted(skipped)) if skipped else ""))
    finally:
        for folder in mounted:
            unmount(folder)


def concurrent_pairs(tool, scratch, checks):
    work = os.path.join(scratch, "pairs")
    os.makedirs(work)
    first = data_of(3000000, 4)
    second = data_of(2500000, 5)
    write(os.path.join(work, "a.1172"), container(first, 0x72))
    write(os.path.join(work, "b.1173"), container(second, 0x73))
    for pair in range(20):
        write(os.path.join(work, "out.bin"), EARLIER)
        runs = [subprocess.Popen([tool, "-d", "-f", "-o", "out.bin", name], cwd=work,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                for name in ("a.1172", "b.1173")]
        statuses = [r.wait(timeout=60) for r in runs]
        errors = [r.stderr.read() for r in runs]
        for r in runs:
            r.stderr.close()
        result = read(os.path.join(work, "out.bin"))
        checks.expect(statuses == [0, 0], "pair %d: statuses %s %s" % (pair, statuses, errors))
        checks.expect(result in (first, second), "pair %d: the output is no one run's result" % pair)
        checks.expect(sorted(os.listdir(work)) == ["a.1172", "b.1173", "out.bin"],
                      "pair %d: left %s" % (pair, os.listdir(work)))
    print("two runs onto one output at once: 20 pairs")


def main():
    tool = os.path.abspath(sys.argv[1])
    scratch = tempfile.mkdtemp(prefix="tavrelo-folders-")
    checks = Checks()
    try:
        full_file_system(tool, scratch, checks)
        broken_temporary_folder(tool, scratch, checks)
        concurrent_pairs(tool, scratch, checks)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in checks.failed:
        print("  FAILED: " + failure)
    print("broken folders: %d checks passed, %d failed" % (checks.passed, len(checks.failed)))
    return 0 if not checks.failed else 1


if __name__ == "__main__":
    sys.exit(main())
