"""The service client's server order, refusals, preference window, request
headers and the move to a home server, against real TLS servers on 127.x."""

import hashlib
import json
import time

import pytest

from netfix import RELEASE_KEY

HTML_502 = (502, b"<html>Bad gateway</html>", {"Content-Type": "text/html"})


@pytest.fixture
def pair(zl, serve):
    """The main server (pinned certificate, 127.0.0.1) and its backup (127.0.0.2)."""
    main = serve("127.0.0.1", "pinned")
    backup = serve("127.0.0.2", "trusted")
    main.default = (200, b"main", {})
    backup.default = (200, b"backup", {})
    zl.CONFIG["server"] = main.url
    zl.BACKUP = {main.url: backup.url, backup.url: main.url}
    return main, backup


def refusal(zl, *args, **kwargs):
    with pytest.raises(zl.Refused) as caught:
        zl.call(*args, **kwargs)
    return caught.value


@pytest.mark.parametrize("main_answer, outcome, backup_asked", [
    (HTML_502, b"backup", True),
    ((503, b'{"code": "118"}'), "118", False),
    ((404, b"not found"), "199", False),
    ((409, b'{"code": 118}'), "118", False),
    ((400, b'{"code": 0}'), "199", False),
    ((400, b'{"code": null, "use": "x"}'), "199", False),
    ((400, b'["118"]'), "199", False),
    ((400, b"[" * 100000), "199", False),
    ((400, b'{"code": "118"'), "199", False),
    ((500, b'  \n{"code": "119"}'), "119", False),
    ((302, b"moved", {"Location": "https://elsewhere.invalid/"}), b"moved", False),
])
def test_main_answer_decides_whether_backup_is_asked(zl, pair, main_answer, outcome, backup_asked):
    main, backup = pair
    main.default = main_answer
    if isinstance(outcome, bytes):
        assert zl.call("/core")[0] == outcome
    else:
        refused = refusal(zl, "/core")
        assert (refused.code, refused.use) == (outcome, "")
    assert bool(backup.requests) == backup_asked
    assert zl.REACHED["at"] > 0


def test_every_server_away_is_131_and_not_reached(zl, pair, dead_url):
    main, backup = pair
    main.default = backup.default = HTML_502
    refused = refusal(zl, "/core")
    assert refused.code == "131" and not hasattr(refused, "use")
    assert zl.REACHED["at"] == 0
    zl.BACKUP = {}
    zl.CONFIG["server"] = dead_url()
    assert refusal(zl, "/core").code == "131"


def test_backup_preferred_for_ten_minutes_until_main_answers(zl, pair):
    main, backup = pair
    main.default = HTML_502
    before = time.time()
    assert zl.call("/a")[0] == b"backup"
    assert zl.PREFER["url"] == backup.url
    assert before + 600 <= zl.PREFER["until"] <= time.time() + 600

    main.default = (200, b"main", {})
    assert zl.call("/b")[0] == b"backup"
    assert main.paths() == ["/a"]

    backup.default = HTML_502
    assert zl.call("/c")[0] == b"main"
    assert zl.PREFER == {"url": "", "until": 0}
    backup.default = (200, b"backup", {})
    assert zl.call("/d")[0] == b"main"
    assert backup.paths() == ["/a", "/b", "/c"]

    zl.PREFER.update(url=backup.url, until=time.time() - 1)
    assert zl.call("/e")[0] == b"main"


@pytest.mark.parametrize("main_answer, outcome", [
    (None, "118"),
    ((200, b"main"), b"main"),
    ((503, b'{"code": "119"}'), "119"),
])
def test_preferred_backup_refusing_defers_to_main(zl, pair, main_answer, outcome):
    main, backup = pair
    backup.default = (503, b'{"code": "118"}')
    main.default = main_answer or HTML_502
    zl.PREFER.update(url=backup.url, until=time.time() + 600)
    if isinstance(outcome, bytes):
        assert zl.call("/core")[0] == outcome
    else:
        assert refusal(zl, "/core").code == outcome
    assert backup.paths() == main.paths() == ["/core"]


def test_request_headers_carry_the_key_id_not_the_key(zl, pair):
    main, _ = pair
    zl.call("/report", b'{"a": 1}', {"Content-Type": "application/json", "x-platform": "mine"})
    zl.call("/empty", b"")
    del zl.CONFIG["platform"]
    zl.CONFIG["release_key"] = "not base64!"
    zl.call("/core")
    first, second, third = main.requests
    key_id = hashlib.sha256(bytes(32)).hexdigest()[:16]
    assert (first["method"], first["body"]) == ("POST", b'{"a": 1}')
    assert first["headers"]["X-Release-Key"] == key_id
    assert [v for k, v in first["headers"].items() if k.lower() == "x-platform"] == ["mine"]
    assert first["headers"]["Content-Type"] == "application/json"
    assert (second["method"], second["headers"]["X-Platform"]) == ("POST", "win")
    assert (third["method"], third["headers"]["X-Platform"]) == ("GET", "mac")
    assert third["headers"]["X-Release-Key"] == ""
    sent = json.dumps([r["headers"] for r in main.requests]) + repr([r["body"] for r in main.requests])
    assert RELEASE_KEY not in sent and RELEASE_KEY.rstrip("=") not in sent


