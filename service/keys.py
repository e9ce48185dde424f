"""Release key pairs (Ed25519): creating, storing and loading them."""

import base64
import hashlib
import os

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

from .errors import ToolError, read_bytes


def public_text(private_key):
    """The public key as the 44-character standard base64 text an edition carries."""
    raw = private_key.public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return base64.b64encode(raw).decode('ascii')


def key_id(public_b64):
    """What a client sends as "X-Release-Key": 16 hex digits of the public key's SHA-256."""
    return hashlib.sha256(base64.b64decode(public_b64)).hexdigest()[:16]


def write_private_key(path, private_key):
    """Writes the key as PKCS#8 PEM into a new file that only its owner can read.

    An existing file is never overwritten: losing a release key cannot be undone.
    """
    pem = private_key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption())
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    except FileExistsError:
        raise ToolError(f'{path}: file exists; refusing to overwrite a key') from None
    except OSError as e:
        raise ToolError(f'{path}: {e.strerror}') from None
    with os.fdopen(fd, 'wb') as f:
        os.fchmod(f.fileno(), 0o600)  # the umask may have narrowed it further, never widened
        f.write(pem)
        f.flush()
        os.fsync(f.fileno())


def generate(path):
    """Creates a key pair, stores the private key at `path`, returns the public text."""
    key = Ed25519PrivateKey.generate()
    write_private_key(path, key)
    return public_text(key)


def load_private_key(path):
    data = read_bytes(path)
    try:
        key = serialization.load_pem_private_key(data, password=None)
    except (ValueError, TypeError) as e:
        raise ToolError(f'{path}: not an unencrypted PEM private key ({e})') from None
    if not isinstance(key, Ed25519PrivateKey):
        raise ToolError(f'{path}: not an Ed25519 key')
    return key
