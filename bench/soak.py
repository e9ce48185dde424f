#!/usr/bin/python3
"""Soak of the host: long runs of its repeating work, watching that its resources stay flat.

    /usr/bin/python3 bench/soak.py [linux|wine ...] [--scale S] [--only PHASE] [--views N ...]

after building the presets it names (cmake --build --preset linux / windows). On the Linux host
(offscreen, through its driver, in a private network namespace) and on the real zelmora.exe under Wine
(in build/windows/wineprefix and a virtual display; the reference service on 127.0.0.1/127.0.0.2:443):

- restarts: 200 loader runs in a row that each show a view and end with 75;
- views: 100,000 views applied, alternating a short and a wrapping paragraph (each one relayouts);
- rebuilds: 200 rebuilds of the setup page (Check again);
- installs: 50 installs of the Python part from the reference service, its marker removed between.

The loader is a stand-in that plays a script (tests/wine/fake_pythonw under Wine, bench/soak_loader.py
on Linux). At the start, the middle and the end of each phase it prints the host's open descriptors
and resident memory; under Wine also the handle count, GDI and USER objects and the working set as
asked from a program in the same prefix (bench/soak_probe.cpp). --scale 0.1 runs a tenth of each count.
"""

import argparse
import getpass
import os
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(REPO / 'tools' / 'lib'), str(REPO)]

from wine_driver import PREFIX, WINDOWS, WINE_PREFIX, start_display, wait_for, wine  # noqa: E402

EDITION = REPO / 'build' / 'edition'
PARTS = {p['name']: p['sha256'] for p in tomllib.loads((EDITION / 'edition.toml').read_text())['runtime_part']}
TITLE = 'Zelmora Pro'
COUNTS = {'restarts': 200, 'views': 100_000, 'rebuilds': 200, 'installs': 50}
SHORT = 'A short paragraph.'
LONG = 'A paragraph long enough to wrap over several lines of the window. ' * 6


def marker(runtime, part):
    return runtime / f'.zelmora-{part}-{PARTS[part][:16]}'


def view(text):
    return f'view\\t{TITLE}\\nitem\\ttext\\tp\\t1\\t\\t{text}\\nend'


def restart_script(count, points):
    sections = []
    for run in range(1, count + 1):
        lines = [f'out {view(f"Run {run}")}']
        if run in points:
            lines.append(f'hold go-{run}')
        sections.append('\n'.join(lines + ['exit 75']))
    sections.append(f'out {view("Done")}\neof\nexit 0')
    return '\n---\n'.join(sections) + '\n'


def views_script(count):
    half = count // 4  # each flood line holds two views: a short and a long paragraph
    pair = f'{view(SHORT)}\\n{view(LONG)}'
    return '\n'.join([f'out {view("Start")}', 'hold go-0', f'flood {half} {pair}', f'out {view("Middle")}',
                      'hold go-1', f'flood {half} {pair}', f'out {view("End")}', 'hold go-2', 'eof', 'exit 0']) + '\n'


class Linux:
    name = 'Linux host'

    def __init__(self, folder):
        from netns import Namespace, Service
        self.namespace = Namespace()
        self.service = Service(self.namespace, folder / 'service')
        self.home = folder / 'home'
        self.runtime = self.home / 'Zelmora' / 'runtime'
        self.host = None

    def stand_in(self):
        shutil.copy(REPO / 'bench' / 'soak_loader.py', self.runtime / 'pythonw.exe')

    def start(self):
        from host_driver import Host
        self.host = Host(self.home, prefix=self.namespace.prefix)

    def texts(self):
        # While a flood of views is applied, the driver's command waits its turn behind them.
        return [c.get('text', '') for c in self.host.command('state', timeout=600)['controls']]

    def click(self, text):
        self.host.command(f'click {self.host.button(text)}')

    def click_many(self, text, times):
        for _ in range(times):
            self.click(text)

    def enabled(self, text):
        return any(c.get('text') == text and c['enabled'] for c in self.host.controls('QPushButton'))

    def installs_served(self):
        return len(self.service.primary.requests('/runtime'))

    def sample(self):
        pid = self.host.process.pid
        status = dict(line.split(':', 1) for line in Path(f'/proc/{pid}/status').read_text().splitlines())
        return {'fds': len(os.listdir(f'/proc/{pid}/fd')), 'rss_kb': int(status['VmRSS'].split()[0])}

    def close(self):
        status = self.host.close_and_wait(60)
        self.host.stop()
        return status

    def finish(self):
        self.service.close()
        self.namespace.close()


