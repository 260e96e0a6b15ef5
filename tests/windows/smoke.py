#!/usr/bin/env python3
"""Smoke suite for the Windows program, run under wine.

    smoke.py TAVRELO_EXE

Expects WINEPREFIX to name a prefix that is set up and whose wineserver is
running (scripts/test.d/60-windows does both). Every case runs the program
in a folder of its own with standard input from a pipe, and checks its exit
status, its standard output and error (where Windows writes "\\r\\n" for a
line end) and the bytes of the files it leaves. Containers and the expected
bytes come from Python's zlib, not from the program.
"""

import os
import pty
import random
import re
import select
import signal
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

INPUT_PROMPT = "\nYour binary please? "
OUTPUT_PROMPT = "\noutput file? "
MENU = "Target Game:\n2:\tGE,BK, etc...\n3:\tPerfect Dark\n\npress [spacebar] to quit\n"
CLOSING = "\n\nAll done.  Off to your mischief now...\nPress any key to continue . . . \n"
STAGING_FAILURE = "\nCouldn't create a bloody temporary file\naborting...\n"
PREFIX = "Tavrelo: "
RUN_TIMEOUT_S = 60
# The exit status that Ctrl-C gives on Windows, STATUS_CONTROL_C_EXIT, as a
# POSIX parent sees it: its low byte.
CONTROL_C_EXIT_STATUS = 0xC000013A & 0xFF
# How long the program must stay silent before it counts as waiting for a key.
QUIET_S = 0.7

EXE = ""
results = {"passed": 0, "failed": 0}


# ---- Reference data -------------------------------------------------------


def sample_data(length, seed):
    """Data with every byte value the text mode would change: line ends,
    carriage returns and Ctrl-Z, which ends a text stream on Windows."""
    rng = random.Random(seed)
    alphabet = b"\n\r\x1a\x00\xff abcdef"
    half = length // 2
    return bytes(rng.choice(alphabet) for _ in range(half)) + rng.randbytes(length - half)


def pack_1172(data):
    return b"\x11\x72" + zlib.compress(data, 9)[2:-4]


def pack_1173(data):
    header = b"\x11\x73" + (len(data) & 0xFFFFFF).to_bytes(3, "big")
    return header + zlib.compress(data, 9)[2:-4]


def statistics(data, reserved=0):
    """The packer's statistics line; its compressed length counts the
    @p reserved bytes kept in front of the stream (three for 1173)."""
    compressed = len(zlib.compress(data, 9)) + reserved
    percent = compressed * 100 // len(data) if data else 0
    return "\n%X byte file compressed to %X\n%3d%% compression" % (len(data), compressed, percent)


def container_of_size(size, seed):
    """Random data whose 1172 container is exactly @p size bytes long."""
    rng = random.Random(seed)
    pool = rng.randbytes(size + 64)
    for length in range(size, 0, -1):
        container = pack_1172(pool[:length])
        if len(container) == size:
            return pool[:length], container
    raise AssertionError("no data packs to %d bytes" % size)


# ---- Running the program --------------------------------------------------


class Run:
    def __init__(self, completed):
        self.status = completed.returncode
        self.raw_out = completed.stdout
        self.out = completed.stdout.replace(b"\r\n", b"\n").decode("latin-1")
        self.err = completed.stderr.replace(b"\r\n", b"\n").decode("latin-1")


def run(folder, args, keys=b""):
    completed = subprocess.run(
        ["wine", EXE] + args, input=keys, cwd=folder, capture_output=True, timeout=RUN_TIMEOUT_S
    )
    return Run(completed)


class ConsoleRun:
    def __init__(self, status, screen, early_exit):
        self.status = status
        self.screen = screen  # what the console showed, escape sequences removed
        self.early_exit = early_exit  # the program ended before every key was sent


def waiting_quietly(folder, silent_for):
    return silent_for >= QUIET_S


