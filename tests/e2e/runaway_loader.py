#!/usr/bin/python3
"""A loader that misbehaves on purpose, put in the runtime folder as pythonw.exe for the runaway
tests. It reads the start-up stream like the real loader, then plays the mode in RUNAWAY_MODE:

  flood  writes views as fast as the pipe takes them for RUNAWAY_SECONDS: a three-item progress view
         updated in place, a 160-text view updated in place and 200-item views rebuilt, by turns; then
         the view "Flood over" with a button. Its reader thread answers a click with the view
         "Clicked" and ends the loader at the end of its input.
  deaf   shows 150 inputs with long ids and a button, then never reads its input again.
  mute   never reads its input at all, not even the start-up stream: shows a view with a button
         and waits.
"""

import os
import sys
import threading
import time

out = sys.stdout.buffer
stdin = sys.stdin.buffer


def chunk():
    return stdin.read(int(stdin.readline()))


def view(title, items):
    lines = [f'view\t{title}'] + ['item\t' + '\t'.join(item) for item in items] + ['end']
    return ('\n'.join(lines) + '\n').encode()


def show(title, items):
    out.write(view(title, items))
    out.flush()


def progress(i):
    return view('Working', [('head', 'h', '1', '', 'Working'), ('text', 'p', '1', '', f'Step {i}'),
                            ('muted', 'm', '1', '', f'{i % 100} %')])


def texts(i):
    return view('Texts', [('text', f't{n}', '1', '', f'Line {n} of update {i}') for n in range(160)])


def rebuild(i):
    kinds = ('text', 'button', 'check') if i % 2 else ('check', 'text', 'button')
    return view('Rebuild', [(kinds[n % 3], f'r{n}', '1', '0', f'Item {n} of {i}') for n in range(200)])


def answer_clicks():
    for line in stdin:
        if line.startswith(b'click\t'):
            show('Clicked', [('ok', 'done', '1', '', 'The click arrived')])
    os._exit(0)


def flood(seconds):
    threading.Thread(target=answer_clicks, daemon=True).start()
    end = time.monotonic() + seconds
    views = 0
    while time.monotonic() < end:
        for make in (progress, texts, rebuild):
            for _ in range(20):
                out.write(make(views))
                views += 1
        out.flush()
    show('Flood over', [('text', 'count', '1', '', f'{views} views written'), ('button', 'again', '1', '', 'Again')])
    threading.Event().wait()


def deaf():
    inputs = [('input', f'{n:03d}-' + 'i' * 43, '1', '', f'Input {n}') for n in range(150)]
    show('Deaf', inputs + [('button', 'go', '1', '', 'Go')])
    threading.Event().wait()


def mute():
    show('Mute', [('text', 'p', '1', '', 'The start-up stream was never read'), ('button', 'go', '1', '', 'Go')])
    threading.Event().wait()


if os.environ.get('RUNAWAY_MODE') == 'mute':
    mute()
chunk()  # the loader script block
chunk()  # the configuration
if os.environ.get('RUNAWAY_MODE') == 'flood':
    flood(float(os.environ.get('RUNAWAY_SECONDS', '10')))
else:
    deaf()
