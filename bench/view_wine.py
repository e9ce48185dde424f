"""Benchmark: the view machinery on the real Win32 main window and controls, under Wine in a virtual
display: a 160-item view applied in place (one paragraph or one caption changed) against a rebuild, as
ratios measured in one run, and where the time of a relayout and of a rebuild goes.

bench/view_bench measures the same over the fake control layer, where creating a control costs almost
nothing. Needs a built build/windows (this script builds nothing) and Xvfb:

    /usr/bin/python3 bench/view_wine.py [--runs 1] [--program build/windows/view_bench_win32.exe]

--program runs another build of the program (a copy kept from before a change, to compare).
"""

import argparse
import os
import subprocess
import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / 'tools' / 'lib'))
from wine_driver import PREFIX, WINDOWS, WINE_PREFIX, start_display  # noqa: E402

BENCH = WINDOWS / 'view_bench_win32.exe'


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--runs', type=int, default=1, help='runs of the program, one after another')
    parser.add_argument('--program', type=Path, default=BENCH)
    args = parser.parse_args()
    if not args.program.exists():
        sys.exit(f'{args.program} is missing: build the windows preset first (cmake --build --preset windows)')
    xvfb, display = start_display()
    try:
        env = dict(os.environ, DISPLAY=display)
        subprocess.run([WINE_PREFIX, str(PREFIX)], check=True, env=env, timeout=300)
        for run in range(args.runs):
            if args.runs > 1:
                print(f'run {run + 1} of {args.runs}:', flush=True)
            done = subprocess.run([str(REPO / 'tools' / 'wine_run'), str(PREFIX), str(args.program.resolve())], env=env,
                                  capture_output=True, text=True, timeout=600)
            print(done.stdout, end='', flush=True)
            if done.returncode != 0:
                sys.exit(f'{args.program.name} ended with {done.returncode}: {done.stderr}')
    finally:
        xvfb.terminate()
        xvfb.wait(10)


if __name__ == '__main__':
    main()
