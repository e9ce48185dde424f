"""Whether a store serves what an edition's clients accept: its current core passes the loader's
check under the edition's release key, and its runtime parts have the edition's digests."""

import functools
import hashlib
import importlib.util
import os

from . import corecheck, keys, store
from .errors import ToolError


@functools.cache
def _loader():
    """The loader module, read from the tree as the client gets it: its own check of a core."""
    spec = importlib.util.spec_from_file_location('zelmora_loader_for_store_check', corecheck.LOADER)
    loader = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(loader)
    return loader


def _fault(core, platform, public_b64):
    return _loader()._core_fault(core.archive, core.manifest, core.signature, public_b64, platform)


def signed_with(core, public_b64):
    """Whether a stored core's manifest carries a signature of the release key (44 characters of base64)."""
    return _fault(core, None, public_b64) != 'signature'


def core_faults(store_dir, platform, public_b64):
    """Why the current core of a platform would fail the loader's check under a release key; empty
    when it passes."""
    core = store.read_core(store_dir, platform)
    if core is None:
        return [f'no core is published for {platform}']
    fault = _fault(core, platform, public_b64)
    if fault is None:
        return []
    return [f'the current core for {platform} ' + {
        'signature': f'is not signed with the release key {keys.key_id(public_b64)}',
        'manifest': 'has a manifest that is no JSON object',
        'platform': 'has a manifest for another platform',
        'archive': 'is not the archive its manifest describes',
    }[fault]]


def runtime_faults(store_dir, platform, parts):
    """Why the stored runtime parts are not the edition's: parts is the edition's part table."""
    faults = []
    for part in parts:
        path = store.runtime_file(store_dir, platform, part['name'])
        if path is None:
            faults.append(f'the runtime part {part["name"]} is not published for {platform}')
            continue
        with open(path, 'rb') as f:
            digest = hashlib.file_digest(f, 'sha256').hexdigest()
        if digest != part['sha256']:
            faults.append(f'the runtime part {part["name"]} has SHA-256 {digest}; the edition expects {part["sha256"]}')
    return faults


def faults(store_dir, edition, platform='win'):
    """Every way the store fails the edition (a dict as zelmora_edition.load returns); empty when none."""
    if not os.path.isdir(store_dir):
        raise ToolError(f'{store_dir}: no such store folder')
    return (core_faults(store_dir, platform, edition['release_key'])
            + runtime_faults(store_dir, platform, edition['runtime_parts']))
