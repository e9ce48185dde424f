"""Whether a store serves what an edition's clients accept: its current core passes the loader's
check under the edition's release key, and its runtime parts have the edition's digests."""

import base64
import hashlib
import json
import os

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from . import keys, store
from .errors import ToolError


def signed_with(core, public_b64):
    """Whether a stored core's manifest carries a signature of the release key (44 characters of base64)."""
    try:
        Ed25519PublicKey.from_public_bytes(base64.b64decode(public_b64)).verify(core.signature, core.manifest)
        return True
    except InvalidSignature:
        return False


def core_faults(store_dir, platform, public_b64):
    """Why the current core of a platform would fail the loader's check under a release key; empty
    when it passes."""
    core = store.read_core(store_dir, platform)
    if core is None:
        return [f'no core is published for {platform}']
    if not signed_with(core, public_b64):
        return [f'the current core for {platform} is not signed with the release key {keys.key_id(public_b64)}']
    try:
        manifest = json.loads(core.manifest)
        if not isinstance(manifest, dict):
            raise ValueError
    except ValueError:
        return [f'the current core for {platform} has a manifest that is no JSON object']
    faults = []
    if manifest.get('platform') != platform:
        faults.append(f'the current core for {platform} has a manifest for {manifest.get("platform")!r}')
    if manifest.get('size') != len(core.archive) or manifest.get('sha256') != hashlib.sha256(core.archive).hexdigest():
        faults.append(f'the current core for {platform} is not the archive its manifest describes')
    return faults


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
