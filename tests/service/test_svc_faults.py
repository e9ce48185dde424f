"""Fault modes, switched at run time through the control channel."""

import base64
import hashlib
import http.client
import json
import os
import socket
import ssl
import stat
import time

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey

from service import testing
from service.control import Control, ControlError
from svc_client import fetch

RUNTIME = '/runtime?platform=win&part=python'


@pytest.mark.parametrize('mode,params,status,body', [
    ('too_many', {}, 429, {'code': '124'}),
    ('away', {}, 502, None),
    ('away', {'status': 503}, 503, None),
    ('away', {'status': 500}, 500, None),  # the lowest status an away reply may have
    ('busy', {}, 503, {'code': '118'}),
    ('busy', {'code': 151}, 503, {'code': '151'}),
    ('status', {'status': 404, 'code': '117'}, 404, {'code': '117'}),
    ('status', {'status': 400}, 400, {}),
    ('status', {'status': 500, 'html': True}, 500, None),
    ('home', {'use': 'https://h1.zelmora.test'}, 409, {'code': '150', 'use': 'https://h1.zelmora.test'}),
    ('home', {'use': ['https://h1.zelmora.test'], 'status': 403}, 403,
     {'code': '150', 'use': ['https://h1.zelmora.test']}),
])
def test_reply_modes(setup, server, mode, params, status, body):
    server.control.fault(mode, path='/ping', count=1, **params)
    reply = fetch(setup, server.url, '/ping')
    assert reply.status == status
    if body is None:  # the server is away: an HTML page, not JSON
        assert reply.headers['Content-Type'].startswith('text/html')
        assert not reply.body.lstrip().startswith(b'{')
    else:
        got = json.loads(reply.body)
        assert {k: got[k] for k in body} == body
    assert fetch(setup, server.url, '/ping').status == 200  # the count was one


def test_rules_match_by_prefix_and_count_down(setup, server):
    control = server.control
    control.fault('too_many', path='/runtime?platform=win&part=libs', count=2)
    control.fault('away', path='/core')
    assert fetch(setup, server.url, RUNTIME).status == 200
    statuses = [fetch(setup, server.url, '/runtime?platform=win&part=libs').status
                for _ in range(3)]
    assert statuses == [429, 429, 200]
    assert [fetch(setup, server.url, '/core').status for _ in range(3)] == [502] * 3
    assert [r['mode'] for r in control.faults()] == ['away']
    assert [r['fault'] for r in control.requests('/core')] == ['away'] * 3
    control.reset()
    assert control.faults() == []
    assert fetch(setup, server.url, '/core').status == 200


def test_first_matching_rule_wins(setup, server):
    server.control.fault('busy', path='/ping', count=1)
    server.control.fault('too_many', count=1)
    assert fetch(setup, server.url, '/ping').status == 503
    assert fetch(setup, server.url, '/ping').status == 429


def raw_get(setup, server, path):
    """Status, declared length and the bytes read before the body ended or broke."""
    conn = http.client.HTTPSConnection(server.address, server.port, timeout=10,
                                       context=ssl.create_default_context(cafile=setup.cert))
    try:
        conn.request('GET', path)
        response = conn.getresponse()
        length = response.getheader('Content-Length')
        try:
            body, complete = response.read(), True
        except http.client.IncompleteRead as e:
            body, complete = e.partial, False
        return response.status, length, body, complete
    finally:
        conn.close()


def test_drop_cuts_the_body_after_the_headers(setup, server):
    server.control.fault('drop', path=RUNTIME, count=1, after=20)
    status, length, body, complete = raw_get(setup, server, RUNTIME)
    assert status == 200 and not complete
    assert len(body) == 20 < int(length)


def test_drop_without_length_looks_like_a_short_body(setup, server):
    server.control.fault('drop', path=RUNTIME, count=1, after=20, no_length=True)
    status, length, body, complete = raw_get(setup, server, RUNTIME)
    assert (status, length) == (200, None)
    assert len(body) == 20


def test_hangup_closes_without_a_reply(setup, server):
    server.control.fault('hangup', path='/ping', count=1)
    with pytest.raises((http.client.HTTPException, ConnectionError)):
        fetch(setup, server.url, '/ping')


def test_no_length_sends_the_whole_body_without_content_length(setup, server):
    server.control.fault('no_length', path=RUNTIME, count=1)
    status, length, body, complete = raw_get(setup, server, RUNTIME)
    assert (status, length, complete) == (200, None, True)
    assert hashlib.sha256(body).hexdigest() == setup.runtime['python']


