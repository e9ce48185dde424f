"""Why no server could be reached: the fault matrix over every diagnosis kind,
reuse and staleness of a diagnosis, and the probe itself."""

import threading
import time

import pytest


# The longest a diagnosis may take here: the server probes run side by side,
# each awaited at most 15 s, then the connectivity check of at most 6 s.
DIAGNOSIS_LIMIT = 15 + 6


def _switched(zl, primary, backup, serve, dead_url):
    primary.control.fault("away", path="/ping")


def _down(zl, primary, backup, serve, dead_url):
    primary.control.fault("away", path="/", status=503)
    backup.control.fault("away", path="/")


def _in_the_way(zl, primary, backup, serve, dead_url):
    # A TLS-inspecting antivirus answers for both servers with its own certificate.
    main, other = serve("127.0.0.1", "rogue"), serve("127.0.0.2", "rogue")
    zl.CONFIG["server"] = main.url
    zl.BACKUP = {main.url: other.url, other.url: main.url}
    zl.SERVER_NAMES = (main.url, other.url)


def _unreachable(zl, dead_url):
    main, other = dead_url("127.0.0.1"), dead_url("127.0.0.2")
    zl.CONFIG["server"] = main
    zl.BACKUP = {main: other, other: main}
    zl.SERVER_NAMES = (main, other)


def _not_reached(zl, primary, backup, serve, dead_url, answer=(200, b"fl=1\nip=127.0.0.1\n")):
    _unreachable(zl, dead_url)
    trace = serve("127.0.0.5", "trusted")
    trace.default = answer
    zl.INTERNET_CHECK = trace.url + "/cdn-cgi/trace"


def _not_reached_by_an_error_page(*args):
    # Any reply means the internet works, also an error page of the check's own server.
    _not_reached(*args, answer=(503, b"<html>Service unavailable</html>"))


def _offline(zl, primary, backup, serve, dead_url):
    _unreachable(zl, dead_url)
    zl.INTERNET_CHECK = dead_url("127.0.0.5") + "/cdn-cgi/trace"


@pytest.mark.parametrize("kind, arrange, states", [
    ("blocked", lambda *a: None, ["ok", "ok"]),
    ("switched", _switched, ["away", "ok"]),
    ("down", _down, ["away", "away"]),
    ("in_the_way", _in_the_way, ["tls", "tls"]),
    ("not_reached", _not_reached, ["none", "none"]),
    ("not_reached", _not_reached_by_an_error_page, ["none", "none"]),
    ("offline", _offline, ["none", "none"]),
])
def test_fault_matrix(zl, service_pair, serve, dead_url, capsys, kind, arrange, states):
    primary, backup = service_pair
    arrange(zl, primary, backup, serve, dead_url)
    started = time.monotonic()
    assert zl.why_131(max_age=0) == kind
    took = time.monotonic() - started
    with capsys.disabled():
        print("\n  diagnosis %-11s %6.3f s" % (kind, took))
    assert took < DIAGNOSIS_LIMIT
    assert list(zl.NET["states"].values()) == states
    assert zl.NET["text"] == zl.NET_WORDS[kind]
    assert zl.explain("131") == "Error 131: " + zl.NET_WORDS[kind]
    assert (zl.PREFER["url"] == backup.url) == (kind == "switched")
    if kind == "switched":
        zl.call("/core")
        assert primary.control.requests("/core") == []
        assert len(backup.control.requests("/core")) == 1


@pytest.mark.parametrize("refusal, kind", [
    (401, "in_the_way"),  # wrong credentials, as tinyproxy answers them
    (403, "in_the_way"),
    (407, "in_the_way"),
    (502, "offline"),  # the proxy could not reach the server: no reply from anything
])
def test_a_proxy_that_refuses_the_tunnel_is_in_the_way(zl, proxy, dead_url, monkeypatch,
                                                     refusal, kind):
    _unreachable(zl, dead_url)
    zl.INTERNET_CHECK = dead_url("127.0.0.5") + "/cdn-cgi/trace"
    proxy.refuse = refusal
    monkeypatch.setenv("https_proxy", "http://127.0.0.1:%d" % proxy.port)
    with pytest.raises(zl.Refused) as refused:
        zl.call("/core")
    assert refused.value.code == "131"
    assert zl.why_131(max_age=0) == kind
    assert len(proxy.connects) == (5 if kind == "offline" else 4)  # the internet check too


@pytest.fixture
def pinged(zl, serve):
    """Main and backup servers of ours, counting their "/ping" probes."""
    main, backup = serve("127.0.0.1", "pinned"), serve("127.0.0.2", "trusted")
    zl.CONFIG["server"] = main.url
    zl.BACKUP = {main.url: backup.url, backup.url: main.url}
    zl.SERVER_NAMES = (main.url, backup.url)
    return main, backup


def pings(*servers):
    return sum(s.paths().count("/ping") for s in servers)


