"""Error reports: the user's folders never leave the computer, the body the
service receives, and a report never disturbs its caller."""

import json
import time

import pytest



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
    # a Windows home outside \Users\ in every spelling: letter case, URL-encoded, JSON's
    # escaped slash, escaped twice
    (r"D:\Profiles\Bob Smith", r"at d:\profiles\BOB SMITH\x", r"at ~\x"),
    (r"D:\Profiles\Bob Smith", "D%3A%5CProfiles%5CBob%20Smith%5Cx d%3a%5cprofiles%5cbob+smith",
     "~%5Cx ~"),
    (r"D:\Profiles\Bob Smith", r'"D:\/Profiles\/Bob Smith\/x"', r'"~\/x"'),
    (r"D:\Profiles\Bob Smith", r"D:\\\\Profiles\\\\Bob Smith\\\\x", r"~\\\\x"),
    (r"D:\Profiles\Bob Smith", "D:/PROFILES/bob smith/x", "~/x"),
    # a POSIX home keeps its letter case
    ("/srv/Bob", r"%2Fsrv%2FBob%2Fx \/srv\/Bob\/x /srv/bob", r"~%2Fx ~\/x /srv/bob"),
    # profile paths of anybody, in the same spellings
    ("/nonexistent", "at C%3A%5CUsers%5Cbob%5Cx and c%3a%5cusers%5cBob", "at ~%5Cx and ~"),
    ("/nonexistent", "C%3A%5CDocuments%20and%20Settings%5Cbob%5Cx", "~%5Cx"),
    ("/nonexistent", "u=%2Fhome%2Fbob%2Fx&v=%2fvar%2froot", "u=~%2Fx&v=~"),
    ("/nonexistent", r'{"p": "\/home\/bob\/x", "q": "C:\/Users\/bob\/x", "r": "\/var\/root"}',
     r'{"p": "~\/x", "q": "~\/x", "r": "~"}'),
    ("/nonexistent", r"C:\\\\Users\\\\bob\\\\x", r"~\\\\x"),
    # rarer spellings of a home outside \Users\: \u005c as separator, an escaped ASCII letter, an
    # administrative share, an old file URL, URL-encoded twice, eight backslashes per separator
    (r"D:\Profiles\bob", r"D:\u005cProfiles\u005Cbob\u005cx", r"~\u005cx"),
    (r"D:\Profiles\bob", r"D:\\Profiles\\\u0062ob\\x", r"~\\x"),
    (r"D:\Profiles\bob", r"\\localhost\D$\Profiles\bob\x", r"\\localhost\~\x"),
    (r"D:\Profiles\bob", "file:///D|/Profiles/bob/x file:///d%7C/Profiles/bob", "file:///~/x file:///~"),
    (r"D:\Profiles\bob", "D%253A%255CProfiles%255Cbob%255Cx", "~%255Cx"),
    (r"D:\Profiles\bob", ("\\" * 8).join(["D:", "Profiles", "bob", "x"]), "~" + "\\" * 8 + "x"),
    # a name outside ASCII: Latin-1 URL-encoded, decomposed (NFD), escaped by JSON or Python
    ("D:\\Profiles\\J\u00fcrgen", "D%3A%5CProfiles%5CJ%FCrgen%5Cx", "~%5Cx"),
    ("D:\\Profiles\\J\u00fcrgen", "D:\\Profiles\\Ju\u0308rgen\\x", "~\\x"),
    ("D:\\Profiles\\J\u00fcrgen", r'"D:\\Profiles\\J\u00FCrgen\\x"', r'"~\\x"'),
    ("D:\\Profiles\\J\u00fcrgen", r"b'D:\\Profiles\\J\xc3\xbcrgen\\x'", r"b'~\\x'"),
    # profile paths of anybody with such a name: it goes whole, never cut after its first letter
    ("/nonexistent",
     r'{"config": "C:\\Users\\\u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432\\AppData"}',
     r'{"config": "~\\AppData"}'),
    ("/nonexistent", r"C:\Users\J\u00fcrgen M\u00fcller\x", r"~\x"),
    ("/nonexistent", r"'C:\\Users\\J\xfcrgen\\x'", r"'~\\x'"),
    ("/nonexistent", r"b'C:\\Users\\\xd0\x98\xd0\xb2\xf0\x9f\x98\x80\\x'", r"b'~\\x'"),
    ("/nonexistent", r'"C:\\Users\\\ud83d\ude00x\\y" and C:\Users\\U0001F600\y', r'"~\\y" and ~\y'),
    ("/nonexistent", "\\\\localhost\\C$\\Users\\\u0418\\x", "\\\\localhost\\~\\x"),
    # any other backslash ends the name: an escape below U+00A0, bytes that are not UTF-8
    ("/nonexistent", r"C:\Users\bob\x86\lib", r"~\x86\lib"),
    ("/nonexistent", r"C:\\Users\\bob\\x86\\lib", r"~\\x86\\lib"),
    ("/nonexistent", r"C:\Users\bob\u0085x", r"~\u0085x"),
    ("/nonexistent", r"C:\Users\bob\x98\x80", r"~\x98\x80"),
    # a folder named users inside a longer POSIX path errs on the safe side
    ("/nonexistent", "/srv/users/bob/x", "/srv~/x"),
])
def test_private_paths(zl, monkeypatch, home, text, private):
    monkeypatch.setenv("HOME", home)
    assert zl.private_paths(text) == private


@pytest.mark.parametrize("home, near", [
    (r"D:\Profiles\a.b(c)+d", r"D:\Profiles\aXb(c)+d"),
    (r"D:\Profiles\a.b(c)+d", r"D:\Profiles\aXbccd"),
    (r"D:\Profiles\x[ab]y", r"D:\Profiles\xay"),
    (r"D:\Profiles\a[b", r"D:\Profiles\ab"),
    (r"D:\Profiles\a$b", r"D:\Profiles\a"),
])
def test_a_home_with_pattern_characters_matches_only_itself(zl, monkeypatch, home, near):
    monkeypatch.setenv("HOME", home)
    assert zl.private_paths(home + "\\x " + near + "\\x") == "~\\x " + near + "\\x"


def test_private_paths_takes_the_short_form_from_the_system(zl, monkeypatch):
    # Windows gives 8.3 short forms only for what exists; the form comes from
    # the system, so here it is given.
    monkeypatch.setattr(zl, "_HOMES", {})
    monkeypatch.setattr(zl, "_short_path", {r"D:\Profiles\Bob Smith": r"D:\PROFIL~1\BOBSMI~1"}.get)
    monkeypatch.setenv("HOME", r"D:\Profiles\Bob Smith")
    assert zl.private_paths(r"D:\PROFIL~1\BOBSMI~1\x and d%3A%5Cprofil~1%5Cbobsmi~1") == r"~\x and ~"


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


def test_a_name_outside_ascii_never_reaches_the_report_log(zl, service_pair, monkeypatch):
    primary, _ = service_pair
    monkeypatch.setenv("HOME", "/nonexistent")
    marker = "core %.6f" % time.time()
    zl.report(marker, json.dumps({"config": r"C:\Users\Иван Петров\AppData\Local\Zelmora\devices.json"}))
    sent, = [r for r in primary.control.reports() if r["where"] == marker]
    assert sent["error"] == json.dumps({"config": r"~\AppData\Local\Zelmora\devices.json"})
    with open(primary.instance.reports.path, encoding="ascii") as log:  # the log escapes all but ASCII
        logged = log.read().lower()
    for letter in "ИванПетров":
        assert "u%04x" % ord(letter) not in logged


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
