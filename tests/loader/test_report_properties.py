"""private_paths on generated home folders: every spelling a text may carry the home in is replaced,
and what surrounds it is kept."""

import os
import re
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