def run_on_console(folder, args, keys):
    """Runs the program on a pseudo-terminal, where wine gives it a real
    console (GetConsoleMode succeeds, _getch reads the keyboard, CLS and
    PAUSE run). @p keys is a list of (ready, bytes): each bytes is typed once
    ready(folder, seconds the program has been silent) holds."""
    environment = dict(os.environ, TERM="xterm")
    pid, terminal = pty.fork()
    if pid == 0:
        try:
            os.chdir(folder)
            os.execvpe("wine", ["wine", EXE] + args, environment)
        finally:
            os._exit(127)
    output = b""
    pending = list(keys)
    last_output = time.monotonic()
    deadline = last_output + RUN_TIMEOUT_S
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([terminal], [], [], 0.01)
            if ready:
                try:
                    chunk = os.read(terminal, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    break
                output += chunk
                last_output = time.monotonic()
            elif pending and pending[0][0](folder, time.monotonic() - last_output):
                os.write(terminal, pending.pop(0)[1])
        else:
            raise CaseFailure("the program did not end; the console showed %r" % output[-300:])
    except BaseException:
        os.kill(pid, signal.SIGKILL)
        raise
    finally:
        _, status = os.waitpid(pid, 0)
        os.close(terminal)
    screen = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z~]", b"", output).decode("latin-1")
    code = os.WEXITSTATUS(status) if os.WIFEXITED(status) else -1
    return ConsoleRun(code, screen, bool(pending))