def test_slow_delivers_the_body_in_delayed_pieces(setup, server):
    server.control.fault('slow', path=RUNTIME, count=1, chunk=40, delay=0.05)
    started = time.monotonic()
    status, length, body, complete = raw_get(setup, server, RUNTIME)
    pieces = -(-len(body) // 40)
    assert complete and hashlib.sha256(body).hexdigest() == setup.runtime['python']
    assert time.monotonic() - started >= 0.05 * (pieces - 1)


def core_reply(setup, server):
    reply = fetch(setup, server.url, '/core')
    manifest = base64.b64decode(reply.headers.get('X-Manifest', ''))
    signature = base64.b64decode(reply.headers.get('X-Signature', ''))
    return reply, manifest, signature


def verifies(setup, manifest, signature):
    key = Ed25519PublicKey.from_public_bytes(base64.b64decode(setup.public_key))
    try:
        key.verify(signature, manifest)
        return True
    except InvalidSignature:
        return False


@pytest.mark.parametrize('params,signed,field,value', [
    ({'key': 'other'}, False, None, None),
    ({'platform': 'mac'}, True, 'platform', 'mac'),
    ({'size': 7}, True, 'size', 7),
    ({'sha256': '0' * 64}, True, 'sha256', '0' * 64),
])
def test_core_variants(setup, server, params, signed, field, value):
    server.control.fault('core', count=1, **params)
    reply, manifest, signature = core_reply(setup, server)
    assert reply.status == 200
    assert verifies(setup, manifest, signature) is signed
    if field:
        assert json.loads(manifest)[field] == value
    reply, manifest, signature = core_reply(setup, server)
    assert verifies(setup, manifest, signature)


def test_core_tamper_changes_the_body_not_the_manifest(setup, server):
    server.control.fault('core', count=1, tamper=True)
    reply, manifest, signature = core_reply(setup, server)
    fields = json.loads(manifest)
    assert verifies(setup, manifest, signature)
    assert fields['size'] == len(reply.body)
    assert fields['sha256'] != hashlib.sha256(reply.body).hexdigest()


@pytest.mark.parametrize('omit', [['X-Manifest'], ['X-Signature'], ['X-Manifest', 'X-Signature']])
def test_core_can_omit_headers(setup, server, omit):
    server.control.fault('core', count=1, omit=omit)
    reply = fetch(setup, server.url, '/core')
    assert reply.status == 200
    for name in ('X-Manifest', 'X-Signature'):
        assert (reply.headers.get(name) is None) == (name in omit)


def test_core_rule_leaves_other_paths_alone(setup, server):
    server.control.fault('core', key='other')
    assert fetch(setup, server.url, '/ping').status == 200
    assert server.control.faults()[0]['count'] is None
    assert [r['fault'] for r in server.control.requests()] == [None]


@pytest.mark.parametrize('spec', [
    {'mode': 'nope'}, {'mode': 'away', 'path': 'core'}, {'mode': 'away', 'count': 0},
    {'mode': 'away', 'status': 404}, {'mode': 'status'}, {'mode': 'home'},
    {'mode': 'slow', 'delay': -1}, {'mode': 'drop', 'after': 'x'}, {'mode': 'busy', 'after': 3},
    {'mode': 'core', 'omit': ['Content-Length']}, {'mode': 'core', 'key': 'mine'},
    {'mode': 'core', 'platform': 7}, {'mode': 'slow', 'chunk': 0}])
def test_bad_rules_are_refused(server, spec):
    with pytest.raises(ControlError):
        server.control.fault(**spec)
    assert server.control.faults() == []


def test_manifest_changes_need_the_release_key(setup, tmp_path):
    bare = setup._replace(release_key=None)
    with testing.instance(bare) as server:
        with pytest.raises(ControlError, match='release key'):
            server.control.fault('core', platform='mac')
        server.control.fault('core', key='other')


def test_control_socket_is_for_its_owner_only(server):
    assert stat.S_IMODE(os.stat(server.control_path).st_mode) == 0o600
    assert server.control.ping()['url'] == server.url


def test_control_answers_bad_lines_and_unknown_ops(server):
    with pytest.raises(ControlError, match='unknown op'):
        server.control.ask('launch')
    with socket.socket(socket.AF_UNIX) as sock:
        sock.connect(server.control_path)
        sock.sendall(b'not json\n[1]\n')
        lines = sock.makefile('rb')
        assert json.loads(lines.readline())['ok'] is False
        assert json.loads(lines.readline())['ok'] is False


def test_control_of_a_stopped_instance_fails_clearly(setup):
    with testing.instance(setup) as server:
        path = server.control_path
    with pytest.raises(ControlError):
        Control(path, timeout=1).ping()


def test_stop_cuts_slow_replies_and_clients_that_went_away(setup):
    with testing.instance(setup) as server:
        server.control.fault('slow', path=RUNTIME, chunk=1, delay=60)
        gone = socket.create_connection((server.address, server.port))
        tls = ssl.create_default_context(cafile=setup.cert).wrap_socket(
            gone, server_hostname=server.address)
        tls.sendall(f'GET {RUNTIME} HTTP/1.1\r\nHost: x\r\n\r\n'.encode())
        tls.close()  # the client leaves mid-reply
        conn = ssl.create_default_context(cafile=setup.cert).wrap_socket(
            socket.create_connection((server.address, server.port), timeout=10),
            server_hostname=server.address)
        conn.sendall(f'GET {RUNTIME} HTTP/1.1\r\nHost: x\r\n\r\n'.encode())
        assert conn.recv(4096).startswith(b'HTTP/1.1 200')
    received = b''
    while True:  # the instance is stopped: the slow body ends at once
        piece = conn.recv(4096)
        if not piece:
            break
        received += piece
    conn.close()
    assert len(received) < 10
