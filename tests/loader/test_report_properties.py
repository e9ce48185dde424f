"""private_paths on generated home folders: every spelling a text may carry the home in is replaced,
and what surrounds it is kept."""

import json
import os
import re
import unicodedata
import urllib.parse
from unittest import mock

from hypothesis import given, strategies as st

import zelmora_loader as z

NAME = st.text(st.sampled_from("abcXYZ019 ._-é"), min_size=1, max_size=8).filter(lambda n: n.strip(". "))


@st.composite
def windows_homes(draw):
    drive = draw(st.sampled_from("CDz")) + ":"
    top = draw(st.sampled_from(["Users", "Profiles", "home", "Data\\People"]))
    return "\\".join([drive, top] + draw(st.lists(NAME, min_size=1, max_size=2)))


@st.composite
def posix_homes(draw):
    top = draw(st.sampled_from(["home", "srv", "Users", "var/lib"]))
    return "/" + "/".join([top] + draw(st.lists(NAME, min_size=1, max_size=2)))


def _lower_hex(text):
    return re.sub(r"%[0-9A-F]{2}", lambda m: m[0].lower(), text)


# Each spelling turns a Windows path (backslashes) into the form a text may carry it in.
WINDOWS_SPELLINGS = {
    "plain": lambda p: p,
    "slashes": lambda p: p.replace("\\", "/"),
    "escaped": lambda p: p.replace("\\", "\\\\"),
    "escaped twice": lambda p: p.replace("\\", "\\\\\\\\"),
    "json slashes": lambda p: p.replace("\\", "\\/"),
    "other case": lambda p: p.swapcase(),
    "url": lambda p: urllib.parse.quote(p, safe=""),
    "url, lower hex": lambda p: _lower_hex(urllib.parse.quote(p, safe="")),
    "url path": lambda p: urllib.parse.quote(p.replace("\\", "/"), safe="/"),
    "form": lambda p: urllib.parse.quote_plus(p, safe=""),
}
POSIX_SPELLINGS = {
    "plain": lambda p: p,
    "json slashes": lambda p: p.replace("/", "\\/"),
    "url": lambda p: urllib.parse.quote(p, safe=""),
    "url, lower hex": lambda p: _lower_hex(urllib.parse.quote(p, safe="")),
    "url path": lambda p: urllib.parse.quote(p, safe="/"),
}


def short_form(path):
    """An 8.3-like form of a Windows path, as the system might give it."""
    drive, *names = path.split("\\")
    return "\\".join([drive] + [re.sub(r"[ .]", "", name).upper()[:6] + "~1" for name in names])


@given(st.booleans(), st.data(), st.booleans())
def test_a_generated_home_goes_in_every_spelling(windows, data, short):
    home = data.draw(windows_homes() if windows else posix_homes(), label="home")
    spellings = WINDOWS_SPELLINGS if windows else POSIX_SPELLINGS
    spell = spellings[data.draw(st.sampled_from(sorted(spellings)), label="spelling")]
    given_short = short_form(home) if windows and short else None
    sep = "\\" if windows else "/"
    # The home, or its short form, followed by the rest of a path or by nothing.
    target = given_short or home
    rest = data.draw(st.sampled_from(["", sep + "AppData" + sep + "x.py", sep]), label="rest")
    text = spell(target + rest)
    before = data.draw(st.sampled_from(["", "at ", 'File "', "p="]), label="before")
    after = data.draw(st.sampled_from(["", '", line 3', " and more"]), label="after")
    with mock.patch.dict(os.environ, {"HOME": home}), mock.patch.object(z, "_HOMES", {}), \
            mock.patch.object(z, "_short_path", {home: given_short}.get):
        private = z.private_paths(before + text + after)
    assert private == before + "~" + spell(rest) + after


# Names outside ASCII: Cyrillic, CJK, accented Latin, characters beyond U+FFFF, and all of them mixed
# with ASCII. Each alphabet keeps its letters' case pairs one character long.
ALPHABETS = ["АБВГДЕЖЗИЙЯабвгдежзийя", "山田太郎花子李王", "àáâãäåçèéêëìíîïñòóôõöùúûüýÀÉÎÕÜŁłŒœ",
             "\U0001f600\U0001f916\U00020000\U0002a6d6\U0001d49c"]