def wineserver():
    """The Wine server of this build's prefix."""
    for entry in Path('/proc').iterdir():
        try:
            if (os.path.basename(os.readlink(entry / 'exe')).startswith('wineserver')
                    and f'WINEPREFIX={PREFIX}'.encode() in (entry / 'environ').read_bytes().split(b'\0')):
                return int(entry.name)
        except (OSError, ValueError):
            continue
    raise RuntimeError('no Wine server for ' + str(PREFIX))


class Wine:
    name = 'zelmora.exe under Wine'

    def __init__(self, folder):
        import test_setup_page as setup
        self.setup = setup
        self.xvfb, self.display = start_display()
        subprocess.run([WINE_PREFIX, str(PREFIX)], check=True,
                       env=dict(os.environ, DISPLAY=self.display), timeout=300)
        self.serving = setup.serving(folder, EDITION / 'server-cert.pem', EDITION / 'server-key.pem')
        self.serving_pair = self.serving.__enter__()
        self.original_powershell = setup.POWERSHELL.read_bytes()
        for tool in (setup.TAR, setup.POWERSHELL):
            shutil.copyfile(WINDOWS / 'unzip_double.exe', tool)
        self.runtime = setup.DATA / 'runtime'
        shutil.rmtree(setup.DATA, ignore_errors=True)
        self.host = None

    def stand_in(self):
        shutil.copyfile(WINDOWS / 'fake_pythonw' / 'pythonw.exe', self.runtime / 'pythonw.exe')

    def start(self):
        self.host = wine(self.display, WINDOWS / 'zelmora.exe')
        assert wait_for(lambda: self.setup.page(self.display), timeout=30), 'no main window'

    def texts(self):
        shown = self.setup.page(self.display)
        return shown['texts'] if shown else []

    def click(self, text):
        self.setup.click(self.display, text)

    def click_many(self, text, times):
        self.setup.click(self.display, text, times)  # posted in a row: one driver start, not `times`

    def enabled(self, text):
        shown = self.setup.page(self.display)
        return bool(shown) and self.setup.enabled(shown, text)

    def installs_served(self):
        return len(self.setup.requests(self.serving_pair[0]))

    def sample(self):
        pid = self.host.pid  # wine_run ends in an exec: this is the zelmora.exe process
        status = dict(line.split(':', 1) for line in Path(f'/proc/{pid}/status').read_text().splitlines())
        probe = wine(self.display, WINDOWS / 'soak_probe.exe', stdout=subprocess.PIPE, text=True)
        words = probe.communicate(timeout=30)[0].split()
        counts = {words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)}
        server = wineserver()
        server_status = dict(line.split(':', 1) for line in Path(f'/proc/{server}/status').read_text().splitlines())
        # Wine 8 answers GetProcessHandleCount and GetGuiResources with 0 (stubs); the host's handles and
        # windows live in the Wine server, whose descriptors and memory grow with them.
        return {'fds': len(os.listdir(f'/proc/{pid}/fd')), 'rss_kb': int(status['VmRSS'].split()[0]), **counts,
                'server_fds': len(os.listdir(f'/proc/{server}/fd')),
                'server_rss_kb': int(server_status['VmRSS'].split()[0])}

    def close(self):
        wine(self.display, 'taskkill', '/IM', 'zelmora.exe', stdout=subprocess.DEVNULL,
             stderr=subprocess.DEVNULL).wait(30)
        return self.host.wait(60)

    def finish(self):
        self.setup.TAR.unlink(missing_ok=True)
        self.setup.POWERSHELL.write_bytes(self.original_powershell)
        for tool in (self.setup.TAR, self.setup.POWERSHELL):
            tool.with_name(tool.name + '.log').unlink(missing_ok=True)
        shutil.rmtree(self.setup.DATA, ignore_errors=True)
        self.serving.__exit__(None, None, None)
        self.xvfb.terminate()
        self.xvfb.wait(10)


