#!/usr/bin/env python3
"""Runs every command block of README.md and docs/*.md (see
scripts/test.d/70-docs for the markers), checks the links between the pages
and the README's length. Usage: run_docs.py ROOT TAVRELO"""
import glob
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zlib

README_MOST_LINES = 260
ROOT, TAVRELO = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
MARKER = re.compile(r"^<!-- (.*?) -->$")


def pages():
    return ["README.md"] + sorted(os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "docs", "*.md")))


def blocks(page):
    """(line of the fence, language, body, markers, the plain block after it)"""
    lines = open(os.path.join(ROOT, page), encoding="utf-8").read().split("\n")
    found, i = [], 0
    while i < len(lines):
        fence = re.match(r"^(\s*)```(\S*)\s*$", lines[i])
        if not fence:
            i += 1
            continue
        start, language, indent = i, fence.group(2), len(fence.group(1))
        i += 1
        body = []
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i][indent:])
            i += 1
        i += 1
        markers, j = [], start - 1
        while j >= 0 and MARKER.match(lines[j].strip()):
            markers.insert(0, MARKER.match(lines[j].strip()).group(1))
            j -= 1
        before = "\n".join(lines[max(0, j - 3):j + 1])
        after, k = None, i
        while k < len(lines) and not lines[k].strip():
            k += 1
        if k < len(lines) and lines[k].strip() == "```":
            out_indent = len(lines[k]) - len(lines[k].lstrip())
            k += 1
            out = []
            while k < len(lines) and lines[k].strip() != "```":
                out.append(lines[k][out_indent:])
                k += 1
            after = "\n".join(out)
        found.append((start + 1, language, body, markers, before, after))
    return found


def seed(folder):
    """The files the examples name, made with the built tool."""
    def tool(*args):
        subprocess.run([TAVRELO, *args], cwd=folder, check=True, stdin=subprocess.DEVNULL)
    tool("-d", os.path.join(ROOT, "examples", "greeting.1172"), "-o", "level.raw")
    tool("-2", "level.raw", "-o", "game.1172")
    tool("-3", "level.raw", "-o", "level.1173")
    with open("/usr/share/common-licenses/GPL-3", "rb") as f:
        notes = f.read(13030)
    with open(os.path.join(folder, "notes.txt"), "wb") as f:
        f.write(notes)
    os.mkdir(os.path.join(folder, "levels"))
    level = open(os.path.join(folder, "level.raw"), "rb").read()
    for number, name in enumerate(("castle", "forest", "harbour")):
        with open(os.path.join(folder, "levels", name + ".raw"), "wb") as f:
            f.write(level * (number + 1))
    # An image: filler, a 1172 container at 0x400, zeros, a 1173 container
    # and a zlib stream back to back, more filler.
    scratch = tempfile.mkdtemp(dir=folder)
    with open("/usr/share/common-licenses/GPL-3", "rb") as f:
        story = f.read(100000)
    with open(os.path.join(scratch, "story.txt"), "wb") as f:
        f.write(story)
    tool("-2", os.path.join(scratch, "story.txt"))
    tool("-3", os.path.join(scratch, "story.txt"))
    filler = random.Random(1172)
    part = lambda name: open(os.path.join(scratch, name), "rb").read()
    image = (bytes(filler.getrandbits(8) for _ in range(0x400)) + part("story.1172") + bytes(500)
             + part("story.1173") + zlib.compress(story, 9) + bytes(filler.getrandbits(8) for _ in range(70)))
    with open(os.path.join(folder, "game.img"), "wb") as f:
        f.write(image)
    shutil.rmtree(scratch)


