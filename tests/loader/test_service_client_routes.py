"""How the service client gets to a server: direct or through an HTTP proxy,
the resolver's time limit, the fallback addresses and the set-up time-outs."""

import base64
import socket
import threading
import time

import pytest

from netfix import Proxy


def test_system_proxy_is_second_until_it_carries_a_request(zl, serve, proxy, monkeypatch):
    direct = serve("127.0.0.2", "trusted")
    monkeypatch.setenv("https_proxy", "http://127.0.0.1:%d" % proxy.port)
    assert zl.call("/a", server=direct.url)[0] == b"ok"
    assert proxy.connects == [] and zl.ROUTE["via"] is None

    # A name the resolver does not know is reachable only through the proxy.
    behind = serve("127.0.0.1", "trusted")
    proxy.hosts["api.zelmora.test"] = "127.0.0.1"
    url = "https://api.zelmora.test:%d" % behind.port
    assert zl.call("/b", server=url)[0] == b"ok"
    assert proxy.connects == ["api.zelmora.test:%d" % behind.port]
    assert zl.ROUTE["via"] == proxy.via

    consulted = []
    monkeypatch.setattr(zl, "system_proxy", lambda: consulted.append(1))
    assert zl.call("/c", server=direct.url)[0] == b"ok"
    assert proxy.connects[-1] == "127.0.0.2:%d" % direct.port and consulted == []
    proxy.close()  # the remembered proxy is gone: the direct route follows it
    assert zl.call("/d", server=direct.url)[0] == b"ok"
    assert zl.ROUTE["via"] is None and direct.paths() == ["/a", "/c", "/d"]


@pytest.mark.parametrize("cert, reached", [("trusted", True), ("noname", False)])
def test_tunnel_names_the_urls_host_for_tls(zl, serve, proxy, cert, reached):
    server = serve("127.0.0.1", cert)
    proxy.hosts["api.zelmora.test"] = "127.0.0.1"
    zl.ROUTE["via"] = proxy.via
    url = "https://api.zelmora.test:%d" % server.port
    if reached:
        assert zl.call("/x", server=url)[0] == b"ok"
        assert server.requests[0]["headers"]["Host"] == "api.zelmora.test:%d" % server.port
    else:
        with pytest.raises(zl.Refused):
            zl.call("/x", server=url)


def test_plain_http_goes_through_the_tunnel_too(zl, serve, proxy):
    server = serve("127.0.0.1", None)
    zl.ROUTE["via"] = proxy.via
    assert zl.call("/x", server=server.url)[0] == b"ok"
    assert proxy.connects == ["127.0.0.1:%d" % server.port]


def test_an_ipv6_target_goes_in_brackets(zl, serve, proxy):
    server = serve("127.0.0.1", None)
    proxy.hosts["[::1]"] = "127.0.0.1"  # the proxy reaches the bracketed name, and only it
    zl.ROUTE["via"] = proxy.via
    target = "[::1]:%d" % server.port
    assert zl.call("/x", server="http://" + target)[0] == b"ok"
    assert proxy.heads[0] == b"CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % ((target.encode(),) * 2)


@pytest.mark.parametrize("env, found", [
    ({"https_proxy": "127.0.0.1:3128"}, ("127.0.0.1", 3128)),
    ({"http_proxy": "http://127.0.0.1"}, ("127.0.0.1", 8080)),
    ({"https_proxy": "https://127.0.0.9:81", "http_proxy": "http://127.0.0.8:82"}, ("127.0.0.9", 81)),
    ({"https_proxy": "socks5://127.0.0.1:1080"}, None),
    ({"https_proxy": "http://:8080"}, None),
    ({"https_proxy": "http://127.0.0.1:port"}, None),
    ({}, None),
    ({"all_proxy": "http://127.0.0.7:3"}, ("127.0.0.7", 3)),
    ({"http_proxy": "http://127.0.0.8:82", "ALL_PROXY": "http://127.0.0.7:3"}, ("127.0.0.8", 82)),
    ({"HTTPS_PROXY": "http://127.0.0.9:81", "all_proxy": "http://127.0.0.7:3"}, ("127.0.0.9", 81)),
    ({"all_proxy": "socks5h://127.0.0.1:1080"}, None),
    # The first entry present decides; a scheme the loader cannot speak means no proxy.
    ({"https_proxy": "socks5://127.0.0.1:1080", "http_proxy": "http://127.0.0.8:82"}, None),
    ({"https_proxy": "http://user:secret@127.0.0.9:81"}, ("127.0.0.9", 81)),
])
def test_system_proxy(zl, monkeypatch, env, found):
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    assert zl.system_proxy() == found


