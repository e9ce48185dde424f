"""check-store: a store against the edition its clients are built with; and publish-core's refusal of
a key the store's current core is not signed with, or of a store folder that is not there."""

import json
import shutil
from pathlib import Path

import pytest

import zelmora_edition
from service import keys, store
from service.testing import REPO
from svc_cli import service

EDITION_DIR = Path(REPO) / 'edition'
DEMO_CORE = f'{REPO}/service/demo_core'


@pytest.fixture(scope='module')
def served(tmp_path_factory):
    """(edition file, store folder) of a dev edition and a store that serves exactly it."""
    folder = tmp_path_factory.mktemp('store-check')
    edition = zelmora_edition.make_dev(folder / 'edition')
    (folder / 'store').mkdir()
    for part in ('python', 'libs'):
        service('publish-runtime', folder / 'edition' / 'runtime' / f'{part}.zip', '--store', folder / 'store',
                '--part', part)
    service('publish-core', DEMO_CORE, '--store', folder / 'store', '--key', folder / 'edition' / 'release-key.pem',
            '--version', '1.0.0')
    return edition, folder / 'store'


def copy_of(served, tmp_path):
    shutil.copytree(served[1], tmp_path / 'store')
    return tmp_path / 'store'


def other_key(tmp_path):
    keys.generate(tmp_path / 'other.pem')
    return tmp_path / 'other.pem'


def test_a_store_that_serves_the_edition_passes(served):
    result = service('check-store', '--edition', served[0], '--store', served[1])
    key_id = keys.key_id(zelmora_edition.load(served[0])['release_key'])
    assert result.stdout == (f"{served[1]}: the core 1.0.0 (win) verifies with the release key {key_id}; "
                             f"the runtime parts are the edition's\n")


def core_of_another_key(store_dir, tmp_path):
    service('publish-core', DEMO_CORE, '--store', store_dir, '--key', other_key(tmp_path), '--new-release-key')


def another_libs_part(store_dir, tmp_path):
    service('publish-runtime', EDITION_DIR / 'release.example.toml', '--store', store_dir, '--part', 'libs',
            check=False)  # not a zip: refused, the edition's part stays
    other = shutil.make_archive(str(tmp_path / 'other'), 'zip', EDITION_DIR / 'dev_runtime' / 'python')
    service('publish-runtime', other, '--store', store_dir, '--part', 'libs')


def changed_archive(store_dir, tmp_path):
    folder = store_dir / 'core' / 'win' / (store_dir / 'core' / 'win' / 'current').read_text().strip()
    (folder / 'archive').write_bytes((folder / 'archive').read_bytes() + b'\0' * 512)


# (name, change to a copy of the good store, the faults named)
STORE_FAULTS = [
    ('core signed with another key', core_of_another_key,
     ['error: the current core for win is not signed with the release key ']),
    ('no core', lambda s, t: shutil.rmtree(s / 'core'), ['error: no core is published for win']),
    ('archive not the manifest\'s', changed_archive,
     ['error: the current core for win is not the archive its manifest describes']),
    ('runtime part missing', lambda s, t: (s / 'runtime' / 'win' / 'python.zip').unlink(),
     ['error: the runtime part python is not published for win']),
    ('another runtime part', another_libs_part, ['error: the runtime part libs has SHA-256 ']),
    ('both wrong', lambda s, t: shutil.rmtree(s / 'runtime') or core_of_another_key(s, t),
     ['not signed with the release key', 'the runtime part python is not published',
      'the runtime part libs is not published']),
]


@pytest.mark.parametrize('change, faults', [c[1:] for c in STORE_FAULTS], ids=[c[0] for c in STORE_FAULTS])
def test_check_store_names_every_fault(served, tmp_path, change, faults):
    store_dir = copy_of(served, tmp_path)
    change(store_dir, tmp_path)
    result = service('check-store', '--edition', served[0], '--store', store_dir, check=False)
    assert result.returncode == 1
    lines = result.stdout.splitlines()
    assert len(lines) == len(faults) and all(f in line for f, line in zip(faults, lines)), result.stdout
    assert all(line.startswith(f'{store_dir}: error: ') for line in lines)


def test_check_store_without_a_store_or_with_a_wrong_edition(served, tmp_path):
    missing = service('check-store', '--edition', served[0], '--store', tmp_path / 'nothing', check=False)
    assert missing.returncode == 1 and missing.stderr == f'service: error: {tmp_path}/nothing: no such store folder\n'
    wrong = service('check-store', '--edition', EDITION_DIR / 'release.example.toml', '--store', served[1],
                    check=False)
    assert wrong.returncode == 1 and 'block.release_key is missing' in wrong.stderr


def test_publish_core_keeps_the_store_on_its_release_key(served, tmp_path):
    store_dir = copy_of(served, tmp_path)
    before = store.read_core(store_dir, 'win')
    other = other_key(tmp_path)
    refused = service('publish-core', DEMO_CORE, '--store', store_dir, '--key', other, check=False)
    assert refused.returncode == 1
    assert refused.stderr.startswith(f'service: error: {store_dir}: the current core for win does not verify with '
                                     f'the release key {keys.key_id(keys.public_text(keys.load_private_key(other)))}')
    assert '--new-release-key' in refused.stderr
    assert store.read_core(store_dir, 'win') == before
    # The store's own key publishes, and so does another one when told to.
    service('publish-core', DEMO_CORE, '--store', store_dir, '--key', served[0].parent / 'release-key.pem')
    forced = service('publish-core', DEMO_CORE, '--store', store_dir, '--key', other, '--new-release-key')
    assert json.loads(forced.stdout)['platform'] == 'win'
    # An empty store, or an empty platform of it, takes any key.
    service('publish-core', DEMO_CORE, '--store', store_dir, '--key', served[0].parent / 'release-key.pem',
            '--platform', 'mac')
    (tmp_path / 'empty').mkdir()
    service('publish-core', DEMO_CORE, '--store', tmp_path / 'empty', '--key', other)


def test_publish_core_into_a_missing_store_folder_is_an_error(served, tmp_path):
    result = service('publish-core', DEMO_CORE, '--store', tmp_path / 'typo', '--key',
                     served[0].parent / 'release-key.pem', check=False)
    assert result.returncode == 1
    assert result.stderr == f'service: error: {tmp_path}/typo: no such store folder\n'
    assert not (tmp_path / 'typo').exists()