def run_blocks(work):
    seeded = os.path.join(work, "seed")
    os.mkdir(seeded)
    seed(seeded)
    path = os.path.join(work, "bin")
    os.mkdir(path)
    os.symlink(TAVRELO, os.path.join(path, "tavrelo"))
    env = dict(os.environ, PATH=path + os.pathsep + os.environ["PATH"], LC_ALL="C", TMPDIR=work)
    env.pop("TAVRELO_FAULTS", None)
    failures, ran, skipped, number, folder = [], 0, 0, 0, None
    for page in pages():
        for line, language, body, markers, before, after in blocks(page):
            if language not in ("sh", "console"):
                continue
            where = "%s:%d" % (page, line)
            options = {}
            for marker in markers:
                status_marker = re.match(r"^expect status (\d+)$", marker)
                if status_marker:
                    options["expect status"] = status_marker.group(1)
                    continue
                name, _, value = marker.partition(":")
                options[name.strip()] = value.strip() if _ else True
            if "not run" in options:
                if "not run by the tests" not in before:
                    failures.append("%s: a block not run must say \"not run by the tests\" before it" % where)
                skipped += 1
                continue
            expected_output = None
            if language == "console":
                script = "\n".join(l[2:] for l in body if l.startswith("$ "))
                expected_output = "\n".join(l for l in body if not l.startswith("$ "))
            else:
                script = "\n".join(body)
            if "expect output" in options:
                if after is None:
                    failures.append("%s: expects output, and no plain block follows it" % where)
                    continue
                expected_output = after
            if "run in" in options:
                cwd = ROOT
            elif "continues" in options and folder:
                cwd = folder
            else:
                number += 1
                folder = cwd = os.path.join(work, "block-%d" % number)
                shutil.copytree(seeded, cwd, symlinks=True)
            status = int(options.get("expect status", 0))
            stdin = options.get("stdin")
            trap = ("set -E; trap 'echo \"$LINENO $BASH_COMMAND\" >\"$TAVRELO_DOCS_FAILED\"' ERR\n"
                    if status == 0 else "")
            failed = os.path.join(work, "failed")
            if os.path.exists(failed):
                os.remove(failed)
            result = subprocess.run(
                ["bash", "-eo", "pipefail", "-c", trap + script], cwd=cwd,
                env=dict(env, TAVRELO_DOCS_FAILED=failed),
                input=(stdin.encode() if stdin is not None else None),
                stdin=(subprocess.DEVNULL if stdin is None else None),
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
            ran += 1
            output = result.stdout.decode(errors="replace")
            if result.returncode != status:
                command, at = body[0] if body else "", line + 1
                if os.path.exists(failed):
                    text = open(failed).read().strip()
                    number_text, _, command = text.partition(" ")
                    at = line + int(number_text) - (1 if trap else 0)
                failures.append("%s:%d: %s: status %d, expected %d\n%s"
                                % (page, at, command, result.returncode, status, output.rstrip()))
                continue
            if expected_output is not None and output.rstrip("\n") != expected_output.rstrip("\n"):
                failures.append("%s: %s: the output differs from the page's\n--- the page\n%s\n--- the run\n%s"
                                % (where, body[0] if body else "", expected_output.rstrip(), output.rstrip()))
            if "expect text" in options and options["expect text"] not in output:
                failures.append("%s: %s: the output lacks %r\n%s"
                                % (where, body[0] if body else "", options["expect text"], output.rstrip()))
    return failures, ran, skipped


def slug(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower().replace("`", ""))
    return text.replace(" ", "-")


def check_links():
    failures, anchors = [], {}
    for page in pages():
        text = open(os.path.join(ROOT, page), encoding="utf-8").read()
        text = re.sub(r"```.*?```", "", text, flags=re.S)
        anchors[page] = {slug(h) for h in re.findall(r"^#+ (.*)$", text, flags=re.M)}
    for page in pages():
        text = open(os.path.join(ROOT, page), encoding="utf-8").read()
        text = re.sub(r"```.*?```", "", text, flags=re.S)
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"^[a-z]+:", target):
                continue
            file_part, _, anchor = target.partition("#")
            goal = os.path.normpath(os.path.join(os.path.dirname(page), file_part)) if file_part else page
            if not os.path.exists(os.path.join(ROOT, goal)):
                failures.append("%s: a link to %s, which does not exist" % (page, target))
            elif anchor and goal in anchors and anchor not in anchors[goal]:
                failures.append("%s: a link to %s, a heading %s does not have" % (page, target, goal))
    return failures


def main():
    failures = check_links()
    readme_lines = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read().count("\n")
    if readme_lines > README_MOST_LINES:
        failures.append("README.md has %d lines, more than %d" % (readme_lines, README_MOST_LINES))
    with tempfile.TemporaryDirectory(prefix="tavrelo-docs-") as work:
        more, ran, skipped = run_blocks(work)
    failures += more
    for failure in failures:
        print("70-docs: " + failure, file=sys.stderr)
    print("70-docs: %d blocks run, %d not run (set-up and install steps), %d failures"
          % (ran, skipped, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