def write(folder, name, content):
    path = os.path.join(folder, *name.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def read(folder, name):
    with open(os.path.join(folder, *name.split("/")), "rb") as f:
        return f.read()


def exists(folder, name):
    return os.path.lexists(os.path.join(folder, *name.split("/")))


class CaseFailure(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise CaseFailure(what)


def expect_run(result, status, out, err=""):
    expect(result.status == status, "exit status %d, expected %d" % (result.status, status))
    expect(result.out == out, "standard output %r, expected %r" % (result.out, out))
    expect(result.err == err, "standard error %r, expected %r" % (result.err, err))


def run_case(function):
    """Runs @p function in a new scratch folder and counts the result."""
    folder = tempfile.mkdtemp(prefix="tavrelo-smoke-")
    try:
        function(folder)
        results["passed"] += 1
        print("ok   %s" % function.__name__)
    except (CaseFailure, OSError, subprocess.SubprocessError) as failure:
        results["failed"] += 1
        print("FAIL %s: %s" % (function.__name__, failure))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---- The wine prefix ------------------------------------------------------


def wine_output(args):
    completed = subprocess.run(args, capture_output=True, timeout=RUN_TIMEOUT_S, check=True)
    return completed.stdout.decode("latin-1").strip()


def temporary_folder():
    """The host path of the folder that %TEMP% names inside wine."""
    windows_path = wine_output(["wine", "cmd", "/c", "echo %TEMP%"])
    return wine_output(["winepath", "-u", windows_path])


def set_user_environment(name, value):
    subprocess.run(
        ["wine", "reg", "add", "HKCU\\Environment", "/v", name, "/t", "REG_SZ", "/d", value, "/f"],
        capture_output=True,
        timeout=RUN_TIMEOUT_S,
        check=True,
    )


# ---- Cases ----------------------------------------------------------------


def unpacks_containers_named_on_the_command_line(folder):
    # Sizes around the runtime's 4 KiB stream buffer, where pushing back two
    # bytes in front of the data fails, and a few more shapes.
    inputs = {}
    for size in (4095, 4096, 4097):
        data, container = container_of_size(size, size)
        inputs["c%d.1172" % size] = (data, container)
    big = sample_data(200000, 7)
    inputs["big.1173"] = (big, pack_1173(big))
    inputs["empty.1172"] = (b"", pack_1172(b""))
    inputs["empty.1173"] = (b"", pack_1173(b""))
    inputs["stream.zlib"] = (big, zlib.compress(big, 9))
    for name, (data, container) in inputs.items():
        write(folder, name, container)
        result = run(folder, [name])
        expect_run(result, 0, CLOSING)
        output = name.split(".")[0] + ".bin"
        expect(read(folder, output) == data, "%s: %s differs from the data" % (name, output))
        expect(b"\r\n" in result.raw_out, "standard output is not in text mode")


def reports_a_1173_file_shorter_than_its_header(folder):
    for content in (b"\x11\x73", b"\x11\x73\x00", b"\x11\x73\x00\x00\x10"):
        write(folder, "short.1173", content)
        result = run(folder, ["short.1173"])
        expect_run(result, 1, CLOSING, PREFIX + "short.1173: invalid or incomplete deflate data\n")
        expect(read(folder, "short.1173") == content, "the input was changed")
        # Not a byte decoded: no empty output is left for it.
        expect(not exists(folder, "short.bin"), "an empty short.bin was left")


def packs_through_the_menu_with_keys_from_standard_input(folder):
    data = sample_data(50000, 3)
    temporary = temporary_folder()
    before = set(os.listdir(temporary))
    for keys, output, expected, reserved in (
        (b"x2", "level.1172", pack_1172(data), 0),
        (b"1\x1b3", "level.1173", pack_1173(data), 3),
    ):
        write(folder, "level.dat", data)
        result = run(folder, ["level.dat"], keys)
        menus = MENU * len(keys)
        expect_run(result, 0, menus + statistics(data, reserved) + CLOSING)
        expect(read(folder, output) == expected, "%s differs from zlib's container" % output)
        # What the tool packs, it unpacks to the same bytes.
        os.remove(os.path.join(folder, "level.dat"))
        result = run(folder, [output])
        expect_run(result, 0, CLOSING)
        expect(read(folder, "level.bin") == data, "%s does not unpack to the data" % output)
    left = sorted(set(os.listdir(temporary)) - before)
    expect(not left, "staging files left in the temporary folder: %s" % left)


def menu_keys_that_pack_nothing(folder):
    data = sample_data(3000, 4)
    other_stream = zlib.compress(data, 6)  # begins 78 9C: not recognised, key 0 unpacks it
    write(folder, "plain.raw", other_stream)
    result = run(folder, ["plain.raw"], b"0")
    expect_run(result, 0, MENU + CLOSING)
    expect(read(folder, "plain.bin") == data, "key 0 did not unpack the zlib stream")
    os.remove(os.path.join(folder, "plain.bin"))

    result = run(folder, ["plain.raw"], b" ")
    expect_run(result, 0, MENU)
    expect(sorted(os.listdir(folder)) == ["plain.raw"], "the space bar left a file")

    result = run(folder, ["plain.raw"], b"")
    expect_run(
        result, 1, MENU,
        "\n" + PREFIX + "end of input while waiting for a key in the menu; nothing done\n")
    expect(sorted(os.listdir(folder)) == ["plain.raw"], "end of input left a file")


def expands_wildcards_in_the_arguments(folder):
    data = sample_data(5000, 5)
    write(folder, "only.1172", pack_1172(data))
    write(folder, "notes.txt", b"not the input")
    # The pattern is expanded before main, and each file is converted: the
    # space bar at the menu skips the plain one.
    result = run(folder, ["notes.txt", "*.1172"], b" ")
    expect_run(result, 0, MENU + CLOSING)
    expect(read(folder, "only.bin") == data, "the pattern was not expanded to only.1172")
    expect(not exists(folder, "notes.1172"), "the skipped file was packed")

    # A pattern that matches nothing stays as it is, cannot be opened, and
    # the prompt asks for the file.
    os.remove(os.path.join(folder, "only.bin"))
    result = run(folder, ["none*.1173"], b"only.1172\n")
    expect_run(result, 0, INPUT_PROMPT + CLOSING)
    expect(read(folder, "only.bin") == data, "the typed name was not used")


def reports_staging_failure_when_the_temporary_folder_is_missing(folder):
    # wine takes TMP and TEMP from its registry, not from the calling shell.
    original = temporary_folder()
    windows_original = wine_output(["wine", "cmd", "/c", "echo %TEMP%"])
    try:
        for name in ("TMP", "TEMP"):
            set_user_environment(name, "C:\\tavrelo-no-such-folder")
        write(folder, "level.dat", b"plain data")
        result = run(folder, ["level.dat"], b"2")
        expect_run(result, 1, CLOSING, STAGING_FAILURE)
        expect(sorted(os.listdir(folder)) == ["level.dat"], "a failed staging left a file")
    finally:
        for name in ("TMP", "TEMP"):
            set_user_environment(name, windows_original)
    expect(temporary_folder() == original, "the temporary folder was not restored")


def never_writes_over_its_input(folder):
    # The derived name is the input itself, and so is the same name in other
    # letter case: file identity, not the name, decides.
    data = sample_data(6000, 6)
    container = pack_1172(data)
    write(folder, "x.bin", container)
    result = run(folder, ["x.bin"], b"X.BIN\n.\\x.bin\ny.bin\n")
    expect_run(result, 0, OUTPUT_PROMPT * 3 + CLOSING)
    expect(read(folder, "x.bin") == container, "the input was written over")
    expect(read(folder, "y.bin") == data, "the typed output does not hold the data")


def takes_both_separators_and_keeps_directory_dots(folder):
    data = sample_data(4000, 8)
    write(folder, "my.dir/game.1172", pack_1172(data))
    result = run(folder, ["my.dir\\game.1172"])
    expect_run(result, 0, CLOSING)
    expect(read(folder, "my.dir/game.bin") == data, "my.dir\\game.1172 did not give my.dir\\game.bin")
    os.remove(os.path.join(folder, "my.dir", "game.bin"))
    result = run(folder, ["my.dir/game.1172"])
    expect_run(result, 0, CLOSING)
    expect(read(folder, "my.dir/game.bin") == data, "my.dir/game.1172 did not give my.dir/game.bin")


def asks_again_when_the_output_cannot_be_used(folder):
    data = sample_data(3000, 9)
    write(folder, "lvl.dat", data)
    os.mkdir(os.path.join(folder, "lvl.1172"))
    result = run(folder, ["lvl.dat"], b"2out.1172\n")
    expect_run(result, 0, MENU + OUTPUT_PROMPT + statistics(data) + CLOSING)
    expect(read(folder, "out.1172") == pack_1172(data), "out.1172 differs from zlib's container")

    write(folder, "d.1173", pack_1173(data))
    os.mkdir(os.path.join(folder, "d.bin"))
    result = run(folder, ["d.1173"], b"d-out.bin\n")
    expect_run(result, 0, OUTPUT_PROMPT + CLOSING)
    expect(read(folder, "d-out.bin") == data, "d-out.bin does not hold the data")


def packs_a_file_into_its_own_name(folder):
    data = sample_data(20000, 10)
    write(folder, "self.1172", data)
    result = run(folder, ["self.1172"], b"2")
    expect_run(result, 0, MENU + statistics(data) + CLOSING,
               PREFIX + "self.1172: the earlier file is kept as self.1172~\n")
    expect(read(folder, "self.1172") == pack_1172(data), "self.1172 was not replaced by its container")
    expect(read(folder, "self.1172~") == data, "the plain data was not kept as self.1172~")
    expect(sorted(os.listdir(folder)) == ["self.1172", "self.1172~"],
           "a temporary file was left beside it")


def keeps_an_existing_output_when_unpacking_fails(folder):
    precious = b"the user's own work\r\n\x1a"
    data = sample_data(50000, 15)
    for name, content, keys, output in (
        ("cut.1172", pack_1172(data)[:3000], b"", "cut.bin"),
        ("level.raw", b"plain data, not a zlib stream", b"0", "level.bin"),
    ):
        write(folder, name, content)
        write(folder, output, precious)
        result = run(folder, [name], keys)
        menu = MENU if keys else ""
        expect_run(result, 1, menu + CLOSING,
                   PREFIX + name + ": invalid or incomplete deflate data\n" +
                   PREFIX + output + ": left as it was\n")
        expect(read(folder, output) == precious, "%s was changed by a failed unpacking" % output)
        expect(sorted(os.listdir(folder)) == sorted([name, output]), "a temporary file was left")
        os.remove(os.path.join(folder, name))
        os.remove(os.path.join(folder, output))
    # A good run replaces it, keeping it as good.bin~ (replacing an older one).
    write(folder, "good.1172", pack_1172(data))
    write(folder, "good.bin", precious)
    write(folder, "good.bin~", b"an older backup")
    result = run(folder, ["good.1172"])
    expect_run(result, 0, CLOSING, PREFIX + "good.bin: the earlier file is kept as good.bin~\n")
    expect(read(folder, "good.bin") == data, "good.bin was not replaced by the result")
    expect(read(folder, "good.bin~") == precious, "good.bin~ does not hold the earlier file")
    expect(sorted(os.listdir(folder)) == ["good.1172", "good.bin", "good.bin~"],
           "a temporary file was left")
    # The same bytes again: nothing to keep.
    result = run(folder, ["good.1172"])
    expect_run(result, 0, CLOSING)
    expect(read(folder, "good.bin~") == precious, "good.bin~ was replaced by identical bytes")


def converts_every_file_named(folder):
    first = sample_data(30000, 21)
    second = sample_data(20000, 22)
    plain = sample_data(5000, 23)
    write(folder, "a.1172", pack_1172(first))
    write(folder, "a.1173", pack_1173(second))
    write(folder, "b.1173", pack_1173(second))
    write(folder, "plain.raw", plain)
    os.mkdir(os.path.join(folder, "dir"))
    result = run(folder, ["a.1172", "missing.1172", "dir", "a.1173", "b.1173", "plain.raw"], b"3")
    expect_run(result, 1, MENU + statistics(plain, 3) + CLOSING,
               PREFIX + "missing.1172: No such file or directory\n" +
               PREFIX + "dir: Permission denied\n" +
               PREFIX + "a.1173: a.bin was written by an earlier file of this run\n")
    expect(read(folder, "a.bin") == first, "a.bin was replaced by a later file of the run")
    expect(read(folder, "b.bin") == second, "b.bin differs from the data")
    expect(read(folder, "plain.1173") == pack_1173(plain), "plain.1173 differs")
    expect(not exists(folder, "a.bin~"), "the run kept its own result as a backup")


def writes_a_device_name_as_the_device(folder):
    # "nul.bin" is the NUL device, whatever the extension: written, never
    # replaced by a file of that name.
    data = sample_data(3000, 16)
    write(folder, "d.1173", pack_1173(data))
    os.mkdir(os.path.join(folder, "d.bin"))
    result = run(folder, ["d.1173"], b"nul.bin\n")
    expect_run(result, 0, OUTPUT_PROMPT + CLOSING)
    expect(sorted(os.listdir(folder)) == ["d.1173", "d.bin"], "a file was made for the device")
    write(folder, "lvl.dat", data)
    os.mkdir(os.path.join(folder, "lvl.1172"))
    result = run(folder, ["lvl.dat"], b"2NUL.1172\n")
    expect_run(result, 0, MENU + OUTPUT_PROMPT + statistics(data) + CLOSING)
    expect(sorted(os.listdir(folder)) == ["d.1173", "d.bin", "lvl.1172", "lvl.dat"],
           "packing made a file for the device name NUL.1172")


def takes_quoted_typed_paths(folder):
    data = sample_data(4000, 17)
    write(folder, "q.1172", pack_1172(data))
    os.mkdir(os.path.join(folder, "q.bin"))
    os.mkdir(os.path.join(folder, "out dir"))
    # At the output prompt the quotes of a dragged path go.
    result = run(folder, ["q.1172"], b'"out dir\\q out.bin"\n')
    expect_run(result, 0, OUTPUT_PROMPT + CLOSING)
    expect(read(folder, "out dir/q out.bin") == data, "the quoted output path was not used")
    # At the input prompt a pasted path loses its quotes and trailing blank.
    write(folder, "p.1173", pack_1173(data))
    result = run(folder, [], b'"p.1173" \n')
    expect_run(result, 0, INPUT_PROMPT + CLOSING)
    expect(read(folder, "p.bin") == data, "the pasted input path did not name the output")


def ends_at_end_of_input_at_the_prompt(folder):
    result = run(folder, [])
    expect_run(
        result, 1, INPUT_PROMPT,
        "\n" + PREFIX + "end of input while waiting for the name of the input file; nothing done\n")


def starts_with_a_standard_stream_closed(folder):
    # x.bin would be unpacked over itself, so the output prompt reads
    # standard input: it must never read the input file instead.
    data = sample_data(100000, 15)
    container = pack_1172(data)
    write(folder, "x.bin", container)
    for closed in (0, 1, 2):
        completed = subprocess.run(
            ["wine", EXE, "x.bin"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            cwd=folder, timeout=RUN_TIMEOUT_S, preexec_fn=lambda: os.close(closed))
        expect(completed.returncode == 1,
               "standard stream %d closed: exit status %d, expected 1" % (closed, completed.returncode))
        expect(sorted(os.listdir(folder)) == ["x.bin"],
               "standard stream %d closed: files %s" % (closed, sorted(os.listdir(folder))))
        expect(read(folder, "x.bin") == container, "the input was changed")


def console_menu_reads_single_keys_and_cursor_keys_select_nothing(folder):
    data = sample_data(30000, 11)
    write(folder, "level.dat", data)
    quiet = waiting_quietly
    # Up arrow and Insert arrive as 0xE0 and a second code, each read in a
    # pass of its own; "x" is no choice either; "3" packs; "q" ends the pause.
    keys = [(quiet, b"\x1b[A"), (quiet, b"\x1b[2~"), (quiet, b"x"), (quiet, b"3"), (quiet, b"q")]
    result = run_on_console(folder, ["level.dat"], keys)
    expect(not result.early_exit, "the program ended before it had read every key")
    expect(result.status == 0, "exit status %d, expected 0" % result.status)
    passes = result.screen.replace(" ", "").count("TargetGame:")
    expect(passes == 6, "the menu was shown %d times, expected 6 (one per code read)" % passes)
    expect(read(folder, "level.1173") == pack_1173(data), "level.1173 differs from zlib's container")
    expect(sorted(os.listdir(folder)) == ["level.1173", "level.dat"], "unexpected files were left")


def console_prompt_takes_a_typed_line(folder):
    data = sample_data(8000, 14)
    write(folder, "typed.1172", pack_1172(data))
    quiet = waiting_quietly
    result = run_on_console(folder, [], [(quiet, b"typed.1172\r"), (quiet, b" ")])
    expect(not result.early_exit, "the program ended before it had read every key")
    expect(result.status == 0, "exit status %d, expected 0" % result.status)
    expect("Yourbinaryplease?" in result.screen.replace(" ", ""), "the input prompt was not shown")
    expect(read(folder, "typed.bin") == data, "typed.bin does not hold the data")


def console_ctrl_c_at_the_prompt_ends_the_run(folder):
    # Ctrl-C ends the console read before the control handler runs: the
    # run must not carry on as if the input had ended (status 1).
    result = run_on_console(folder, [], [(waiting_quietly, b"\x03")])
    expect(result.status == CONTROL_C_EXIT_STATUS,
           "exit status %d, expected %d" % (result.status, CONTROL_C_EXIT_STATUS))
    expect(os.listdir(folder) == [], "the interrupted run left a file")


def console_ctrl_c_at_the_menu_ends_the_run(folder):
    temporary = temporary_folder()
    before = set(os.listdir(temporary))
    write(folder, "level.dat", sample_data(5000, 12))
    result = run_on_console(folder, ["level.dat"], [(waiting_quietly, b"\x03")])
    expect(result.status == CONTROL_C_EXIT_STATUS,
           "exit status %d, expected %d" % (result.status, CONTROL_C_EXIT_STATUS))
    expect(sorted(os.listdir(folder)) == ["level.dat"], "the interrupted run left a file")
    left = sorted(set(os.listdir(temporary)) - before)
    expect(not left, "staging files left in the temporary folder: %s" % left)


def console_ctrl_c_at_the_pause_keeps_the_status(folder):
    # The work is done by the pause: Ctrl-C there ends the run with its own
    # status, not as interrupted.
    data = sample_data(5000, 24)
    write(folder, "done.1172", pack_1172(data))
    result = run_on_console(folder, ["done.1172"], [(waiting_quietly, b"\x03")])
    expect(result.status == 0, "exit status %d, expected 0" % result.status)
    expect(read(folder, "done.bin") == data, "the finished output was not kept")


def console_ctrl_c_while_packing_removes_the_partial_container(folder):
    temporary = temporary_folder()
    before = set(os.listdir(temporary))
    # Large enough that compressing it at level 9 takes a few seconds.
    rng = random.Random(13)
    block = rng.randbytes(1 << 20).translate(bytes(b"abcdefghijklmnop"[i % 16] for i in range(256)))
    write(folder, "big.dat", block * 40)

    def packing(where, silent_for):
        return any(name.startswith(".tavrelo-") for name in os.listdir(where))

    result = run_on_console(folder, ["big.dat"], [(waiting_quietly, b"2"), (packing, b"\x03")])
    expect(result.status == CONTROL_C_EXIT_STATUS,
           "exit status %d, expected %d" % (result.status, CONTROL_C_EXIT_STATUS))
    expect(sorted(os.listdir(folder)) == ["big.dat"], "the interrupted packing left a file")
    left = sorted(set(os.listdir(temporary)) - before)
    expect(not left, "staging files left in the temporary folder: %s" % left)


def console_ctrl_c_while_unpacking_removes_the_partial_output(folder):
    # Zeros expand about a thousandfold, so writing the output takes a while.
    packer = zlib.compressobj(9)
    stream = b"".join(packer.compress(bytes(1 << 20)) for _ in range(400)) + packer.flush()
    write(folder, "big.1172", b"\x11\x72" + stream[2:-4])

    def unpacking(where, silent_for):
        # The output is written beside its name until it is complete.
        return any(name.startswith(".tavrelo-") for name in os.listdir(where))

    result = run_on_console(folder, ["big.1172"], [(unpacking, b"\x03")])
    expect(result.status == CONTROL_C_EXIT_STATUS,
           "exit status %d, expected %d" % (result.status, CONTROL_C_EXIT_STATUS))
    expect(sorted(os.listdir(folder)) == ["big.1172"], "the interrupted unpacking left its output")


def console_ctrl_c_during_x_j_leaves_no_folder_behind(folder):
    # Eight threads write the containers of an image: Ctrl-C takes the
    # folder being made away with every file in it, whichever thread was
    # making one.
    rng = random.Random(29)
    words = [b"tile", b"sprite", b"level", b"music", b"palette", b"script"]
    image = bytearray()
    for _ in range(2000):
        image += rng.randbytes(64)
        text = b" ".join(rng.choice(words) + b"%d" % rng.randrange(1000) for _ in range(300))
        image += b"\x11\x72" + zlib.compress(text, 9)[2:-4]
    write(folder, "game.img", bytes(image))

    def extracting(where, silent_for):
        made = [name for name in os.listdir(where) if name.startswith(".tavrelo-")]
        return any(len(os.listdir(os.path.join(where, name))) >= 100 for name in made)

    result = run_on_console(folder, ["-x", "-j", "8", "game.img"], [(extracting, b"\x03")])
    expect(result.status == CONTROL_C_EXIT_STATUS,
           "exit status %d, expected %d" % (result.status, CONTROL_C_EXIT_STATUS))
    expect(sorted(os.listdir(folder)) == ["game.img"],
           "the interrupted extraction left %s" % sorted(os.listdir(folder)))


def option_mode_packs_unpacks_and_says_its_version(folder):
    data = sample_data(30000, 21) + b"\n\r\n\x1a"  # line ends a text stream would change
    write(folder, "level.raw", data)
    expect_run(run(folder, ["-2", "level.raw"]), 0, "")
    expect(read(folder, "level.1172") == pack_1172(data), "-2 did not write zlib's container")
    expect_run(run(folder, ["-d", "-o", "back.raw", "level.1172"]), 0, "")
    expect(read(folder, "back.raw") == data, "-d did not give back the data")
    # Standard input and output carry the bytes untranslated.
    piped = run(folder, ["-d", "-o", "-", "-"], pack_1172(data))
    expect(piped.status == 0, "-d from and to pipes failed: %r" % piped.err)
    expect(piped.raw_out == data, "-o - changed the bytes on their way out")
    version = run(folder, ["--version"])
    expect(version.status == 0 and re.fullmatch(r"tavrelo \d+\.\d+\.\d+\n", version.out),
           "--version said %r" % version.out)



def option_mode_takes_options_anywhere_and_filters(folder):
    # The C library's getopt_long, as the program has it on this system.
    data = sample_data(20000, 22)
    write(folder, "game.1172", pack_1172(data))
    write(folder, "game.bin", b"the user's own work")
    expect_run(run(folder, ["game.1172", "-fdoout.bin"]), 0, "")
    expect(read(folder, "out.bin") == data, "options after the FILE, bundled: wrong bytes")
    # After --, a word that looks like an option is a FILE.
    expect_run(run(folder, ["--unp", "--", "-o"]), 1, "",
               "Tavrelo: -o: cannot open: No such file or directory\n")
    filtered = run(folder, ["-d"], pack_1172(data))
    expect(filtered.status == 0, "-d as a filter failed: %r" % filtered.err)
    expect(filtered.raw_out == data, "-d as a filter changed the bytes")
    for args, error in ((["--decompress", "game.1172"], "unknown option --decompress"),
                        (["--ver"], "option --ver is ambiguous: --verbose, --version"),
                        (["-d", "-o"], "option -o needs an argument")):
        expect_run(run(folder, args, b"2\n"), 2, "",
                   "Tavrelo: %s\nTavrelo: 'tavrelo --help' lists the options\n" % error)
    expect(read(folder, "game.bin") == b"the user's own work", "a usage error touched game.bin")


def option_mode_packs_smallest_with_libdeflate_and_zopfli(folder):
    # Words and numbers in no fixed order, which libdeflate and zopfli pack
    # smaller than zlib does: the program has them linked in and uses them.
    rng = random.Random(1173)
    words = [b"sprite", b"texture", b"level", b"map", b"bank", b"\r\n", b"\x1a"]
    data = b" ".join(rng.choice(words) + b"%d" % rng.randrange(40) for _ in range(6000))
    write(folder, "level.raw", data)
    for key in ("2", "3"):
        output = "level.117" + key
        result = run(folder, ["-" + key, "--smallest", "-v", "level.raw"])
        level_9 = pack_1172(data) if key == "2" else pack_1173(data)
        container = read(folder, output)
        header = len(level_9) - len(zlib.compress(data, 9)[2:-4])
        expect(container[:header] == level_9[:header], "%s: the game header differs" % output)
        decoder = zlib.decompressobj(-15)
        decoded = decoder.decompress(container[header:]) + decoder.flush()
        expect(decoded == data and decoder.eof and not decoder.unused_data,
               "%s does not decode to the data" % output)
        expect(len(container) < len(level_9),
               "%s: %d bytes, not smaller than level 9's %d" % (output, len(container), len(level_9)))
        line = "level.raw -> %s: %d -> %d (%d%%), " % (output, len(data), len(container),
                                                      len(container) * 100 // len(data))
        expect(result.status == 0 and result.err in (line + "libdeflate 12\n", line + "zopfli 15\n"),
               "status %d, -v said %r" % (result.status, result.err))
    expect_run(run(folder, ["-d", "--smallest", "level.1172"]), 2, "",
               "Tavrelo: --smallest goes only with -2 and -3\n"
               "Tavrelo: 'tavrelo --help' lists the options\n")


def option_mode_extracts_and_replaces_an_extraction(folder):
    # Every container read through the image as it was opened, the folder
    # made beside its name and, with -f, put in the old one's place by two
    # renames (Windows has no swap in one step); nothing of the tool's own
    # left beside it.
    first, second = sample_data(20000, 23), sample_data(9000, 24)
    image = bytes(1024) + pack_1172(first) + bytes(300) + zlib.compress(second, 9)
    write(folder, "game.img", image)
    expect_run(run(folder, ["-x", "-j", "2", "game.img"]), 0, "")
    names = sorted(os.listdir(os.path.join(folder, "game.img.extracted")))
    expect(len(names) == 3 and "index.json" in names, "-x made %r" % names)
    expect(read(folder, "game.img.extracted/0x00000400.1172.bin") == first,
           "-x: the 1172's file is not its data")
    expect_run(run(folder, ["-x", "game.img"]), 1, "",
               "Tavrelo: game.img.extracted: already exists (-f replaces it)\n")
    expect_run(run(folder, ["-x", "-f", "game.img"]), 0, "")
    expect(sorted(os.listdir(os.path.join(folder, "game.img.extracted"))) == names,
           "-x -f: the folder does not hold the extraction")
    expect(not [n for n in os.listdir(folder) if n.startswith(".tavrelo-")],
           "a folder of the tool's own was left: %r" % os.listdir(folder))
    write(folder, "game.img.extracted/0x00000400.1172.bin", b"my edit")
    edited = run(folder, ["-x", "-f", "game.img"])
    expect(edited.status == 1 and read(folder, "game.img.extracted/0x00000400.1172.bin") == b"my edit",
           "-x -f over an edited file: status %d, %r" % (edited.status, edited.err))


CASES = [
    unpacks_containers_named_on_the_command_line,
    reports_a_1173_file_shorter_than_its_header,
    packs_through_the_menu_with_keys_from_standard_input,
    menu_keys_that_pack_nothing,
    expands_wildcards_in_the_arguments,
    reports_staging_failure_when_the_temporary_folder_is_missing,
    never_writes_over_its_input,
    takes_both_separators_and_keeps_directory_dots,
    asks_again_when_the_output_cannot_be_used,
    packs_a_file_into_its_own_name,
    keeps_an_existing_output_when_unpacking_fails,
    converts_every_file_named,
    writes_a_device_name_as_the_device,
    takes_quoted_typed_paths,
    ends_at_end_of_input_at_the_prompt,
    starts_with_a_standard_stream_closed,
    console_menu_reads_single_keys_and_cursor_keys_select_nothing,
    console_prompt_takes_a_typed_line,
    console_ctrl_c_at_the_prompt_ends_the_run,
    console_ctrl_c_at_the_menu_ends_the_run,
    console_ctrl_c_at_the_pause_keeps_the_status,
    console_ctrl_c_while_packing_removes_the_partial_container,
    console_ctrl_c_while_unpacking_removes_the_partial_output,
    console_ctrl_c_during_x_j_leaves_no_folder_behind,
    option_mode_packs_unpacks_and_says_its_version,
    option_mode_takes_options_anywhere_and_filters,
    option_mode_packs_smallest_with_libdeflate_and_zopfli,
    option_mode_extracts_and_replaces_an_extraction,
]


def main():
    global EXE
    if len(sys.argv) < 2 or "WINEPREFIX" not in os.environ:
        sys.exit("usage: WINEPREFIX=PREFIX smoke.py TAVRELO_EXE [CASE...]")
    EXE = os.path.abspath(sys.argv[1])
    chosen = sys.argv[2:]
    for function in CASES:
        if not chosen or function.__name__ in chosen:
            run_case(function)
    print("windows-smoke: %d passed, %d failed" % (results["passed"], results["failed"]))
    return 1 if results["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