def test_pinned_context_trusts_only_the_configured_certificate(zl, serve):
    # The main server shows a certificate that the extra roots trust but that
    # is not the configured one: it counts as away.
    impostor = serve("127.0.0.1", "trusted")
    zl.CONFIG["server"] = impostor.url
    assert refusal(zl, "/core").code == "131"
    assert impostor.requests == []


def test_named_server_uses_the_roots_not_the_pin(zl, serve, dead_url):
    pinned = serve("127.0.0.1", "pinned")
    trusted = serve("127.0.0.2", "trusted")
    zl.CONFIG["server"] = pinned.url
    assert zl.call("/x", server=trusted.url)[0] == b"ok"
    assert refusal(zl, "/x", server=pinned.url).code == "131"
    assert refusal(zl, "/x", server=dead_url()).code == "131"
    trusted.default = (403, b'{"code": "150", "use": "https://h1.zelmora.test"}')
    moved = refusal(zl, "/x", server=trusted.url)
    assert (moved.code, moved.use) == ("150", "https://h1.zelmora.test")
    assert zl.HOME["url"] == ""


@pytest.fixture
def home(zl, serve, names):
    """A home server h1.zelmora.test, reached through the test resolver."""
    server = serve("127.0.0.3", "trusted")
    server.default = (200, b"home", {})
    names["h1.zelmora.test"] = [("127.0.0.3", server.port)]
    return server


@pytest.mark.parametrize("home_answer, edition_server", [
    ((200, b"home"), False),
    ((403, b'{"code": "150", "use": "https://h2.zelmora.test"}'), False),
    (HTML_502, False),
    # The home server is also one of the edition's servers (a release edition's
    # primary under the home domain): its backup is still not asked.
    (HTML_502, True),
])
def test_code_150_repeats_the_request_once_at_the_home_server(zl, pair, home, tmp_path, proxy,
                                                              home_answer, edition_server):
    main, backup = pair
    if edition_server:
        zl.BACKUP["https://h1.zelmora.test"] = backup.url
    zl.ROUTE["via"] = proxy.via
    main.default = (403, b'{"code": "150", "use": ["https://h1.zelmora.test/", "x"]}')
    home.default = home_answer
    if home_answer[0] == 200:
        assert zl.call("/core")[0] == b"home"
    elif home_answer == HTML_502:  # while a home server is set the backup is not used
        assert refusal(zl, "/core").code == "131"
    else:
        moved = refusal(zl, "/core")
        assert (moved.code, moved.use) == ("150", "https://h2.zelmora.test")
    assert zl.HOME["url"] == zl.CONFIG["server"] == "https://h1.zelmora.test"
    assert (tmp_path / "home.txt").read_text() == "https://h1.zelmora.test"
    assert json.loads((tmp_path / "servers.json").read_text())["only"] is True
    assert zl.ROUTE["via"] is None  # forgotten with the move; direct carried the repeat
    assert proxy.connects == ["127.0.0.1:%d" % main.port]
    assert home.paths() == ["/core"] and backup.requests == []


@pytest.mark.parametrize("use", ["https://evil.example", "", None, "missing",
                                 "https://h1.zelmora.test:8443"])
def test_code_150_without_a_valid_home_reaches_the_caller(zl, pair, use):
    main, backup = pair
    body = {"code": "150"} if use == "missing" else {"code": "150", "use": use}
    main.default = (403, json.dumps(body).encode())
    moved = refusal(zl, "/core")
    assert (moved.code, moved.use) == ("150", "" if use in (None, "missing") else use)
    assert zl.HOME["url"] == "" and zl.CONFIG["server"] == main.url
    assert len(main.requests) == 1 and backup.requests == []


@pytest.mark.parametrize("mode, params, served_by_backup", [
    ("hangup", {}, True),
    ("drop", {"after": 10}, True),
    ("away", {"status": 504}, True),
    ("busy", {}, False),
    ("too_many", {}, False),
])
def test_reference_service_faults_at_the_primary(zl, service_pair, mode, params, served_by_backup):
    primary, backup = service_pair
    primary.control.fault(mode, path="/core", count=1, **params)
    if served_by_backup:
        body, headers = zl.call("/core", timeout=300)
        assert headers["x-manifest"] and body
        assert len(backup.control.requests("/core")) == 1
    else:
        assert refusal(zl, "/core").code == {"busy": "118", "too_many": "124"}[mode]
        assert backup.control.requests("/core") == []
