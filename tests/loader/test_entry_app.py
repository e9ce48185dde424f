"""Application start end to end: a loader booted like the host does it, the reference service, the demo core.

Views are read from the loader's standard output and events written to its
input, as the host would; the exit status is the one the host would see.
"""

import queue
import re
import threading
import time

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization

import zelmora_loader as z
from loader_env import SOURCE
from service import testing

START = ("head", "h", "1", "", "Starting Zelmora Pro...", "")
REFUSED_130 = z.explain("130")


@pytest.fixture(scope="module")
def setup(tmp_path_factory):
    return testing.prepare(tmp_path_factory.mktemp("service"))


@pytest.fixture
def primary(setup):
    with testing.instance(setup, "127.0.0.1") as running:
        yield running


class Screen:
    """The loader's standard output, read as views by a thread of its own."""

    def __init__(self, child):
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, args=(child.stdout,), daemon=True).start()

    def _pump(self, stream):
        for line in iter(stream.readline, b""):
            self.lines.put(line.decode().rstrip("\n"))
        self.lines.put(None)

    def view(self, timeout=30):
        """The next whole view: (title, [(kind, id, enabled, value, text, options), ...])."""
        deadline = time.monotonic() + timeout
        title, items = None, []
        while True:
            line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            assert line is not None, "the loader ended before a whole view"
            fields = line.split("\t")
            if fields[0] == "view":
                title, items = fields[1], []
            elif fields[0] == "item":
                items.append(tuple(fields[1:]))
            elif fields[0] == "end":
                return title, items

    def quiet(self, seconds):
        """True when nothing at all is written for that long."""
        try:
            self.lines.get(timeout=seconds)
        except queue.Empty:
            return True
        return False


def texts(view):
    return {item[1]: item[4] for item in view[1]}


def edition(**values):
    """The script with some edition lines set, as the build sets them."""
    source = SOURCE.decode()
    for name, value in values.items():
        source, count = re.subn(r"(?m)^%s = .*  # edition$" % name,
                                lambda _: "%s = %r  # edition" % (name, value), source)
        assert count == 1, name
    return source.encode()


@pytest.fixture
def start(boot, tmp_path, setup):
    """Start an application-mode loader against `server`; returns (child, screen)."""
    def run(server, source=SOURCE):
        config = {"root": str(tmp_path / "Zelmora"), "server": server, "cert": setup.cert_pem,
                  "release_key": setup.public_key, "platform": "win"}
        child = boot(config, close=False, source=source)
        return child, Screen(child)
    return run


def send(child, *lines):
    child.stdin.write("".join(line + "\n" for line in lines).encode())
    child.stdin.flush()


def home(screen):
    """Skip the start view; the next view must be the demo core's."""
    title, items = screen.view()
    assert (title, items[0], [item[:3] for item in items[1:]]) == ("Zelmora Pro", START, [("muted", "m", "1")])
    core = screen.view()
    assert texts(core)["heading"] == "Zelmora Pro demo core", core
    return core


def test_the_demo_core_runs_from_memory_and_restarts_with_75(start, primary, tmp_path):
    child, screen = start(primary.url)
    assert texts(home(screen))["result"] == "Press a button."
    send(child, "text\tname\tAda", "text\tcode\t", "click\tgreet")
    assert texts(screen.view())["result"] == "Hello, Ada!"
    send(child, "click\tfiles")
    assert texts(screen.view())["result"].endswith(" (data: greeting.txt, notes.txt)")
    send(child, "click\tspawn")
    result = texts(screen.view(60))["result"]
    assert re.fullmatch(r"child \d+: .* \(in memory: yes\)", result), result
    root = tmp_path / "Zelmora"
    assert sorted(p.name for p in root.iterdir()) == [
        "demo-result.txt", "devices.json", "server-cert.pem", "servers.json"]
    send(child, "click\trestart")
    assert child.wait(30) == 75
    assert [r["path"] for r in primary.control.requests("/core")] == ["/core"]


@pytest.mark.parametrize("button, status", [("quit", 0), ("crash", 1), (None, 0)],
                         ids=["quit", "crash", "close"])
