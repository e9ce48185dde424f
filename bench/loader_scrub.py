#!/usr/bin/python3
"""The cost of scrubbing an error report (`private_paths`), printed as a ratio measured in this run.

    /usr/bin/python3 bench/loader_scrub.py [BASELINE]

Each hostile text is 80,000 characters built to make a path pattern work hard: long runs of
separators, backslashes and escapes, profile paths that never end, near misses of the home in
several spellings, and a mix of all of these. The loader's `private_paths` is timed on each,
against the `private_paths` of the loader at the git revision BASELINE (default: the last revision
before a name could be spelled as escapes), both loaded in this process and taken in turns.
Target: at most 2.0 in total, for a Windows home outside \\Users\\ and for a POSIX home.
"""

import json
import os
import pathlib
import random
import subprocess
import sys
import time
import types

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "loader"))

import zelmora_loader  # noqa: E402

BASELINE = "fc99da8"
SIZE = 80_000
ROUNDS = 9
TARGET = 2.0
HOMES = ("D:\\Profiles\\J\u00fcrgen M\u00fcller", "/srv/people/\u0418\u0432\u0430\u043d")


def baseline(revision):
    """The loader module as it was at the revision, loaded from git without touching the work tree."""
    source = subprocess.run(["git", "-C", str(REPO), "show", revision + ":loader/zelmora_loader.py"],
                            check=True, capture_output=True).stdout
    module = types.ModuleType("zelmora_loader_baseline")
    exec(compile(source, "zelmora_loader_baseline", "exec"), module.__dict__)
    return module


def filled(*pieces):
    """The pieces repeated in turn to SIZE characters."""
    text = "".join(pieces)
    return (text * (SIZE // len(text) + 1))[:SIZE]


def hostile_texts(home):
    near = home[:-1]  # the home but its last letter, again and again
    rng = random.Random(23)
    tokens = ["\\", "\\\\", "/", "%5c", "%255C", "\\u00e9", "\\u005c", "\\xd0", "\\x98", "C:", "D$",
              "|", "Users", "users", "home", "Profiles", "J", "\u00fc", " ", "\\\\localhost", "\u0418",
              "%C3%BC", "+", "bob", "\n"]
    mixed = "".join(rng.choice(tokens) for _ in range(SIZE))[:SIZE]
    frame = 'File "C:\\Users\\bob\\AppData\\Local\\Zelmora\\core\\main.py", line 12, in run\n    x()\n'
    return {
        "backslashes": filled("\\"),
        "profile starts": filled("C:\\Users\\"),
        "a name that never ends": "C:\\Users\\" + filled("a")[9:],
        "a name of escapes": "C:\\Users\\" + filled("\\u00e9\\xd0\\x98")[9:],
        "escapes without a name": filled("\\u00e9\\xd0\\x98\\U0001f600"),
        "url-encoded separators": filled("%5c%2F%255c"),
        "shares": filled("\\\\localhost\\"),
        "posix homes": filled("/home/"),
        "near misses": filled(near, " "),
        "near misses as json": filled(json.dumps(near)[1:-1], " "),
        "near misses url-encoded": filled(__import__("urllib.parse").parse.quote(near, safe=""), " "),
        "mixed": mixed,
        "tracebacks": filled(frame, json.dumps(frame)[1:-1], frame.replace("bob", home)),
    }


def typical(functions, text):
    """The least seconds per call of each function, calls taken in turns.

    Taking them in turns lets a busy moment of the machine hit both alike; the least time is the
    one least disturbed by the other programs on the machine.
    """
    samples = [[] for _ in functions]
    for _ in range(ROUNDS):
        for function, times in zip(functions, samples):
            started = time.perf_counter()
            function(text)
            times.append(time.perf_counter() - started)
    return [min(times) for times in samples]


def main():
    old = baseline(sys.argv[1] if len(sys.argv) > 1 else BASELINE)
    worst = 0.0
    for home in HOMES:
        os.environ["HOME"] = home
        print("home %s" % home)
        totals = [0.0, 0.0]
        for name, text in hostile_texts(home).items():
            new_time, old_time = typical((zelmora_loader.private_paths, old.private_paths), text)
            totals[0] += new_time
            totals[1] += old_time
            print("  %-26s %6.2f ms against %6.2f ms: %.2f" % (name, new_time * 1e3, old_time * 1e3,
                                                            new_time / old_time))
        ratio = totals[0] / totals[1]
        worst = max(worst, ratio)
        print("  all texts: %.2f (target <= %.1f; %.1f ms against %.1f ms)" % (
            ratio, TARGET, totals[0] * 1e3, totals[1] * 1e3))
    return 0 if worst <= TARGET else 1


if __name__ == "__main__":
    sys.exit(main())
