"""tools/run --core DIR [--watch]: the core in DIR, checked and signed with the dev release key, served by
the local service and run in the client. tools/run starts it inside its network namespace.

Without a display the client runs offscreen: it walks through the setup page where needed, saves a
screenshot of the core's first view and ends. With a display (or QT_QPA_PLATFORM set) the client opens
its window; with --watch every saved change in DIR is checked, republished and the client restarted.
With QT_QPA_PLATFORM=offscreen, --watch drives the client as the offscreen run does: after each restart
the first view's texts and a screenshot.
The client behaves as the product does: it fetches the core at every start, and the restart is the
one a user would do. The check's messages, the loader's tracebacks (the client's standard error) and
the error reports the service receives all show in this terminal."""

import argparse
import json
import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path[:0] = [str(REPO), str(REPO / 'loader')]

from service import archive, corecheck, keys, store  # noqa: E402
from service.errors import ToolError  # noqa: E402
from zelmora_loader import private_paths  # noqa: E402  (a plain import reads and starts nothing)

EDITION = REPO / 'build' / 'edition'
CLIENT = REPO / 'build' / 'linux' / 'zelmora'
POLL_SECONDS = 0.3
SETTLE_SECONDS = 0.3  # editors save in several steps: publish once the folder is quiet
STOP_SECONDS = 5
START_VIEW_TEXT = 'Starting Zelmora Pro...'
# What Qt's offscreen platform says on every window: noise next to a core's traceback.
QT_NOISE = ('This plugin does not support', 'QStandardPaths: ')


def say(text):
    print(f'[run] {text}', flush=True)


def ignored(name):
    """Files that editors and tools write next to sources: a change of one republishes nothing."""
    return (name in corecheck.LEFTOVER_DIRS or name in corecheck.LEFTOVER_NAMES
            or name.endswith(corecheck.LEFTOVER_SUFFIXES) or archive.editor_file(name))


def snapshot(folder):
    """Path -> (modification time, size, mode) of every file below folder; links not followed.

    Folders' own times are left out: a new editor file in a folder changes the folder's time.
    """
    found = {}
    for top, dirs, names in os.walk(folder):
        dirs[:] = [d for d in dirs if not ignored(d)]
        for name in names:
            if ignored(name):
                continue
            path = os.path.join(top, name)
            try:
                st = os.lstat(path)
            except OSError:
                continue
            found[path] = (st.st_mtime_ns, st.st_size, st.st_mode)
    return found


class Watcher:
    def __init__(self, folder):
        self.folder = folder
        self.last = snapshot(folder)

    def changed(self):
        """True once the folder differs from the last look and has stayed the same for a moment."""
        now = snapshot(self.folder)
        if now == self.last:
            return False
        while True:
            time.sleep(SETTLE_SECONDS)
            later = snapshot(self.folder)
            if later == now:
                break
            now = later
        self.last = now
        return True


def checked(core):
    """Runs the check (its messages on the terminal); False when an error refuses the core."""
    try:
        corecheck.before_publish(core, force=None)
    except ToolError as refusal:
        say(str(refusal))
        return False
    return True


def publish(core, store_dir):
    data = archive.core_archive(core)
    key = keys.load_private_key(EDITION / 'release-key.pem')
    manifest = store.publish_core(store_dir, data, key, 'win', store.default_version())
    say(f'published {core}: {len(data)} bytes, sha256 {manifest["sha256"][:16]}')


class Sources:
    """Paths of the archive in the client's data folder, shown as the files of the core folder.

    A report's paths come scrubbed by the loader (a home folder or users/NAME becomes "~"): the
    data folder's scrubbed form, made by the loader's own scrub, maps to the core folder too.
    """

    def __init__(self, run, core):
        data = f'{run / "data" / "Zelmora"}{os.sep}'
        self.core = f'{core}{os.sep}'
        self.forms = sorted({data, private_paths(data)}, key=len, reverse=True)

    def __call__(self, text):
        for form in self.forms:
            text = text.replace(form, self.core)
        return text


