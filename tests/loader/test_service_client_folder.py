"""Home-server URLs, the home URL kept across runs, the files the loader
writes into the data folder, and the release key id."""

import hashlib
import json
import os

import pytest

from netfix import RELEASE_KEY

SERVERS = """{
  "servers": [
    {
      "url": "https://127.0.0.1",
      "cert": "server-cert.pem"
    }
  ]
}"""

DEVICES = """{
  "devices": [
    {
      "mumu": 0,
      "name": "Device 1",
      "console": 8851
    }
  ]
}"""


@pytest.mark.parametrize("value, url", [
    ("https://h1.zelmora.test", "https://h1.zelmora.test"),
    (" https://eu-2.zelmora.test// ", "https://eu-2.zelmora.test"),
    (["https://h1.zelmora.test", "https://h2.zelmora.test"], "https://h1.zelmora.test"),
    (("https://h1.zelmora.test",), "https://h1.zelmora.test"),
    ("https://H1.zelmora.test", ""),
    ("HTTPS://h1.zelmora.test", ""),
    ("https://h1.zelmora.test:8443", ""),
    ("https://h1.zelmora.test/api", ""),
    ("https://a.h1.zelmora.test", ""),
    ("https://user@h1.zelmora.test", ""),
    ("https://zelmora.test", ""),
    ("http://h1.zelmora.test", ""),
    ("https://h1.zelmora.test.evil.example", ""),
    ("https://h1_x.zelmora.test", ""),
    ("https://h1.zelmora.test\n", "https://h1.zelmora.test"),
    ("https://h1.zelmora.test?x", ""),
    ("https://évil.zelmora.test", ""),
    ([], ""),
    (None, ""),
    (150, ""),
])
def test_home_url(zl, value, url):
    assert zl._home_url(value) == url


def test_set_home_switches_the_server_and_remembers_it(zl, tmp_path, proxy):
    zl.CONFIG["server"] = "https://127.0.0.1"
    zl.ROUTE["via"] = proxy.via
    assert not zl.set_home("https://evil.example")
    assert zl.CONFIG["server"] == "https://127.0.0.1" and zl.ROUTE["via"] == proxy.via
    assert list(tmp_path.iterdir()) == []

    assert zl.set_home(["https://h1.zelmora.test/"])
    assert zl.HOME["url"] == zl.CONFIG["server"] == "https://h1.zelmora.test"
    assert zl.ROUTE["via"] is None
    assert (tmp_path / "home.txt").read_text() == "https://h1.zelmora.test"
    assert json.loads((tmp_path / "servers.json").read_text()) == {
        "servers": [{"url": "https://h1.zelmora.test", "cert": "server-cert.pem"}], "only": True}

    zl.ROUTE["via"] = proxy.via  # the same home again changes nothing
    assert zl.set_home("https://h1.zelmora.test")
    assert zl.ROUTE["via"] == proxy.via


def test_set_home_stands_when_the_folder_cannot_be_written(zl, tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("")
    zl.ROOT = str(blocker / "data")
    assert zl.set_home("https://h1.zelmora.test")
    assert zl.CONFIG["server"] == "https://h1.zelmora.test"


@pytest.mark.parametrize("stored, server", [
    (None, "https://127.0.0.1"),
    ("https://h7.zelmora.test", "https://h7.zelmora.test"),
    ("https://evil.example", "https://127.0.0.1"),
    ("https://h7.zelmora.test:444", "https://127.0.0.1"),
    (b"\xff\xfe", "https://127.0.0.1"),
])
def test_load_home(zl, tmp_path, stored, server):
    zl.CONFIG["server"] = "https://127.0.0.1"
    if stored is not None:
        (tmp_path / "home.txt").write_bytes(stored if isinstance(stored, bytes) else stored.encode())
    zl.load_home()
    assert zl.CONFIG["server"] == server
    assert zl.HOME["url"] == ("" if server == "https://127.0.0.1" else server)


def test_prepare_folder_writes_the_three_files(zl, tmp_path):
    zl.ROOT = str(tmp_path / "new" / "data")
    zl.CONFIG.update(server="https://127.0.0.1", cert="-----BEGIN CERTIFICATE-----\nAA==\n")
    zl.prepare_folder()
    folder = tmp_path / "new" / "data"
    newline = os.linesep.encode()
    assert (folder / "servers.json").read_bytes() == SERVERS.encode().replace(b"\n", newline)
    assert (folder / "devices.json").read_bytes() == DEVICES.encode().replace(b"\n", newline)
    assert (folder / "server-cert.pem").read_text() == zl.CONFIG["cert"]

    (folder / "devices.json").write_text("mine")
    zl.CONFIG.update(server="https://ü.zelmora.test", cert="")
    zl.prepare_folder()
    assert (folder / "devices.json").read_text() == "mine"
    assert '"url": "https://\\u00fc.zelmora.test"' in (folder / "servers.json").read_text()
    assert (folder / "server-cert.pem").read_text() == "-----BEGIN CERTIFICATE-----\nAA==\n"


def test_prepare_folder_raises_when_the_folder_cannot_be_made(zl, tmp_path):
    (tmp_path / "file").write_text("")
    zl.ROOT = str(tmp_path / "file" / "data")
    with pytest.raises(OSError):
        zl.prepare_folder()


@pytest.mark.parametrize("key, key_id", [
    (RELEASE_KEY, hashlib.sha256(bytes(32)).hexdigest()[:16]),
    ("", ""),
    (None, ""),
    ("not base64!", ""),
    ("QUJD", hashlib.sha256(b"ABC").hexdigest()[:16]),
])
def test_release_key_id(zl, key, key_id):
    zl.CONFIG["release_key"] = key
    assert zl.release_key_id() == key_id
