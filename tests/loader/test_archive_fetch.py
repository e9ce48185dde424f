"""fetch_core: a core archive is accepted only with a valid signed manifest that matches it."""

import base64
import email.message
import hashlib
import json

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

import zelmora_loader as z
from service.testing import make_tar

RELEASE = Ed25519PrivateKey.generate()
OTHER = Ed25519PrivateKey.generate()
ARCHIVE = make_tar({"zelmora_hub/__init__.py": b"def main(window, loader):\n    return 0\n"})


def _b64(data):
    return base64.b64encode(data).decode()


def _public(key):
    return _b64(key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw))


def _reply(body=ARCHIVE, key=RELEASE, drop=(), manifest_bytes=None, signature=None, **fields):
    manifest = {"platform": "win", "size": len(ARCHIVE), "sha256": hashlib.sha256(ARCHIVE).hexdigest(),
                "version": "ignored"}
    manifest.update(fields)
    if manifest_bytes is None:
        manifest_bytes = json.dumps(manifest).encode()
    headers = email.message.Message()  # looks names up without regard to case, like the client's
    headers["x-manifest"] = _b64(manifest_bytes)
    headers["X-SIGNATURE"] = signature if signature is not None else _b64(key.sign(manifest_bytes))
    for name in drop:
        del headers[name]
    return body, headers


@pytest.fixture
def serve(monkeypatch):
    monkeypatch.setattr(z, "CONFIG", {"platform": "win", "release_key": _public(RELEASE)})
    asked = []

    def answer(reply):
        def call(path, body=None, headers=None, timeout=30, server=None):
            asked.append((path, body, timeout, server))
            if isinstance(reply, Exception):
                raise reply
            return reply
        monkeypatch.setattr(z, "call", call)
        return asked
    return answer


def test_a_verified_core_is_returned(serve):
    asked = serve(_reply())
    assert z.fetch_core() == ARCHIVE
    assert asked == [("/core", None, 300, None)]


@pytest.mark.parametrize("reply", [
    _reply(drop=["X-Manifest"]),
    _reply(drop=["X-Signature"]),
    _reply(key=OTHER),
    _reply(signature="not base64!"),
    _reply(size=len(ARCHIVE) + 1),
    _reply(sha256=hashlib.sha256(b"other").hexdigest()),
    _reply(sha256=hashlib.sha256(ARCHIVE).hexdigest().upper()),
    _reply(platform="mac"),
    _reply(body=ARCHIVE[:-1] + b"x"),
    _reply(manifest_bytes=b"[1, 2]"),
    _reply(manifest_bytes=b"{not json"),
], ids=["no-manifest", "no-signature", "other-key", "bad-base64", "size", "sha256", "sha256-case",
        "platform", "tampered-body", "not-an-object", "not-json"])
def test_every_failed_check_is_code_130(serve, reply):
    serve(reply)
    with pytest.raises(z.Refused) as refused:
        z.fetch_core()
    assert refused.value.code == "130"


@pytest.mark.parametrize("key", ["", "AAAA", _b64(b"\x00" * 31), "%%%"])
def test_an_unusable_release_key_is_code_130(serve, monkeypatch, key):
    serve(_reply())
    monkeypatch.setitem(z.CONFIG, "release_key", key)
    with pytest.raises(z.Refused) as refused:
        z.fetch_core()
    assert refused.value.code == "130"


def test_refusals_of_the_service_pass_unchanged(serve):
    serve(z.Refused("118"))
    with pytest.raises(z.Refused) as refused:
        z.fetch_core()
    assert refused.value.code == "118"