@pytest.mark.parametrize("userinfo, sent", [
    ("user:secret@", (b"user", b"secret")),
    ("us%40er:p%3Ass%20w%C3%B6rd%25@", (b"us@er", b"p:ss w\xc3\xb6rd%")),
    ("user@", (b"user", b"")),
    ("", None),
])
def test_proxy_credentials_go_on_the_connect_request_only(zl, serve, proxy, monkeypatch, userinfo, sent):
    server = serve("127.0.0.1", "trusted")
    proxy.hosts["api.zelmora.test"] = "127.0.0.1"
    proxy.password = sent  # the proxy answers 407 unless it gets exactly these
    monkeypatch.setenv("HTTPS_PROXY", "http://%s127.0.0.1:%d" % (userinfo, proxy.port))
    assert zl.system_proxy() == proxy.via
    url = "https://api.zelmora.test:%d" % server.port
    assert zl.call("/a", server=url)[0] == b"ok"
    assert zl.ROUTE["via"] == proxy.via
    assert zl.call("/b", server=url)[0] == b"ok"  # the remembered proxy keeps them
    assert [Proxy._authorization(head) for head in proxy.heads] == [sent, sent]
    for request in server.requests:  # the tunnel's far end never sees them
        assert "proxy-authorization" not in {name.lower() for name in request["headers"]}


def test_proxy_credentials_belong_to_the_setting_they_came_with(zl, serve, proxy, monkeypatch):
    server = serve("127.0.0.1", None)
    settings = [("agent:one@", (b"agent", b"one")), ("", None), ("agent:two@", (b"agent", b"two")),
                ("", None)]
    for userinfo, _ in settings:
        monkeypatch.setenv("https_proxy", "http://%s127.0.0.1:%d" % (userinfo, proxy.port))
        assert zl.system_proxy() == proxy.via
        zl._tunnel(proxy.via, ("127.0.0.1", server.port), 5).close()
    assert [Proxy._authorization(head) for head in proxy.heads] == [sent for _, sent in settings]


def test_proxy_credentials_never_show(zl, serve, proxy, monkeypatch):
    """Not in an error, a report, a view or the module's records."""
    import traceback
    import urllib.parse

    server = serve("127.0.0.1", "trusted")
    proxy.hosts["api.zelmora.test"] = "127.0.0.1"
    url = "https://api.zelmora.test:%d" % server.port
    zl.CONFIG["server"] = url
    zl.SERVER_NAMES = (url,)
    monkeypatch.setenv("https_proxy", "http://agent:s3cr%%40t-w0rd@127.0.0.1:%d" % proxy.port)
    secrets = ("s3cr%40t-w0rd", "s3cr@t-w0rd", base64.b64encode(b"agent:s3cr@t-w0rd").decode())

    proxy.password = (b"agent", b"other")  # a 407 to every tunnel
    with pytest.raises(zl.Refused) as refused:
        zl.call("/core")
    with pytest.raises(OSError) as failed:
        zl.connection(urllib.parse.urlsplit(url), 5, proxy.via, zl._domain_context())
    assert zl.why_131(max_age=0) == "in_the_way"
    texts = ["".join(traceback.format_exception(caught.value)) for caught in (refused, failed)]
    texts += [repr(item) for item in zl._refusal_view(refused.value.code)]
    texts += [repr(record) for record in (zl.NET, zl.ROUTE, zl.CONFIG)]

    proxy.password = (b"agent", b"s3cr@t-w0rd")
    zl.report("handshake", "\n".join(texts))
    assert server.paths() == ["/report"]
    texts += [repr(request) for request in server.requests]
    for text in texts:
        for secret in secrets:
            assert secret not in text