class Reports:
    """Shows each error report the service stores, as it arrives."""

    def __init__(self, path, sources):
        self.path = path
        self.sources = sources
        self.seen = 0

    def show_new(self):
        try:
            data = self.path.read_bytes()
        except OSError:
            return
        lines = data[:data.rfind(b'\n') + 1].splitlines()  # whole lines only
        for line in lines[self.seen:]:
            try:
                report = json.loads(line)
            except ValueError:
                continue
            say(describe_report(report, self.sources))
        self.seen = len(lines)


def describe_report(report, sources):
    """One line: where and version, the innermost frame in the core's own files, the error."""
    text = sources(str(report.get('error') or ''))
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    places = [line for line in lines if line.startswith('File "')]
    own = [line for line in places if line.startswith(f'File "{sources.core}')]
    words = ' / '.join((own or places)[-1:] + lines[-1:])
    return f'the service received a report ({report.get("where")}, version {report.get("version")}): {words}'


class Client:
    """The client in its window (or on the platform QT_QPA_PLATFORM names)."""

    def __init__(self, env, sources):
        self.env = env
        self.sources = sources
        self.process = None

    def start(self):
        self.process = subprocess.Popen([str(CLIENT)], env=self.env, stdin=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, text=True, errors='replace',
                                        start_new_session=True)
        threading.Thread(target=forward_errors, args=(self.process.stderr, self.sources),
                         daemon=True).start()
        say(f'client started (pid {self.process.pid})')

    def poll(self):
        return self.process.poll()

    def stop(self):
        if self.process is not None:
            end_family(self.process)

    def restart(self):
        self.stop()
        self.start()


class Offscreen:
    """The client offscreen, driven through its driver: after each start it walks the setup page where
    needed, then prints the texts of the core's first view and saves its screenshot."""

    def __init__(self, run, reports, sources):
        self.run = run
        self.shots = run / 'screenshots'
        self.reports = reports
        self.sources = sources
        self.host = self.forward = None
        self.failed = False

    def start(self):
        from host_driver import Host
        from run_offscreen import install_and_continue
        self.shots.mkdir(parents=True, exist_ok=True)
        path = self.shots / 'core.png'
        path.unlink(missing_ok=True)  # a run that fails leaves no screenshot of an earlier one
        self.host = Host(self.run / 'data', errors=subprocess.PIPE)
        self.forward = threading.Thread(target=forward_errors, args=(self.host.process.stderr, self.sources),
                                        daemon=True)
        self.forward.start()
        say(f'client started (pid {self.host.process.pid})')
        try:
            install_and_continue(self.host, lambda name: self.host.command(f'shot {self.shots / name}.png'))
            self.host.wait_state(first_view_or_failure, timeout=120)
        except AssertionError:
            self.failed = True
            say('the core showed no view within 120 s')
            return
        time.sleep(0.5)  # the core's own first steps, then what it shows
        state = self.host.state()
        self.reports.show_new()
        self.failed = failed(state)
        if self.failed:
            say('the core did not start: the client shows "Error 136" (the loader ended; see above)')
            return
        self.host.command(f'shot {path}')
        say('first view: ' + one_line(state))
        say(f'screenshot: {path}')

    def poll(self):
        return self.host.process.poll()

    def close(self):
        """Closes the window; the client's exit status."""
        try:
            return self.host.close_and_wait(30)
        finally:
            self.stop()

    def stop(self):
        if self.host is None:
            return
        end_family(self.host.process)
        self.host.stop()
        self.forward.join(STOP_SECONDS)
        self.reports.show_new()

    def restart(self):
        self.stop()
        self.start()


def one_line(state):
    """The texts of a view on one line: each text's own line breaks become spaces."""
    texts = (c.get('text') or c.get('placeholder') or '' for c in state['controls'])
    return ' | '.join(' '.join(text.split()) for text in texts if text.strip())


