"""Reports: every accepted report is in the file, whole, even under concurrent posts."""

import concurrent.futures
import json

from service import testing
from svc_client import fetch

THREADS = 8
PER_THREAD = 25


def test_concurrent_reports_are_all_kept_and_never_torn(setup, tmp_path):
    store = tmp_path / 'store'
    store.mkdir()
    with testing.instance(setup, store_dir=str(store)) as server:

        def post(n):
            # Sizes up to ~60 KB, so that a torn or interleaved write would show.
            report = {'where': f'thread {n}', 'error': 'x' * (n * 397 % 60000), 'version': str(n)}
            reply = fetch(setup, server.url, '/report', 'POST', json.dumps(report).encode(),
                          {'Content-Type': 'application/json'})
            return n, reply.status

        with concurrent.futures.ThreadPoolExecutor(THREADS) as pool:
            results = list(pool.map(post, range(THREADS * PER_THREAD)))
    assert all(status == 200 for _, status in results)
    lines = (store / 'reports.jsonl').read_bytes().split(b'\n')
    assert lines[-1] == b''
    reports = [json.loads(line) for line in lines[:-1]]
    assert sorted(int(r['version']) for r in reports) == list(range(THREADS * PER_THREAD))
    assert all(len(r['error']) == int(r['version']) * 397 % 60000 for r in reports)
