"""A private network namespace in which the reference service listens on the edition's own addresses
and port (127.0.0.1 and 127.0.0.2, 443) and the Linux host runs. The namespace has its own loopback,
so nothing here meets another test's ports, and nothing inside it can reach any other network. The
reference service's package (the repository's root) must be importable."""

import os
import subprocess
import sys

from host_driver import REPO, wait_for
from service.control import Control

EDITION = REPO / 'build' / 'edition'

# Brings the namespace's loopback up, then holds the namespace until its input closes.
HOLDER = """
import fcntl, socket, struct, sys
flags = 0x1 | 0x8 | 0x40  # up, loopback, running
fcntl.ioctl(socket.socket(), 0x8914, struct.pack('16sH14x', b'lo', flags))  # SIOCSIFFLAGS
print('ready', flush=True)
sys.stdin.read()
"""


class Namespace:
    def __init__(self):
        private_user = os.getuid() != 0  # an unprivileged user needs a user namespace of its own
        self.holder = subprocess.Popen(['unshare', '-rn' if private_user else '-n', sys.executable, '-c', HOLDER],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.holder.stdout.readline().strip() == 'ready', 'no network namespace (unshare)'
        self.prefix = ['nsenter', '-t', str(self.holder.pid), '-n']
        if private_user:
            self.prefix[3:3] = ['-U', '--preserve-credentials']

    def close(self):
        self.holder.stdin.close()
        self.holder.wait(10)


class Service:
    """Both dev instances inside the namespace, with a store of their own."""

    def __init__(self, namespace, folder, edition=EDITION):
        self.folder = folder
        control = folder / 'control'
        self.process = subprocess.Popen(
            [*namespace.prefix, sys.executable, '-m', 'service', 'dev', '--edition', str(edition),
             '--store', str(folder / 'store'), '--control-dir', str(control)],
            cwd=REPO, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.primary = Control(str(control / 'primary.sock'))
        self.backup = Control(str(control / 'backup.sock'))
        assert wait_for(lambda: (control / 'backup.sock').exists() or self.process.poll() is not None), 'no service'
        assert self.process.poll() is None, 'the service did not start'

    def reset(self):
        for control in (self.primary, self.backup):
            control.reset()

    def close(self):
        self.process.terminate()
        self.process.wait(20)
