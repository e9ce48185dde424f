"""Where the test command's builds are, for tests that read built files."""

import re
from pathlib import Path

import zelmora_edition  # noqa: F401  (for the tests that use the edition tool)

REPO = Path(__file__).resolve().parents[2]
BUILD = REPO / 'build'


def tree(preset):
    """The build tree of a preset; fails (not skips) when it was not built: the test command builds both."""
    path = BUILD / preset
    assert (path / 'CMakeCache.txt').exists(), f'{path} is not configured: run the test command (tools/test)'
    return path


def edition_file(preset):
    cache = (tree(preset) / 'CMakeCache.txt').read_text()
    return Path(re.search(r'^ZELMORA_EDITION_FILE:INTERNAL=(.*)$', cache, re.M).group(1))