def test_a_diagnosis_is_reused_until_old_or_overtaken_by_a_reply(zl, pinged):
    main, backup = pinged
    main.default = backup.default = (502, b"<html></html>")
    assert zl.why_131(max_age=0) == "down" and pings(main, backup) == 2
    assert zl.why_131() == "down" and pings(main, backup) == 2
    assert zl.server_down() and not zl.server_down(within=0)
    assert zl.why_131(max_age=0) == "down" and pings(main, backup) == 4

    main.default = (200, b"ok")
    zl.call("/core")  # a reply reaches the loader: the diagnosis is stale
    assert not zl.server_down()
    assert zl.why_131() == "blocked" and pings(main, backup) == 6
    assert zl.explain(131) == "Error 131: " + zl.NET_WORDS["blocked"]


def test_concurrent_callers_share_one_diagnosis(zl, pinged):
    results = []
    callers = [threading.Thread(target=lambda: results.append(zl.why_131())) for _ in range(4)]
    for caller in callers:
        caller.start()
    for caller in callers:
        caller.join(30)
    assert results == ["blocked"] * 4 and pings(*pinged) == 2


def test_home_server_away_with_only_the_primary_up_is_down(zl, serve, names, dead_url):
    primary, backup = serve("127.0.0.1", "trusted"), dead_url("127.0.0.2")
    zl.BACKUP = {primary.url: backup, backup: primary.url}
    zl.SERVER_NAMES = (primary.url, backup)
    home = dead_url("127.0.0.3")
    names["h1.zelmora.test"] = [("127.0.0.3", int(home.rsplit(":", 1)[1]))]
    assert zl.set_home("https://h1.zelmora.test")
    assert zl.why_131(max_age=0) == "down"
    assert zl.NET["states"] == {"https://h1.zelmora.test": "none", primary.url: "ok",
                                backup: "none"}
    assert zl.PREFER["url"] == ""


def test_a_probe_that_does_not_finish_counts_as_no_reply(zl, pinged, monkeypatch):
    main, backup = pinged
    release = threading.Event()
    real_probe = zl._probe

    def probe(url, path="/ping", timeout=6.0, pinned=False):
        if url == main.url:
            release.wait(10)
            return "ok"  # too late to count
        return real_probe(url, path, timeout, pinned)

    monkeypatch.setattr(zl, "_probe", probe)
    monkeypatch.setattr(zl, "PROBE_WAIT_SECONDS", 0.3)
    try:
        assert zl.why_131(max_age=0) == "switched"
        assert zl.NET["states"] == {main.url: "none", backup.url: "ok"}
    finally:
        release.set()


@pytest.mark.parametrize("answer, cert, state", [
    ((200, b"pong"), "trusted", "ok"),
    ((404, b"<html>no</html>"), "trusted", "ok"),
    ((503, b' \r\n{"code": "118"}'), "trusted", "ok"),
    ((502, b"<html>away</html>"), "trusted", "away"),
    ((500, b""), "trusted", "away"),
    ((200, b"pong"), "rogue", "tls"),
    ((200, b"pong"), "pinned", "tls"),  # not among the roots, and only main is pinned
])
def test_probe_states(zl, serve, answer, cert, state):
    server = serve("127.0.0.2", cert)
    server.default = answer
    assert zl._probe(server.url) == state
    assert server.paths() == ([] if state == "tls" else ["/ping"])
    assert zl.REACHED["at"] == 0 and zl.ROUTE["via"] is None
    for request in server.requests:  # a probe carries no headers of the loader's own
        assert not {"X-Platform", "X-Release-Key"} & set(request["headers"])


def test_probe_reads_only_the_start_of_a_long_reply(zl, serve):
    server = serve("127.0.0.2", "trusted")
    server.default = (502, b" " * 4096 + b"{")
    assert zl._probe(server.url) == "away"


def test_probe_of_a_dead_address_and_through_the_remembered_proxy(zl, serve, dead_url, proxy):
    assert zl._probe(dead_url()) == "none"
    server = serve("127.0.0.2", "trusted")
    zl.ROUTE["via"] = proxy.via
    assert zl._probe(server.url + "/", "") == "ok"
    assert proxy.connects == ["127.0.0.2:%d" % server.port]
    assert server.paths() == ["/"] and zl.ROUTE["via"] == proxy.via


@pytest.mark.parametrize("code, text", [
    ("118", "Error 118: The server is full right now. Try again in a few minutes."),
    (116, "Zelmora Pro is updating itself. Wait a minute."),
    ("210", "The game has frozen: Clash Royale lost its connection to its own servers (your "
            "internet or VPN), not Zelmora Pro. It goes on by itself when the game reconnects."),
    ("999", "Error 999"),
    ("136", "Error 136: Zelmora Pro stopped unexpectedly. Press Continue and it starts again. "
            "It was reported to us automatically: nothing to send us."),
    ("131", "Error 131: Zelmora Pro cannot reach its server. Checking why..."),
    (None, "Error "),
])
def test_explain(zl, code, text):
    assert zl.explain(code) == text


def test_words_and_the_web_site_in_help(zl):
    assert zl.words(207) == "Running a little slow right now."
    assert zl.words("124") == "Error 124"
    assert zl.explain("117") == zl.HELP["117"]
    assert zl.HELP["117"].count(zl.WEB_SITE) == 1 and zl.HELP["130"].count(zl.WEB_SITE) == 2
    for code in ("117", "146", "207"):
        assert zl.explain(code) == zl.HELP[code]
