"""The loader's view client: fields cleaned, views written once, event lines turned into events."""

import os
import threading

import pytest

import zelmora_loader as z


@pytest.mark.parametrize("value, cleaned", [
    (None, ""),
    (12, "12"),
    ("a\tb", "a b"),
    ("one\r\ntwo\nthree\r", "one\\ntwo\\nthree"),
    ("plain", "plain"),
    # the host cuts a line at its first NUL, so NUL goes like CR
    ("id\0x", "idx"),
    ("\0\r\n\t\0", "\\n "),
])
def test_clean(value, cleaned):
    assert z._clean(value) == cleaned


def test_show_cleans_the_kind_like_every_other_field(capsys):
    window = z.Window.__new__(z.Window)
    window.shown = None
    window.show("t", [("text\tx\nview\0\r", "i\0d", True, "v\0", "a\0b", ["o\0"])])
    assert capsys.readouterr().out == "view\tt\nitem\ttext x\\nview\tid\t1\tv\tab\to\nend\n"


@pytest.fixture
def events(monkeypatch):
    """A Window whose standard input is a pipe; yields (window, write, close)."""
    read_end, write_end = os.pipe()
    stream = open(read_end, "rb")
    monkeypatch.setattr(z, "_IN", stream)
    window = z.Window()
    writer = open(write_end, "wb", buffering=0)
    yield window, writer.write, writer.close
    if not writer.closed:
        writer.close()
    with window.cond:
        window.cond.wait_for(lambda: window.closed, 5)
    stream.close()


def test_show_writes_one_view_and_only_when_it_changes(capsys):
    window = z.Window.__new__(z.Window)  # no reader thread needed to write views
    window.shown = None
    items = [
        ("head", "h", True, None, "Title\r\nline"),
        ("choice", "c\tx", 1, 2, "Pick", ["a|b", "c\nd", None]),
        ("input", "name", False, "", "type here", "ignored", "extra"),
        ("text", "t", True, "", "plain"),
    ]
    window.show("Zelmora\tPro", items)
    assert capsys.readouterr().out == (
        "view\tZelmora Pro\n"
        "item\thead\th\t1\t\tTitle\\nline\t\n"
        "item\tchoice\tc x\t1\t2\tPick\ta/b|c\\nd|\n"
        "item\tinput\tname\t0\t\ttype here\tignored\n"
        "item\ttext\tt\t1\t\tplain\t\n"
        "end\n")
    window.show("Zelmora\tPro", items)
    assert capsys.readouterr().out == ""
    items[3] = ("text", "t", False, "", "plain")
    window.show("Zelmora\tPro", items)
    assert "item\ttext\tt\t0\t\tplain\t\nend\n" in capsys.readouterr().out


def test_views_from_threads_never_interleave(capsys):
    def writer(n):
        window = z.Window.__new__(z.Window)
        window.shown = None
        for i in range(50):
            window.show("w%d" % n, [("text", "t", True, "", "%d-%d" % (n, i))] * 20)

    threads = [threading.Thread(target=writer, args=(n,)) for n in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    views = capsys.readouterr().out.split("end\n")[:-1]
    assert len(views) == 200
    for view in views:
        lines = view.splitlines()
        assert lines[0].startswith("view\tw") and len(lines) == 21
        assert len({line for line in lines[1:]}) == 1


def test_event_lines_become_events_and_texts(events):
    window, write, close = events
    write(b"text\tname\tJos\xc3\xa9\n"
          b"text\tempty\t\n"
          b"text\tonly-two\n"
          b"click\tgo\r\n"
          b"check\tauto\t1\n"
          b"choice\tpick\t2\n"
          b"\n"
          b"\xff\xfe\tbad\n"
          b"many\t" + b"\t" * 3000 + b"\n"
          b"click\tlast")
    assert window.next(5) == ["text", "only-two"]
    assert window.next(5) == ["click", "go"]
    assert window.texts == {"name": "José", "empty": ""}
    assert window.next(5) == ["check", "auto", "1"]
    assert window.next(5) == ["choice", "pick", "2"]
    assert window.next(5) == [""]
    assert window.next(5) == ["\ufffd\ufffd", "bad"]
    assert len(window.next(5)) == 3002
    assert window.next(0.05) is None  # an unfinished line waits for its end or the end of input
    close()
    assert window.next(5) == ["click", "last"]
    assert [window.next(0.01) for _ in range(3)] == [["close"]] * 3
    assert window.closed


def test_next_waits_at_most_its_timeout_and_wakes_on_an_event(events):
    window, write, close = events
    assert window.next(0.05) is None
    threading.Timer(0.1, write, (b"click\tretry\n",)).start()
    assert window.next(10) == ["click", "retry"]