LATIN1 = "àáâãäåçèéêëìíîïñòóôõöùúûüýÀÉÎÕÜ"
WIDE_NAMES = st.one_of(
    [st.text(st.sampled_from(letters), min_size=1, max_size=6) for letters in ALPHABETS]
    + [st.text(st.sampled_from("".join(ALPHABETS) + "abcXYZ019 ._-"), min_size=1, max_size=8)]
).filter(lambda n: n.strip(". ") and re.search(r"[^\x00-\x7f]", n))
LATIN1_NAMES = st.text(st.sampled_from(LATIN1 + "abc ."), min_size=1, max_size=8).filter(
    lambda n: re.search(r"[^\x00-\x7f]", n))


def _upper_hex(text):
    return re.sub(r"\\u[0-9a-f]{4}", lambda m: "\\u" + m[0][2:].upper(), text)


def _every_character_escaped(text):
    units = text.encode("utf-16-be")
    return "".join("\\u" + units[i:i + 2].hex() for i in range(0, len(units), 2))


# Each spelling turns a text into the form another text may carry it in.
WIDE_SPELLINGS = {
    "plain": lambda t: t,
    "other case": lambda t: t.swapcase(),
    "json": lambda t: json.dumps(t)[1:-1],
    "json, upper hex": lambda t: _upper_hex(json.dumps(t)[1:-1]),
    "json twice": lambda t: json.dumps(json.dumps(t)[1:-1])[1:-1],
    "ascii()": lambda t: ascii(t)[1:-1],
    "repr()": lambda t: repr(t)[1:-1],
    "repr() of bytes": lambda t: repr(t.encode("utf-8"))[2:-1],
    "\\u005c separators": lambda t: t.replace("\\", "\\u005c"),
    "eight backslashes": lambda t: t.replace("\\", "\\" * 8),
    "url": lambda t: urllib.parse.quote(t, safe=""),
    "url twice": lambda t: urllib.parse.quote(urllib.parse.quote(t, safe=""), safe=""),
    "url, latin-1": lambda t: urllib.parse.quote(t, safe="", encoding="latin-1"),
    "nfd": lambda t: unicodedata.normalize("NFD", t),
}
# How the drive is written, what is left of that once the home is gone, and the separator.
DRIVES = {
    "drive": ("{}:", "", "\\"),
    "administrative share": ("\\\\localhost\\{}$", "\\\\localhost\\", "\\"),
    "file URL": ("file:///{}|", "file:///", "/"),
}


@given(st.data())
def test_a_name_outside_ascii_goes_in_every_spelling(data):
    in_users = data.draw(st.booleans(), label="in \\Users\\")
    spelling = data.draw(st.sampled_from(sorted(WIDE_SPELLINGS)), label="spelling")
    name = data.draw(LATIN1_NAMES if spelling == "url, latin-1" else WIDE_NAMES, label="name")
    drive, lead, sep = DRIVES[data.draw(st.sampled_from(sorted(DRIVES)), label="drive")]
    top = sep.join(["C" if in_users else "D", "Users" if in_users else "Profiles"])
    home = "\\".join([top[0] + ":", top[2:], name])
    rest = data.draw(st.sampled_from(["", sep + "AppData" + sep + "x.py", sep]), label="rest")
    # A known home's name may be written in JSON with every character escaped, ASCII ones too (a
    # name in a profile path is known by its escapes from U+00A0 up only). Such a text is spelled
    # further only in ways that keep its escapes escapes.
    escaped = not in_users and spelling not in ("\\u005c separators", "eight backslashes") \
        and not spelling.startswith("url") and data.draw(st.booleans(), label="every character escaped")
    inner = (lambda t: json.dumps(t)[1:-1]) if escaped else (lambda t: t)
    written = _every_character_escaped(name) if escaped else name
    spell = WIDE_SPELLINGS[spelling]
    text = spell(inner(drive.format(top[0]) + top[1:] + sep) + written + inner(rest))
    with mock.patch.dict(os.environ, {"HOME": "/nonexistent" if in_users else home}), \
            mock.patch.object(z, "_HOMES", {}):
        private = z.private_paths('at "' + text + '" and more')
    assert private == 'at "' + spell(inner(lead)) + "~" + spell(inner(rest)) + '" and more'
