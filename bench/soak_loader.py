#!/usr/bin/python3 -S
"""The soak's loader for the Linux host, put in the runtime folder as pythonw.exe: it plays the same
scripts as the Windows stand-in (tests/wine/fake_pythonw), in the same files of its own folder:
script.txt (sections separated by "---", run n plays section n or the last), runs.txt (the count of
starts). Only the lines the soak uses: out TEXT, flood N TEXT, hold NAME, eof, exit CODE."""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def unescape(text):
    escapes = {'t': '\t', 'r': '\r', 'n': '\n', '0': '\0'}
    out, i = [], 0
    while i < len(text):
        if text[i] == '\\' and i + 1 < len(text):
            out.append(escapes.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return ''.join(out)


def main():
    runs = os.path.join(HERE, 'runs.txt')
    run = int(open(runs).read() or 0) + 1 if os.path.exists(runs) else 1
    with open(runs, 'w') as f:
        f.write(str(run))
    stream = sys.stdin.buffer
    for _ in range(2):  # the script block and the configuration
        stream.read(int(stream.readline()))
    with open(os.path.join(HERE, 'script.txt')) as f:
        sections = [[line for line in part.splitlines() if line] for part in f.read().split('\n---\n')]
    out = sys.stdout.buffer
    for line in sections[min(run, len(sections)) - 1]:
        word, _, rest = line.partition(' ')
        if word == 'out':
            out.write((unescape(rest) + '\n').encode())
        elif word == 'flood':
            count, _, text = rest.partition(' ')
            out.write((unescape(text) + '\n').encode() * int(count))
        elif word == 'hold':
            out.flush()
            while not os.path.exists(os.path.join(HERE, rest)):
                time.sleep(0.02)
        elif word == 'eof':
            out.flush()
            while stream.read(65536):
                pass
        elif word == 'exit':
            out.flush()
            sys.exit(int(rest))
    out.flush()


if __name__ == '__main__':
    main()
