"""Views written by the loader, with every control character in every field: one host line per
item, seven fields each, and the host sees each text as the loader's caller gave it."""

import io
from unittest import mock

from hypothesis import given, strategies as st

import zelmora_loader as z

CONTROLS = [chr(c) for c in range(32)] + ["\x7f", "\x85", "\u2028", "\u2029"]
TEXT = st.text(st.sampled_from(CONTROLS + list("ab|\\né ")), max_size=12)
FIELD = st.one_of(TEXT, st.none(), st.integers(-5, 5))
OPTIONS = st.one_of(TEXT, st.lists(st.one_of(TEXT, st.none()), max_size=4))


@st.composite
def view_items(draw):
    """(kind, id, enabled, value, text) with or without options."""
    item = draw(st.tuples(TEXT, FIELD, st.booleans(), FIELD, FIELD, OPTIONS))
    return item if draw(st.booleans()) else item[:5]


def as_host_sees(value):
    """A field the way the host shows it: TAB as a space, CR and NUL gone, a line feed as a break."""
    text = "" if value is None else str(value)
    return text.replace("\t", " ").replace("\r", "").replace("\0", "").replace("\\n", "\n")


@given(TEXT, st.lists(view_items(), max_size=5))
def test_every_field_stays_in_its_place(title, items):
    window = z.Window.__new__(z.Window)
    window.shown = None
    with mock.patch("sys.stdout", io.StringIO()) as out:
        window.show(title, items)
    written = out.getvalue()
    # The host splits lines at LF only, cuts a line at its first NUL and drops CR.
    assert "\0" not in written and "\r" not in written
    lines = written.split("\n")
    assert len(lines) == len(items) + 3 and lines[-2:] == ["end", ""]
    view = lines[0].split("\t")
    assert view[0] == "view" and len(view) == 2
    assert as_host_sees(view[1]) == as_host_sees(title)
    for item, line in zip(items, lines[1:]):
        fields = line.split("\t")
        assert len(fields) == 7 and fields[0] == "item" and fields[3] == ("1" if item[2] else "0")
        for at, value in ((1, item[0]), (2, item[1]), (4, item[3]), (5, item[4])):
            assert as_host_sees(fields[at]) == as_host_sees(value)
        options = item[5] if len(item) > 5 else ""
        if isinstance(options, list):
            # One option per element, a "|" inside an element shown as "/".
            shown = [as_host_sees(option) for option in fields[6].split("|")] if options else []
            assert shown == [as_host_sees(option).replace("|", "/") for option in options]
        else:
            assert as_host_sees(fields[6]) == as_host_sees(options)
