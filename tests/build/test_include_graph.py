"""tools/include_graph: the include graph between host folders and the folder cycles in it."""

import subprocess

import pytest

from build_tree import REPO

TOOL = REPO / 'tools' / 'include_graph'


def run(*args):
    return subprocess.run([str(TOOL), *map(str, args)], check=True, capture_output=True, text=True).stdout


def write_tree(root, includes):
    """One header per folder, including the first header of each folder it names."""
    for folder, targets in includes.items():
        (root / folder).mkdir(parents=True, exist_ok=True)
        (root / folder / 'x.h').write_text(''.join(f'#include "{target}/x.h"\n' for target in targets))


@pytest.mark.parametrize('includes, cycles', [
    ({'a': ['b'], 'b': ['c'], 'c': []}, 'no cycle\n'),
    ({'a': ['b'], 'b': ['a']}, 'cycle: a b\n  a -> b (1)\n  b -> a (1)\n'),
    # Two groups apart; the edge from one group into the other is in neither.
    ({'a': ['b'], 'b': ['a'], 'c': ['d'], 'd': ['e', 'a'], 'e': ['c']},
     'cycle: a b\n  a -> b (1)\n  b -> a (1)\n'
     'cycle: c d e\n  c -> d (1)\n  d -> e (1)\n  e -> c (1)\n'),
    # A platform's implementation is a folder of its own: calling back into the seam's user is no cycle.
    ({'platform': [], 'platform/win32': ['platform', 'shell'], 'shell': ['platform']}, 'no cycle\n'),
])
def test_cycles_are_the_folders_that_reach_each_other(tmp_path, includes, cycles):
    write_tree(tmp_path, includes)
    assert run('--cycles', tmp_path) == cycles


def test_edges_count_the_includes_of_each_pair(tmp_path):
    write_tree(tmp_path, {'a': ['b'], 'b': [], 'platform/posix': ['a', 'platform'], 'platform': []})
    (tmp_path / 'a' / 'y.cpp').write_text('#include "b/x.h"\n#include "a/x.h"\n')
    assert run(tmp_path) == 'a -> b (2)\nplatform/posix -> a (1)\nplatform/posix -> platform (1)\n'


def test_the_host_has_no_folder_cycle():
    # The subsystems are libraries linked in layers; a folder cycle would have no place in them.
    assert run('--cycles') == 'no cycle\n'


def write_files(root, includes):
    """Files by path under root, each including the files it names."""
    for path, targets in includes.items():
        (root / path).parent.mkdir(parents=True, exist_ok=True)
        (root / path).write_text(''.join(f'#include "{target}"\n' for target in targets))


@pytest.mark.parametrize('files, option, output', [
    # A header and its source are one node: the source's includes are the node's.
    ({'v/a.h': [], 'v/a.cpp': ['v/a.h', 'v/b.h'], 'v/b.h': [], 'v/b.cpp': ['v/b.h', 'v/c.h'], 'v/c.h': []},
     '--files', 'v/a -> v/b (1)\nv/b -> v/c (1)\n'),
    # A call circle through the sources is a cycle of files, though no header includes another.
    ({'v/a.h': [], 'v/a.cpp': ['v/b.h'], 'v/b.h': [], 'v/b.cpp': ['v/a.h'], 'w/c.cpp': ['v/a.h']},
     '--cycles --files', 'cycle: v/a v/b\n  v/a -> v/b (1)\n  v/b -> v/a (1)\n'),
    # --files=FOLDER keeps the includes between that folder's files only.
    ({'v/a.cpp': ['v/b.h', 'w/c.h'], 'v/b.h': [], 'w/c.h': ['w/d.h'], 'w/d.h': []},
     '--files=v', 'v/a -> v/b (1)\n'),
    ({'v/a.cpp': ['w/c.h'], 'w/c.cpp': ['v/a.h'], 'v/a.h': [], 'w/c.h': []}, '--cycles --files=v', 'no cycle\n'),
])
def test_the_file_mode_makes_a_header_and_its_source_one_node(tmp_path, files, option, output):
    write_files(tmp_path, files)
    assert run(*option.split(), tmp_path) == output


def test_the_view_has_no_file_cycle():
    # The view's files call one another one way: lines, renderer, layout, placement, the view model.
    assert run('--cycles', '--files=view') == 'no cycle\n'