def end_family(process):
    """Ends a client and whatever it started (the loader leads a process group of its own)."""
    from host_driver import descendants
    family = descendants(process.pid)
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(STOP_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    # Without its window the loader sees its input end and its core returns; wait a moment for that.
    deadline = time.monotonic() + STOP_SECONDS
    while family and time.monotonic() < deadline:
        family = [pid for pid in family if alive(pid)]
        time.sleep(0.05)
    for pid in family:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def alive(pid):
    try:
        return Path(f'/proc/{pid}/stat').read_text().rsplit(')', 1)[1].split()[0] != 'Z'
    except OSError:
        return False


def client_env(run):
    env = {name: value for name, value in os.environ.items() if not name.lower().endswith('_proxy')}
    env['XDG_DATA_HOME'] = str(run / 'data')
    return env


def start_service(run, core):
    """Both dev instances with the core published; their log goes to RUN/service.log."""
    store_dir, control = run / 'store', run / 'store' / 'control'
    with open(run / 'service.log', 'wb') as log:
        service = subprocess.Popen(
            [sys.executable, '-m', 'service', 'dev', '--edition', str(EDITION), '--store', str(store_dir),
             '--control-dir', str(control), '--core', str(core)],
            cwd=REPO, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    deadline = time.monotonic() + 15
    while not (control / 'backup.sock').exists():
        if service.poll() is not None or time.monotonic() > deadline:
            service.kill()
            service.wait()
            print((run / 'service.log').read_text(), file=sys.stderr)
            raise SystemExit('the service did not start')
        time.sleep(0.1)
    say(f'service: https://127.0.0.1 (primary) and https://127.0.0.2 (backup); log {run}/service.log')
    return service


def forward_errors(stream, sources):
    """The client's standard error (the loader's tracebacks) to this terminal, without Qt's noise."""
    for line in stream:
        if not line.startswith(QT_NOISE):
            sys.stderr.write(sources(line))
            sys.stderr.flush()
    stream.close()


def texts_of(state):
    return [c.get('text', '') for c in state['controls']]


def failed(state):
    return 'Error 136' in texts_of(state)


def first_view_or_failure(state):
    texts = texts_of(state)
    return failed(state) or (bool(texts) and START_VIEW_TEXT not in texts and 'Python 3.13' not in texts)


def watch(core, run, client, reports, watcher):
    """Runs the client; on each change that passes the check, publishes it and restarts the client.
    The watcher's last look is from before the first publish, so no change in between is missed."""
    client.start()
    while True:
        time.sleep(POLL_SECONDS)
        reports.show_new()
        status = client.poll()
        if status is not None:
            say(f'the client ended with status {status}')
            return status
        if watcher.changed():
            say('a change in the core')
            if checked(core):
                publish(core, run / 'store')
                client.restart()
            else:
                say('not published: the client keeps the last good core; save again when it is fixed')


def main(argv=None):
    parser = argparse.ArgumentParser(prog='tools/run --core', description=__doc__.split('\n\n')[0])
    parser.add_argument('core', type=Path, help='the core folder (holds zelmora_hub)')
    parser.add_argument('--run', type=Path, required=True, help='run folder: data home, store, screenshots')
    parser.add_argument('--watch', action='store_true', help='republish and restart on every change')
    args = parser.parse_args(argv)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    core, run = args.core.resolve(), args.run.resolve()
    platform = os.environ.get('QT_QPA_PLATFORM') or ''
    display = bool(os.environ.get('DISPLAY') or os.environ.get('WAYLAND_DISPLAY'))
    window = display and platform.split(':')[0] in ('', 'xcb', 'wayland')
    driven = platform == 'offscreen' or not (display or platform)
    if args.watch and not (display or platform):
        say('--watch needs a display (or QT_QPA_PLATFORM); without one, --core shows the first view once')
        return 2
    watcher = Watcher(core)
    while not checked(core):
        if not args.watch:
            return 1
        say(f'waiting for a change in {core}')
        while not watcher.changed():
            time.sleep(POLL_SECONDS)
    (run / 'data').mkdir(parents=True, exist_ok=True)
    service = start_service(run, core)
    sources = Sources(run, core)
    reports = Reports(run / 'store' / 'reports.jsonl', sources)
    client = Offscreen(run, reports, sources) if driven else Client(client_env(run), sources)
    try:
        if driven and not args.watch:
            client.start()
            status = 1 if client.failed else 0
            client.close()
            return status
        if not args.watch:
            client.start()
            while client.poll() is None:
                time.sleep(POLL_SECONDS)
                reports.show_new()
            return client.poll()
        say(f'watching {core}: save a file to see the change; '
            + ('close the window to stop' if window else 'Ctrl-C to stop'))
        return watch(core, run, client, reports, watcher)
    except KeyboardInterrupt:
        return 130
    finally:
        client.stop()
        service.terminate()
        service.wait(20)


if __name__ == '__main__':
    sys.exit(main())
