"""The store folder: what the server serves, written by the release tools.

Layout (every name below the store is fixed or validated, never taken from a
request as it stands):

    runtime/<platform>/<part>.zip           runtime parts, part "python" or "libs"
    core/<platform>/current                 name of the published version folder
    core/<platform>/<version folder>/archive        the core archive (tar, maybe gzip)
    core/<platform>/<version folder>/manifest.json  the exact manifest bytes that were signed
    core/<platform>/<version folder>/signature      the 64-byte Ed25519 signature
    reports.jsonl                           accepted error reports, one JSON line each

A new core is written into a fresh version folder and then made current by
replacing the one-line "current" file, so a running server never serves an
archive with another version's manifest.
"""

import collections
import hashlib
import json
import os
import re
import shutil
import tempfile
import time
import zipfile

from .errors import ToolError

PARTS = ('python', 'libs')
_PLATFORM = re.compile(r'[a-z0-9]{1,16}\Z')

Core = collections.namedtuple('Core', 'archive manifest signature')


def valid_platform(word):
    return isinstance(word, str) and bool(_PLATFORM.match(word))


def _check_platform(word):
    if not valid_platform(word):
        raise ToolError(f'platform {word!r}: use 1 to 16 lower-case letters or digits')


def runtime_file(store, platform, part):
    """The stored zip of a runtime part, or None when the request names none."""
    if part not in PARTS or not valid_platform(platform):
        return None
    path = os.path.join(store, 'runtime', platform, part + '.zip')
    return path if os.path.isfile(path) else None


def publish_runtime(store, part, source, platform='win'):
    """Stores a runtime part's zip and returns its SHA-256 as 64 lowercase hex digits."""
    if part not in PARTS:
        raise ToolError(f'part {part!r}: use one of {", ".join(PARTS)}')
    _check_platform(platform)
    if not zipfile.is_zipfile(source):
        raise ToolError(f'{source}: not a zip archive')
    folder = os.path.join(store, 'runtime', platform)
    os.makedirs(folder, exist_ok=True)
    digest = hashlib.sha256()
    fd, tmp = tempfile.mkstemp(prefix='.' + part + '-', dir=folder)
    try:
        with os.fdopen(fd, 'wb') as out, open(source, 'rb') as src:
            for piece in iter(lambda: src.read(1 << 20), b''):
                digest.update(piece)
                out.write(piece)
            out.flush()
            os.fsync(out.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, os.path.join(folder, part + '.zip'))
    except BaseException:
        _unlink(tmp)
        raise
    return digest.hexdigest()


def manifest_fields(archive, platform, version):
    return {
        'platform': platform,
        'version': version,
        'size': len(archive),
        'sha256': hashlib.sha256(archive).hexdigest(),
        'published': time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime()),
    }


def sign(private_key, fields):
    """The manifest bytes for `fields` and their Ed25519 signature."""
    manifest = json.dumps(fields, separators=(',', ':')).encode('utf-8')
    return manifest, private_key.sign(manifest)


def default_version():
    return time.strftime('%Y.%m.%d.%H%M', time.gmtime())


def publish_core(store, archive, private_key, platform='win', version=None):
    """Signs and stores a core archive for one platform; returns the manifest fields."""
    _check_platform(platform)
    fields = manifest_fields(archive, platform, version or default_version())
    manifest, signature = sign(private_key, fields)
    base = os.path.join(store, 'core', platform)
    os.makedirs(base, exist_ok=True)
    name = hashlib.sha256(manifest).hexdigest()[:16]
    tmp = tempfile.mkdtemp(prefix='.new-', dir=base)
    try:
        for file, data in (('archive', archive), ('manifest.json', manifest),
                           ('signature', signature)):
            _write(os.path.join(tmp, file), data)
        os.chmod(tmp, 0o755)
        final = os.path.join(base, name)
        if os.path.isdir(final):
            shutil.rmtree(final)
        os.rename(tmp, final)
    except BaseException:
        shutil.rmtree(tmp, ignore_errors=True)
        raise
    fd, pointer = tempfile.mkstemp(prefix='.current-', dir=base)
    with os.fdopen(fd, 'w') as f:
        f.write(name + '\n')
    os.chmod(pointer, 0o644)
    os.replace(pointer, os.path.join(base, 'current'))
    return fields


def read_core(store, platform):
    """The current core of a platform, or None when none is published."""
    if not valid_platform(platform):
        return None
    base = os.path.join(store, 'core', platform)
    try:
        with open(os.path.join(base, 'current')) as f:
            name = f.read().strip()
        if not re.fullmatch(r'[0-9a-f]{16}', name):
            return None
        folder = os.path.join(base, name)
        return Core(*(_read(os.path.join(folder, file))
                      for file in ('archive', 'manifest.json', 'signature')))
    except FileNotFoundError:
        return None


def _write(path, data):
    with open(path, 'wb') as f:
        f.write(data)
        f.flush()
        os.fsync(f.fileno())


def _read(path):
    with open(path, 'rb') as f:
        return f.read()


def _unlink(path):
    try:
        os.unlink(path)
    except OSError:
        pass
