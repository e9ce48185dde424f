"""Running the Linux host (build/linux) offscreen through its driver program, for tools/run, the tests
and the benches."""

import json
import os
import queue
import subprocess
import threading
from pathlib import Path

from display import start_display, wait_for  # noqa: F401  (the helpers the suites share)

REPO = Path(__file__).resolve().parents[2]

LINUX = REPO / 'build' / 'linux'
ZELMORA = LINUX / 'zelmora'
DRIVER = LINUX / 'zelmora_driver'
SCREENSHOTS = LINUX / 'screenshots'


def host_env(data_home, **extra):
    """The environment of a host with its own data home, offscreen, going to the service directly."""
    env = {name: value for name, value in os.environ.items() if not name.lower().endswith('_proxy')}
    env.update(XDG_DATA_HOME=str(data_home), QT_QPA_PLATFORM='offscreen', XDG_RUNTIME_DIR=str(data_home))
    env.update(extra)
    return env


def descendants(pid):
    """Every process below pid (children first found through /proc)."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        for task in Path(f'/proc/{parent}/task').glob('*'):
            try:
                children = [int(c) for c in (task / 'children').read_text().split()]
            except OSError:
                continue
            found += children
            todo += children
    return found


class Host:
    """The host driven through its window: commands in, one JSON reply each."""

    def __init__(self, data_home, program=DRIVER, prefix=(), errors=subprocess.DEVNULL, **env):
        """errors: where the host's standard error goes (the loader's too); None keeps this process's."""
        assert program.exists(), f'{program} is not built: run the test command (tools/test)'
        self.process = subprocess.Popen([*prefix, str(program)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=errors, env=host_env(data_home, **env),
                                        text=True, start_new_session=True)
        self.replies = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.replies.put(json.loads(line))
        self.replies.put(None)

    def command(self, line, timeout=10):
        self.process.stdin.write(line + '\n')
        self.process.stdin.flush()
        reply = self.replies.get(timeout=timeout)
        assert reply is not None and 'error' not in reply, (line, reply)
        return reply

    def state(self):
        return self.command('state')

    def controls(self, cls=None):
        return [c for c in self.state()['controls'] if cls is None or c['class'] == cls]

    def texts(self):
        return [c.get('text', '') for c in self.state()['controls']]

    def wait_state(self, predicate, timeout=20.0):
        found = wait_for(lambda: predicate(self.state()), timeout, 0.1)
        assert found, self.state()
        return self.state()

    def button(self, text):
        for control in self.controls():
            if control['class'] == 'QPushButton' and control['text'] == text:
                return control['id']
        raise AssertionError(f'no button {text!r} in {self.texts()}')

    def shot(self, name):
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        path = SCREENSHOTS / f'{name}.png'
        assert self.command(f'shot {path}')['ok']
        return path

    def close_and_wait(self, timeout=20):
        """Closes the window; returns the host's exit status."""
        self.process.stdin.write('close\n')
        self.process.stdin.flush()
        return self.process.wait(timeout)

    def stop(self):
        if self.process.poll() is None:
            try:
                os.killpg(self.process.pid, 9)
            except ProcessLookupError:
                pass
            self.process.wait(10)
        self.reader.join(10)  # it ends at the end of the output; closing under it would break its read
        self.process.stdin.close()
        self.process.stdout.close()