@pytest.mark.parametrize("cert, reached", [("trusted", True), ("noname", False)])
def test_fallback_addresses_when_the_resolver_finds_nothing(zl, serve, names, cert, reached):
    server = serve("127.0.0.4", cert)
    zl.CLOUDFLARE_V4 = ("127.0.0.3", "127.0.0.4")
    url = "https://api.zelmora.test:%d" % server.port
    if reached:
        assert zl.call("/x", server=url)[0] == b"ok"
    else:  # the certificate is still checked for the name
        with pytest.raises(zl.Refused):
            zl.call("/x", server=url)
        assert server.requests == []


def test_no_fallback_outside_the_service_domain(zl):
    zl.CLOUDFLARE_V4 = ("127.0.0.3", "127.0.0.4")
    with pytest.raises(OSError, match="^api.example.test: no address$"):
        zl._create_connection(("api.example.test", 443), 1)


def test_resolved_addresses_ipv4_first_then_fallbacks_without_repeats(zl, names, monkeypatch):
    tried = []

    class Recorder(socket.socket):
        def connect(self, address):
            tried.append(address[0])
            raise ConnectionRefusedError(address[0])

    monkeypatch.setattr(socket, "socket", Recorder)
    six = (socket.AF_INET6, socket.SOCK_STREAM, 6, "", ("::1", 443, 0, 0))
    four = [(socket.AF_INET, socket.SOCK_STREAM, 6, "", (ip, 443)) for ip in ("127.0.0.6", "127.0.0.3")]
    monkeypatch.setattr(zl, "_resolve", lambda host, port: [six] + four)
    zl.CLOUDFLARE_V4 = ("127.0.0.3", "127.0.0.4")
    with pytest.raises(ConnectionRefusedError):
        zl._create_connection(("api.zelmora.test", 443), 1)
    assert tried == ["127.0.0.6", "127.0.0.3", "::1", "127.0.0.4"]


def test_a_hanging_resolver_costs_at_most_five_seconds(zl, serve, names, capsys):
    server = serve("127.0.0.4", "trusted")
    zl.CLOUDFLARE_V4 = ("127.0.0.4",)
    release = threading.Event()
    names["api.zelmora.test"] = lambda host, port: release.wait(30) and []
    started = time.monotonic()
    try:
        assert zl.call("/x", server="https://api.zelmora.test:%d" % server.port)[0] == b"ok"
    finally:
        release.set()
    took = time.monotonic() - started
    with capsys.disabled():
        print("\n  hanging resolver, then a fallback address: %.3f s" % took)
    assert 4.9 < took < 5 + 4  # far below the resolver's own 30 s


def test_set_up_waits_at_most_the_time_out(zl):
    # A listener that never answers: the TLS handshake waits in vain.
    silent = socket.create_server(("127.0.0.1", 0))
    try:
        url = "https://127.0.0.1:%d" % silent.getsockname()[1]
        started = time.monotonic()
        with pytest.raises(zl.Refused) as caught:
            zl.call("/x", timeout=0.5, server=url)
        assert caught.value.code == "131"
        assert time.monotonic() - started < 5  # not the 15 s cap, nor forever
    finally:
        silent.close()


class Dribbler:
    """A server on 127.0.0.1 that answers each connection with `first` at once, then with `slow` one
    byte every half second; as a proxy it reads the CONNECT request's head first."""

    def __init__(self, first, slow, proxy):
        self.first, self.slow, self.proxy = first, slow, proxy
        self._sock = socket.create_server(("127.0.0.1", 0))
        self.port = self._sock.getsockname()[1]
        self._stop = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        with self._sock:
            client, _ = self._sock.accept()
        with client:
            if self.proxy:
                head = b""
                while b"\r\n\r\n" not in head:
                    head += client.recv(4096)
            client.sendall(self.first)
            for byte in self.slow:
                if self._stop.wait(0.5):
                    return
                client.sendall(bytes([byte]))

    def close(self):
        self._stop.set()


# A TLS record header that announces a 16 KiB handshake message, then its first bytes.
SLOW_HELLO = bytes.fromhex("1603034000") + bytes(40)


