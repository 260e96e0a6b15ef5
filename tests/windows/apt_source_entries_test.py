#!/usr/bin/env python3
"""The source entries that scripts/build-windows derives from a machine's apt
configuration (scripts/apt-source-entries), on folders of fixtures: each case
is an etc/apt tree and the entries expected of it, or the failure. Where
apt-cache is installed, every derived file is also read by apt itself, which
must take it without an error and without a target configured twice.
  apt_source_entries_test.py [SCRIPT]   (default: the repository's)"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "scripts", "apt-source-entries")
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"

DEBIAN_SOURCES = """Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: %s

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: %s
""" % (KEYRING, KEYRING)


def entry(uri, suite, components, signed_by=KEYRING):
    lines = ["Types: deb-src", "URIs: " + uri, "Suites: " + suite]
    if components:
        lines.append("Components: " + components)
    if signed_by:
        lines.append("Signed-By: " + signed_by)
    return "\n".join(lines)


def entries(*paragraphs):
    return "\n\n".join(paragraphs) + "\n"


BOOKWORM_THREE = entries(entry("http://deb.debian.org/debian", "bookworm", "main"),
                         entry("http://deb.debian.org/debian", "bookworm-updates", "main"),
                         entry("http://deb.debian.org/debian-security", "bookworm-security", "main"))

INLINE_KEY = "\n -----BEGIN PGP PUBLIC KEY BLOCK-----\n .\n mDMEZfakeKEY\n -----END PGP PUBLIC KEY BLOCK-----"

# (what the case shows, {path under the root: text}, expected output or None,
#  text the failure's message holds)
CASES = [
    ("a sources.list without Signed-By beside a debian.sources with it, for one mirror",
     {"etc/apt/sources.list": "deb http://deb.debian.org/debian bookworm main\n",
      "etc/apt/sources.list.d/debian.sources": DEBIAN_SOURCES},
     BOOKWORM_THREE, None),
    ("the same the other way round: the one-line entry signed, the deb822 one not",
     {"etc/apt/sources.list":
          "deb [signed-by=%s] http://deb.debian.org/debian bookworm main\n" % KEYRING,
      "etc/apt/sources.list.d/debian.sources":
          "Types: deb\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\n"},
     entries(entry("http://deb.debian.org/debian", "bookworm", "main")), None),
    ("one archive with and without a trailing slash, other components, deb and deb-src lines;"
     " a disc is no place to fetch from",
     {"etc/apt/sources.list":
          "# a comment\n"
          "deb [arch=amd64] http://deb.debian.org/debian/ bookworm main contrib  # trailing\n"
          "deb-src http://deb.debian.org/debian bookworm main\n"
          "deb cdrom:[Debian 12]/ bookworm main\n",
      "etc/apt/sources.list.d/debian.sources": DEBIAN_SOURCES.replace(
          "Components: main\nSigned-By: %s\n\nTypes: deb\nURIs: http://deb.debian.org/debian-security"
          % KEYRING,
          "Components: main non-free-firmware\nSigned-By: %s\n\nTypes: deb\n"
          "URIs: http://deb.debian.org/debian-security" % KEYRING)},
     entries(entry("http://deb.debian.org/debian/", "bookworm", "main contrib non-free-firmware"),
             entry("http://deb.debian.org/debian", "bookworm-updates", "main non-free-firmware"),
             entry("http://deb.debian.org/debian-security", "bookworm-security", "main")),
     None),
    ("a disabled paragraph is left out, a key written inline kept whole, a flat archive kept",
     {"etc/apt/sources.list.d/local.sources":
          "Types: deb deb-src\nURIs: http://example.org/flat\nSuites: ./\nSigned-By:" + INLINE_KEY + "\n\n"
          "Enabled: no\nTypes: deb\nURIs: http://example.org/off\nSuites: sid\nComponents: main\n\n"
          "Types: rpm\nURIs: http://example.org/rpm\nSuites: x\n",
      "etc/apt/sources.list.d/old.list.disabled": "deb http://example.org/disabled sid main\n"},
     entries("Types: deb-src\nURIs: http://example.org/flat\nSuites: ./\nSigned-By:" + INLINE_KEY),
     None),
    ("no entry at all",
     {"etc/apt/sources.list": "# nothing here\n",
      "etc/apt/sources.list.d/nodesource.sources.disabled": "Types: deb\nURIs: http://x\nSuites: y\n"},
     None, "no deb or deb-src entry"),
    ("two keys for one archive and suite, which apt cannot take either",
     {"etc/apt/sources.list": "deb [signed-by=/etc/apt/other.gpg] http://deb.debian.org/debian bookworm main\n",
      "etc/apt/sources.list.d/debian.sources": DEBIAN_SOURCES},
     None, "two entries name different keys"),
]


def apt_reads(path, scratch):
    """apt's complaints about the source file at PATH, or '' when it takes
    it as it is (no network: apt-cache reads the entries and stops)."""
    if shutil.which("apt-cache") is None:
        return ""
    parts = os.path.join(scratch, "apt-parts")
    os.makedirs(os.path.join(scratch, "apt-lists", "partial"), exist_ok=True)
    os.makedirs(parts, exist_ok=True)
    shutil.copy(path, os.path.join(parts, "derived.sources"))
    empty = os.path.join(scratch, "apt-empty.list")
    open(empty, "w").close()
    result = subprocess.run(
        ["apt-cache", "-o", "Dir::Etc::SourceList=" + empty, "-o", "Dir::Etc::SourceParts=" + parts,
         "-o", "Dir::State::Lists=" + os.path.join(scratch, "apt-lists"),
         "-o", "Dir::Cache=" + os.path.join(scratch, "apt-cache"), "policy"],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    complaints = [l for l in result.stderr.splitlines()
                  if l.startswith("E:") or "configured multiple times" in l]
    if result.returncode != 0 and not complaints:
        complaints.append("apt-cache ended with status %d" % result.returncode)
    return "\n".join(complaints)


def run_case(what, files, expected, failure):
    scratch = tempfile.mkdtemp()
    try:
        root = os.path.join(scratch, "root")
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        output = os.path.join(scratch, "derived.sources")
        result = subprocess.run([sys.executable, SCRIPT, output, root], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        made = open(output, encoding="utf-8").read() if os.path.exists(output) else None
        if failure is not None:
            if result.returncode != 1 or failure not in result.stderr or made is not None:
                return "%s: expected status 1, %r and no output; got status %d, %r, output %r" % (
                    what, failure, result.returncode, result.stderr, made)
            return ""
        if result.returncode != 0 or made != expected:
            return "%s: status %d (%s), derived\n%s\nexpected\n%s" % (
                what, result.returncode, result.stderr.strip(), made, expected)
        complaints = apt_reads(output, scratch)
        if complaints:
            return "%s: apt does not take the derived entries:\n%s" % (what, complaints)
        return ""
    finally:
        shutil.rmtree(scratch)


def main():
    failures = [f for f in (run_case(*case) for case in CASES) if f]
    for failure in failures:
        print("FAIL " + failure)
    print("apt-source-entries: %d cases, %d failures" % (len(CASES), len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