def test_exit_statuses_reach_the_host(start, primary, button, status):
    child, screen = start(primary.url)
    home(screen)
    if button:
        send(child, "click\t" + button)
    else:
        child.stdin.close()
    assert child.wait(30) == status
    stderr = child.stderr.read()
    assert (b"RuntimeError: demo core: the crash button was pressed" in stderr) == (button == "crash")
    assert b"Fatal Python error" not in stderr


@pytest.mark.parametrize("fault", [
    {"key": "other"},
    {"omit": ["X-Manifest"]},
    {"omit": ["X-Signature"]},
    {"platform": "mac"},
    {"size": 1},
    {"sha256": "0" * 64},
    {"tamper": True},
], ids=["other-key", "no-manifest", "no-signature", "platform", "size", "sha256", "tampered"])
def test_a_core_that_does_not_verify_is_refused_with_130(start, primary, fault):
    primary.control.fault("core", path="/core", count=1, **fault)
    reports = len(primary.control.reports())
    child, screen = start(primary.url)
    assert screen.view()[1][0] == START
    refusal = screen.view()
    assert refusal == ("Zelmora Pro", [
        ("error", "e", "1", "", REFUSED_130, ""),
        ("button", "retry", "1", "", "Try again", ""),
        ("gap", "og", "1", "", "", ""),
        ("muted", "official", "1", "", z.OFFICIAL_LINE, ""),
    ])
    assert [(r["where"], r["error"]) for r in primary.control.reports()[reports:]] == [
        ("handshake", "refused 130")]
    send(child, "click\tretry")
    home(screen)  # the fault is spent: the next attempt gets the real core
    child.stdin.close()
    assert child.wait(30) == 0


def test_a_refusal_waits_for_a_click_on_any_item(start, primary):
    primary.control.fault("busy", path="/core", count=1)
    child, screen = start(primary.url)
    screen.view()
    assert texts(screen.view())["e"] == z.explain("118")
    assert screen.quiet(1.5)  # no retry delay for codes other than 131
    send(child, "check\tnothing\t1", "click\te")
    home(screen)
    send(child, "click\tquit")
    assert child.wait(30) == 0


def test_a_close_before_a_refusal_ends_the_loader_with_0_at_the_refusal_view(start, primary):
    primary.control.fault("busy", path="/core")
    child, screen = start(primary.url)
    child.stdin.close()  # queued while the core is fetched, taken by the refusal view's wait
    assert child.wait(10) == 0
    screen.view()
    assert texts(screen.view())["e"] == z.explain("118")


def test_a_close_during_the_fetch_reaches_the_core(start, primary):
    primary.control.fault("slow", path="/core", count=1, wait=1.0, chunk=1 << 20, delay=0)
    child, screen = start(primary.url)
    child.stdin.close()
    home(screen)
    assert child.wait(30) == 0


def test_after_131_and_a_switch_the_next_attempt_comes_by_itself(start, setup):
    with testing.pair(setup) as (first, second):
        first.control.fault("away", path="/")
        second.control.fault("away", path="/core", count=1)
        der = x509.load_pem_x509_certificate(setup.cert_pem.encode()).public_bytes(
            serialization.Encoding.DER)
        source = edition(BACKUP={first.url: second.url, second.url: first.url},
                         SERVER_NAMES=(first.url, second.url), TRUST_ROOTS_HEX=der.hex())
        reports = len(first.control.reports())
        child, screen = start(first.url, source)
        assert screen.view()[1][0] == START
        assert texts(screen.view())["m"] == "Zelmora Pro cannot reach its server. Checking why..."
        refusal = screen.view()
        shown = time.monotonic()
        assert texts(refusal)["e"] == "Error 131: " + z.NET_WORDS["switched"]
        # The other server goes away as well, for the next attempt and its diagnosis only.
        second.control.fault("away", path="/", count=2)
        assert screen.view()[1][0] == START
        assert 2.5 <= time.monotonic() - shown < 10
        assert texts(screen.view())["m"] == "Zelmora Pro cannot reach its server. Checking why..."
        # Well within a minute of the first, this 131 gets a diagnosis of its own.
        assert texts(screen.view())["e"] == "Error 131: " + z.NET_WORDS["down"]
        send(child, "click\tretry")
        home(screen)
        assert len(first.control.reports()) == reports  # no report for 131
        child.stdin.close()
        assert child.wait(30) == 0
