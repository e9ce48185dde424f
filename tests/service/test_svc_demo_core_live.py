"""The demo core as the real loader runs it: fetched from the service, run from memory."""

import ast
import json
import os
import queue
import subprocess
import sys
import threading

import pytest

from svc_fixtures import setup  # noqa: F401 (fixtures; puts the repository on the path)
from service import testing

LOADER = os.path.join(testing.REPO, 'loader', 'zelmora_loader.py')
WAIT = 20


class LoaderProcess:
    """A loader in application mode, started the way the host starts it."""

    def __init__(self, setup, server, root):
        with open(LOADER, 'rb') as f:
            source = f.read()
        boot = next(line for line in source.decode().splitlines() if line.startswith('BOOT = '))
        config = {'root': str(root), 'server': server.url, 'cert': setup.cert_pem,
                  'release_key': setup.public_key, 'platform': 'win'}
        self.child = subprocess.Popen([sys.executable, '-I', '-c', ast.literal_eval(boot[7:])],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL)
        for chunk in (source, json.dumps(config).encode()):
            self.child.stdin.write(b'%d\n' % len(chunk) + chunk)
        self.child.stdin.flush()
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.child.stdout:
            self.lines.put(line.decode().rstrip('\n'))
        self.lines.put(None)

    def view_with(self, ident, text=None):
        """Items of the next view that holds item `ident` (with `text` in its text)."""
        items = []
        while True:
            line = self.lines.get(timeout=WAIT)
            assert line is not None, 'the loader ended'
            fields = line.split('\t')
            if fields[0] == 'view':
                items = []
            elif fields[0] == 'item':
                items.append(fields[1:])
            elif fields[0] == 'end':
                found = {i[1]: i for i in items}
                if ident in found and (text is None or text in found[ident][4]):
                    return found

    def send(self, *lines):
        self.child.stdin.write(''.join(line + '\n' for line in lines).encode())
        self.child.stdin.flush()

    def close(self):
        if self.child.poll() is None:
            self.child.kill()
        self.child.wait()
        self.child.stdin.close()
        self.child.stdout.close()


@pytest.fixture
def loader_run(setup, tmp_path):
    runs = []

    def start(server):
        runs.append(LoaderProcess(setup, server, tmp_path / f'data{len(runs)}'))
        return runs[-1]
    yield start
    for run in runs:
        run.close()


def test_every_button_against_the_service(setup, loader_run):
    with testing.instance(setup) as server:
        app = loader_run(server)
        app.view_with('greet')
        app.send('text\tname\tAda', 'text\tcode\t118', 'click\tgreet')
        assert app.view_with('result', 'Hello')['result'][4] == 'Hello, Ada!'
        app.send('click\tping')
        assert app.view_with('result', 'Server answered')['result'][0] == 'text'
        app.send('click\texplain')
        view = app.view_with('detail', 'Error 118')
        assert view['result'][4].startswith('Error 118: ')
        app.send('click\tfiles')
        assert 'data: greeting.txt, notes.txt' in app.view_with('result', 'Greetings')['result'][4]
        app.send('click\tspawn')
        assert app.view_with('result', 'child ')['result'][4].endswith('(in memory: yes)')
        app.send('click\treport')
        app.view_with('result', 'Report sent.')
        assert server.control.reports()[-1] == {
            'where': 'demo core', 'error': 'The report button was pressed.',
            'version': 'demo-1.0'}
        headers = server.control.requests('/core')[0]['headers']
        assert headers['x-platform'] == 'win' and headers['x-release-key'] == setup.key_id
        app.send('click\trestart')
        assert app.child.wait(WAIT) == 75


@pytest.mark.parametrize('action,status', [('click\tquit', 0), ('click\tcrash', 1), (None, 0)])
def test_exit_paths(setup, loader_run, action, status):
    with testing.instance(setup) as server:
        app = loader_run(server)
        app.view_with('greet')
        if action:
            app.send(action)
        else:
            app.child.stdin.close()  # the host closed the window
        assert app.child.wait(WAIT) == status
