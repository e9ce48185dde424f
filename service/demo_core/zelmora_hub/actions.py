"""The demo core's buttons: each takes (window, loader), returns (ok, text, detail)."""

import os
import subprocess
import time

RESULT_FILE = 'demo-result.txt'
CHILD = 'zelmora_hub/tasks/write_result.py'
CHILD_TIMEOUT = 30
HERE = os.path.dirname(__file__)  # a path inside the data folder; the files live in memory


def greet(window, loader):
    # window.texts holds what each input showed when the button was pressed.
    name = (window.texts.get('name') or '').strip() or 'stranger'
    return True, f'Hello, {name}!', ''


def ping(window, loader):
    try:
        body, headers = loader.call('/ping')
    except loader.Refused as e:
        return False, loader.explain(e.code), ''
    return True, 'Server answered: ' + body[:200].decode('utf-8', 'replace'), ''


def explain(window, loader):
    code = (window.texts.get('code') or '').strip()
    if not code:
        return False, 'Type a result code first.', ''
    return True, loader.explain(code), loader.words(code)


def report(window, loader):
    # report() never raises: a report that cannot be sent is dropped.
    loader.report('demo core', 'The report button was pressed.')
    return True, 'Report sent.', ''


def spawn(window, loader):
    token = str(time.time_ns())
    result = os.path.join(loader.ROOT, RESULT_FILE)
    child = loader.spawn(CHILD, [token])
    try:
        status = child.wait(CHILD_TIMEOUT)
    except subprocess.TimeoutExpired:
        child.kill()
        return False, 'The child did not finish in time.', ''
    finally:
        child.stdin.close()  # the child's input ending would also end it
    try:
        with open(result, encoding='utf-8') as f:
            line = f.readline().strip()
    except OSError as e:
        return False, f'The child wrote no result (status {status}): {e}', ''
    if token not in line:
        return False, f'The child wrote a stale result (status {status}).', line
    return True, line, ''


def files(window, loader):
    # open() and os.listdir() see the archive's files inside the data folder.
    data = os.path.join(HERE, 'data')
    with open(os.path.join(data, 'greeting.txt'), encoding='utf-8') as f:
        greeting = f.read().strip()
    return True, f'{greeting} (data: {", ".join(sorted(os.listdir(data)))})', ''


BUTTONS = {'greet': greet, 'ping': ping, 'explain': explain, 'report': report,
           'spawn': spawn, 'files': files}
