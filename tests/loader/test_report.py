"""Error reports: the user's folders never leave the computer, the body the
service receives, and a report never disturbs its caller."""

import json
import time

import pytest

from netfix import *  # noqa: F401,F403


@pytest.mark.parametrize("home, text, private", [
    # the home folder in its three spellings
    ("E:\\Profiles\\bob", "at E:\\Profiles\\bob\\x and E:/Profiles/bob/y and E:\\\\Profiles\\\\bob\\\\z",
     "at ~\\x and ~/y and ~\\\\z"),
    ("/", "/etc/x", "/etc/x"),
    ("~", "~x", "~x"),
    # profile paths of anybody
    ("/nonexistent", "C:\\Users\\someone\\AppData\\x", "~\\AppData\\x"),
    ("/nonexistent", "C:\\\\Users\\\\someone\\\\AppData\\\\x", "~\\\\AppData\\\\x"),
    ("/nonexistent", "c:/users/Some One/x", "~/x"),
    ("/nonexistent", "D:\\Documents and Settings\\some one\\x", "~\\x"),
    ("/nonexistent", "D:\\DOCUMENTS AND SETTINGS\\SOME ONE\\X", "~\\X"),
    ("/nonexistent", "\\Users/bob\\x", "~\\x"),
    ("/nonexistent", 'File "C:\\Users\\bob\\a.py", line 3', 'File "~\\a.py", line 3'),
    ("/nonexistent", "/home/alice/x and '/home/b c'", "~/x and '~ c'"),
    ("/nonexistent", "/HOME/alice", "~"),
    ("/nonexistent", "/var/root/Library", "~/Library"),
    ("/nonexistent", "C:\\Program Files\\x", "C:\\Program Files\\x"),
])
def test_private_paths(zl, monkeypatch, home, text, private):
    monkeypatch.setenv("HOME", home)
    assert zl.private_paths(text) == private


@pytest.mark.parametrize("value", ["", None, 5, b"/home/x"])
def test_private_paths_passes_other_values_unchanged(zl, value):
    assert zl.private_paths(value) is value


def test_report_reaches_the_service(zl, service_pair, service_setup, monkeypatch):
    primary, backup = service_pair
    monkeypatch.setenv("HOME", "/home/tester")
    primary.control.fault("away", path="/report")
    zl.CONFIG["version"] = "2026.12.1"
    marker = "%.6f" % time.time()
    text = "x" * 9000 + "/home/tester/é " + marker + " " + "y" * 1000
    assert zl.report("handshake at C:\\Users\\bob\\x", text) is None
    sent = [r for r in primary.control.reports() if marker in r.get("error", "")]
    assert len(sent) == 1 and len(backup.control.requests("/report")) == 1
    assert sent[0] == {"where": "handshake at ~\\x", "version": "2026.12.1",
                       "error": (text.replace("/home/tester", "~"))[-6000:]}
    asked = backup.control.requests("/report")[0]["headers"]
    assert asked["content-type"] == "application/json"
    assert asked["x-release-key"] == service_setup.key_id


def test_report_body_is_ascii_json_with_an_empty_version(zl, serve):
    server = serve("127.0.0.1", "pinned")
    zl.CONFIG["server"] = server.url
    zl.report("where", "naïve")
    request, = server.requests
    assert request["method"] == "POST" and request["path"] == "/report"
    assert request["body"] == b'{"where": "where", "error": "na\\u00efve", "version": ""}'
    assert json.loads(request["body"])["version"] == ""


@pytest.mark.parametrize("answer", [None, (503, b'{"code": "118"}'), (403, b'{"code": "150"}')])
def test_report_never_raises(zl, serve, dead_url, answer):
    if answer:
        server = serve("127.0.0.1", "pinned")
        server.default = answer
        zl.CONFIG["server"] = server.url
    else:
        zl.CONFIG["server"] = dead_url()
    assert zl.report("where", "text") is None


def test_report_sends_nothing_for_a_text_that_is_not_text(zl, serve, monkeypatch):
    server = serve("127.0.0.1", "pinned")
    zl.CONFIG["server"] = server.url
    zl.report("where", None)
    assert server.requests == []
    monkeypatch.setattr(zl, "call", lambda *a, **k: 1 / 0)
    assert zl.report("where", "text") is None
