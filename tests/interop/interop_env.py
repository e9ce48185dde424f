"""The client against third-party software from Debian: forward proxies (tinyproxy, squid), a web
server (nginx, openssl s_server) and archive makers (GNU tar, bsdtar, Info-ZIP zip, 7z).

Every server runs inside a private network namespace of the test module's own, on the edition's
loopback addresses, lives at most LIFETIME seconds whatever happens to the test, and is stopped by
the test that started it. The host's half runs through its download pipeline (the program the
benchmarks use, so a result code comes without the install worker's pauses between retries) and,
where the whole set-up is the point, through the real window; the loader's half is the real loader
module in Debian's python3 (loader_client.py)."""

import json
import os
import re
import signal
import subprocess
import sys
from pathlib import Path

from host_driver import LINUX, REPO, Host, host_env, wait_for  # noqa: F401  (Host: the real window)
from netns import EDITION, Namespace, Service  # noqa: F401  (Service: the reference service)

PIPELINE = LINUX / 'bench' / 'download_pipeline'
LOADER = LINUX / 'generated' / 'zelmora_loader.py'
LOADER_CLIENT = Path(__file__).with_name('loader_client.py')
CERT = EDITION / 'server-cert.pem'
KEY = EDITION / 'server-key.pem'
PYTHON_PART = EDITION / 'runtime' / 'python.zip'
LIFETIME = 300


def edition_value(name):
    return re.search(rf'^{name} = "([^"]*)"', (EDITION / 'edition.toml').read_text(), re.M).group(1)


def part_digest(part='python'):
    text = (EDITION / 'edition.toml').read_text()
    return re.search(rf'name = "{part}"\n[^\[]*?sha256 = "(\w+)"', text).group(1)


class Space:
    """A private network namespace with its loopback up, and what runs inside it."""

    def __init__(self):
        for program in (PIPELINE, LOADER):
            assert program.exists(), f'{program} is missing: run the test command (tools/test)'
        self.namespace = Namespace()
        self.prefix = self.namespace.prefix
        self.servers = []

    def listening(self, host, port):
        """Whether a TCP socket listens on host:port (or on every address) in the namespace."""
        packed = ''.join(f'{int(part):02X}' for part in reversed(host.split('.')))
        wanted = {f'{packed}:{port:04X}', f'00000000:{port:04X}'}
        lines = Path(f'/proc/{self.namespace.holder.pid}/net/tcp').read_text().splitlines()[1:]
        return any(line.split()[1] in wanted and line.split()[3] == '0A' for line in lines)

    def start(self, command, ready, log, cwd=None):
        """Starts a server; ready: the (host, port) pairs it listens on once it is up."""
        server = Server(self, command, ready, log, cwd)
        self.servers.append(server)
        return server

    def run(self, command, env=None, timeout=120, **kwargs):
        return subprocess.run([*self.prefix, *command], env=env, timeout=timeout, capture_output=True, text=True,
                              **kwargs)

    def block_direct(self, blocked=True):
        """Refuses root's own connections to port 443, as a network that lets only its proxy out does;
        the proxies run as users of their own and still get through."""
        rule = ['OUTPUT', '-p', 'tcp', '--dport', '443', '-m', 'owner', '--uid-owner', '0',
                '-j', 'REJECT', '--reject-with', 'tcp-reset']
        done = self.run(['iptables', '-A' if blocked else '-D', *rule])
        assert done.returncode == 0, done.stderr

    def download(self, data_home, part='python', digest=None, **env):
        """The host's download of a runtime part from the edition's servers: its result code."""
        file = Path(data_home) / f'download-{part}.zip'
        done = self.run([str(PIPELINE), part, digest or part_digest(part), str(file)],
                        env=host_env(data_home, **env))
        return int(done.stdout.split()[0])

    def close(self):
        for server in reversed(self.servers):
            try:
                server.close()
            except subprocess.TimeoutExpired:
                server.process.kill()
                server.process.wait(10)
        self.namespace.close()


class Server:
    def __init__(self, space, command, ready, log, cwd):
        self.log = Path(log)
        with open(self.log, 'ab') as out:
            self.process = subprocess.Popen([*space.prefix, 'timeout', '-k', '5', str(LIFETIME), *command],
                                            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                            cwd=cwd, start_new_session=True)
        up = wait_for(lambda: all(space.listening(*where) for where in ready) or self.process.poll() is not None,
                      20, 0.02)
        assert up and self.process.poll() is None, f'{command[0]} did not start: {self.log.read_text()[-2000:]}'

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(10)


class LoaderClient:
    """The real loader's service client in a process of its own inside the namespace."""

    def __init__(self, space, folder, **env):
        config = {'server': 'https://127.0.0.1', 'cert': CERT.read_text(), 'platform': 'win',
                  'release_key': edition_value('release_key')}
        environment = {name: value for name, value in os.environ.items() if not name.lower().endswith('_proxy')}
        environment.update(env)
        self.process = subprocess.Popen(
            [*space.prefix, 'timeout', '-k', '5', str(LIFETIME), sys.executable, str(LOADER_CLIENT), str(LOADER),
             json.dumps(config)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, cwd=folder, env=environment)

    def ask(self, line):
        self.process.stdin.write(line + '\n')
        self.process.stdin.flush()
        return json.loads(self.process.stdout.readline())

    def call(self, path='/ping'):
        """{'ok': True} or {'code': ...}, with the route that last carried a request."""
        return self.ask('call ' + path)

    def why(self):
        return self.ask('why')['kind']

    def close(self):
        self.process.stdin.close()
        self.process.wait(20)
        self.process.stdout.close()