def report(phase, label, figures):
    print(f'  {phase:9} {label:>14}: ' + ', '.join(f'{k} {v}' for k, v in figures.items()), flush=True)


def wait_text(platform, text, timeout=120):
    assert wait_for(lambda: text in platform.texts(), timeout=timeout, step=0.2), (text, platform.texts())


def fresh_runtime(platform, installed):
    shutil.rmtree(platform.runtime, ignore_errors=True)
    platform.runtime.mkdir(parents=True)
    if installed:
        platform.stand_in()
        for part in PARTS:
            marker(platform.runtime, part).write_bytes(b'')


def restarts(platform, count):
    points = {1, count // 2, count}
    fresh_runtime(platform, installed=True)
    (platform.runtime / 'script.txt').write_text(restart_script(count, points))
    platform.start()
    for run in sorted(points):
        wait_text(platform, f'Run {run}')
        report('restarts', f'run {run}', platform.sample())
        (platform.runtime / f'go-{run}').write_bytes(b'')
    wait_text(platform, 'Done')
    assert (platform.runtime / 'runs.txt').read_text().strip() == str(count + 1)
    assert platform.close() == 0


def views(platform, count):
    fresh_runtime(platform, installed=True)
    (platform.runtime / 'script.txt').write_text(views_script(count))
    platform.start()
    for hold, (text, label) in enumerate([('Start', '0 views'), ('Middle', f'{count // 2} views'),
                                          ('End', f'{count} views')]):
        started = time.monotonic()
        wait_text(platform, text, timeout=1800)
        report('views', label, dict(platform.sample(), waited_s=round(time.monotonic() - started, 1)))
        (platform.runtime / f'go-{hold}').write_bytes(b'')
    assert platform.close() == 0


def rebuilds(platform, count):
    fresh_runtime(platform, installed=False)
    platform.start()
    wait_text(platform, 'Check again')
    report('rebuilds', '0', platform.sample())
    for done in (count // 2, count):
        platform.click_many('Check again', count // 2)
        assert wait_for(lambda: platform.enabled('Check again'), timeout=60)
        time.sleep(1)  # the clicks' rebuilds are behind us
        report('rebuilds', str(done), platform.sample())
    assert platform.close() == 0


def installs(platform, count):
    fresh_runtime(platform, installed=False)
    served = platform.installs_served()
    platform.start()
    for done in range(1, count + 1):
        assert wait_for(lambda: platform.enabled('Install Python'), timeout=60, step=0.2), platform.texts()
        platform.click('Install Python')
        assert wait_for(lambda: platform.enabled('Install the libraries'), timeout=120, step=0.2), platform.texts()
        if done in (1, count // 2, count):
            report('installs', str(done), platform.sample())
        marker(platform.runtime, 'python').unlink()
        platform.click('Check again')
    assert platform.close() == 0
    assert platform.installs_served() - served == count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('platforms', nargs='*', metavar='linux|wine', help='both when none is named')
    parser.add_argument('--scale', type=float, default=1.0, help='fraction of every count')
    parser.add_argument('--only', action='append', choices=list(COUNTS), help='run this phase (repeatable)')
    for name, count in COUNTS.items():
        parser.add_argument(f'--{name}', type=int, default=count, metavar='N', help=f'default {count}')
    args = parser.parse_args()
    counts = {name: max(4, int(getattr(args, name) * args.scale)) for name in COUNTS}
    if set(args.platforms) - {'linux', 'wine'}:
        parser.error('the platforms are linux and wine')
    for name in args.platforms or ['linux', 'wine']:
        with tempfile.TemporaryDirectory() as folder:
            platform = (Linux if name == 'linux' else Wine)(Path(folder))
            print(f'{platform.name}:', flush=True)
            try:
                for phase in (restarts, views, rebuilds, installs):
                    if args.only and phase.__name__ not in args.only:
                        continue
                    started = time.monotonic()
                    phase(platform, counts[phase.__name__])
                    print(f'  {phase.__name__}: {counts[phase.__name__]} in {time.monotonic() - started:.0f} s',
                          flush=True)
            finally:
                if platform.host and getattr(platform.host, 'process', platform.host).poll() is None:
                    try:
                        platform.close()
                    except Exception:
                        pass
                platform.finish()


if __name__ == '__main__':
    main()