@pytest.mark.parametrize("first, slow, proxy", [
    (b"", b"HTTP/1.1 200 Connection established\r\n\r\n", True),  # the CONNECT exchange
    (b"HTTP/1.1 200 Connection established\r\n\r\n", SLOW_HELLO, True),  # TLS through the tunnel
    (b"", SLOW_HELLO, False),  # TLS on a direct connection
], ids=["tunnel", "tls in the tunnel", "tls"])
def test_each_set_up_step_has_one_deadline(zl, dead_url, first, slow, proxy):
    # Every byte comes before each read's time-out runs out, and all of them take 20 s.
    server = Dribbler(first, slow, proxy)
    try:
        if proxy:
            zl.ROUTE["via"] = ("127.0.0.1", server.port)
        url = dead_url() if proxy else "https://127.0.0.1:%d" % server.port
        started = time.monotonic()
        with pytest.raises(zl.Refused):
            zl.call("/x", timeout=1, server=url)
        assert time.monotonic() - started < 5
    finally:
        server.close()


@pytest.mark.parametrize("answer, outcome", [
    (b"HTTP/1.1 200 Connection established\r\nVia: x\r\n\r\nfrom the server", b"from the server"),
    (b"HTTP/1.0 200 OK\n\nfrom the server", b"from the server"),
    (b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", 407),
    (b"HTTP/1.1 403\r\n\r\n", 403),
    (b"SSH-2.0-OpenSSH_9.2\r\n\r\n", OSError),
    (b"HTTP/1.1 2000 OK\r\n\r\n", OSError),
    (b"HTTP/1.1 200 OK\r\n", OSError),  # closed before the head ends
    (b"HTTP/1.1 200 OK\r\n" + b"X: y\r\n" * 20000, OSError),  # a head without end
], ids=["established", "line feeds only", "407", "403 without reason", "not HTTP", "four digits",
        "closed early", "endless head"])
def test_tunnel_answers(zl, answer, outcome):
    proxy = Dribbler(answer, b"", True)
    try:
        if outcome is OSError:
            with pytest.raises(OSError) as caught:
                zl._tunnel(("127.0.0.1", proxy.port), ("127.0.0.1", 443), 5)
            assert not isinstance(caught.value, zl._NoTunnel)
        elif isinstance(outcome, int):
            with pytest.raises(zl._NoTunnel) as caught:
                zl._tunnel(("127.0.0.1", proxy.port), ("127.0.0.1", 443), 5)
            assert caught.value.status == outcome
        else:  # what follows the head is the tunnel's, left unread
            with zl._tunnel(("127.0.0.1", proxy.port), ("127.0.0.1", 443), 5) as tunnel:
                assert tunnel.recv(100) == outcome and tunnel.gettimeout() == 5
    finally:
        proxy.close()


def test_tls_contexts_are_kept_per_trust_and_keep_checking(zl, serve, certs, names):
    pinned, named = serve("127.0.0.1", "pinned"), serve("127.0.0.2", "trusted")
    names["api.zelmora.test"] = [("127.0.0.2", named.port)]
    by_name = "https://api.zelmora.test:%d" % named.port
    zl.CONFIG["server"] = pinned.url
    assert zl.call("/a")[0] == b"ok" and zl.call("/b", server=by_name)[0] == b"ok"
    kept = zl._context(), zl._domain_context()
    assert zl.call("/c")[0] == b"ok" and zl.call("/d", server=by_name)[0] == b"ok"
    assert (zl._context(), zl._domain_context()) == kept
    assert pinned.paths() == ["/a", "/c"] and named.paths() == ["/b", "/d"]

    # Another pinned certificate, or other extra roots, get contexts of their own.
    with open(certs.rogue[0]) as rogue:
        zl.CONFIG["cert"] = rogue.read()
    roots, zl.TRUST_ROOTS_HEX = zl.TRUST_ROOTS_HEX, ""
    for path, server in (("/e", None), ("/f", by_name)):
        with pytest.raises(zl.Refused):
            zl.call(path, server=server)
    zl.CONFIG["cert"], zl.TRUST_ROOTS_HEX = certs.pinned_pem, roots
    assert zl.call("/g")[0] == b"ok" and zl.call("/h", server=by_name)[0] == b"ok"
    assert (zl._context(), zl._domain_context()) == kept
    assert pinned.paths() == ["/a", "/c", "/g"] and named.paths() == ["/b", "/d", "/h"]
