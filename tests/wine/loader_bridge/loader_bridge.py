#!/usr/bin/python3
"""The Unix half of the loader bridge (see loader_bridge.cpp): runs the real loader in Debian's python3
with the arguments the host gave pythonw.exe, its standard input and output carried over loopback
connections to the Windows half, and reports its exit status back.

The configuration's data folder is a Windows path; Debian's python3 gets the same folder as a Unix
path (through the prefix's drive links: C: is drive_c, Z: is /). Nothing else in the start-up
stream changes. The loader runs in a process group of its own, which ends as soon as the Windows half
does, just as the host's job would end a Windows interpreter and its children."""

import json
import os
import signal
import socket
import subprocess
import sys
import threading

PYTHON = '/usr/bin/python3'
HERE = os.path.dirname(os.path.abspath(__file__))


def wine_prefix():
    """The prefix this script lies in (it is copied into a runtime folder on drive C:)."""
    folder = HERE
    while not os.path.isdir(os.path.join(folder, 'dosdevices')) and folder != '/':
        folder = os.path.dirname(folder)
    return folder


def unix_path(path, prefix):
    """The Unix path of a Windows path of the prefix: a drive letter's link, then the rest."""
    if len(path) < 2 or path[1] != ':':
        return path
    drive = os.path.realpath(os.path.join(prefix, 'dosdevices', path[:2].lower()))
    return os.path.join(drive, *[part for part in path[2:].replace('\\', '/').split('/') if part])


def chunk(stream):
    """One chunk of the start-up stream as the host writes it: length line and payload."""
    line = stream.readline()
    return line, stream.read(int(line))


def read_header(control):
    """The Windows half's arguments: a count line, then each argument ended by a NUL."""
    stream = control.makefile('rb')
    count = int(stream.readline())
    return [b''.join(iter(lambda: stream.read(1), b'\0')).decode() for _ in range(count)]


def main():
    port = int(sys.argv[1])
    prefix = wine_prefix()
    control, input_, output = (socket.create_connection(('127.0.0.1', port)) for _ in range(3))
    args = read_header(control)
    host_input = input_.makefile('rb')
    script = chunk(host_input)
    config = json.loads(chunk(host_input)[1])
    root = config['root'] = unix_path(config['root'], prefix)
    settings = json.dumps(config).encode()
    with open(os.path.join(HERE, 'loader-stderr.log'), 'ab') as log:
        loader = subprocess.Popen([PYTHON, *args], stdin=subprocess.PIPE, stdout=output.fileno(), stderr=log,
                                  cwd=root, start_new_session=True)
    output.close()

    def end_group():
        try:
            os.killpg(loader.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def watch_windows_half():
        try:
            while control.recv(4096):
                pass
        except OSError:
            pass
        end_group()
    watcher = threading.Thread(target=watch_windows_half, daemon=True)
    watcher.start()

    def copy_input():
        try:
            loader.stdin.write(b''.join(script) + b'%d\n' % len(settings) + settings)
            loader.stdin.flush()
            while block := host_input.read1(65536):
                loader.stdin.write(block)
                loader.stdin.flush()
        except OSError:
            pass  # the loader ended
        finally:
            try:
                loader.stdin.close()
            except OSError:
                pass
    threading.Thread(target=copy_input, daemon=True).start()

    status = loader.wait()
    control.sendall(b'%d\n' % (status if status >= 0 else 128 - status))
    watcher.join(30)  # the Windows half ends once it has the status, and the group with it
    end_group()


if __name__ == '__main__':
    main()
