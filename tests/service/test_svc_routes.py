"""Each route of the service against the contract the client relies on."""

import base64
import hashlib
import http.client
import io
import json
import os
import socket
import ssl
import tarfile

import pytest
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import (Ed25519PrivateKey,
                                                               Ed25519PublicKey)

from svc_client import fetch


def json_code(reply):
    assert reply.headers['Content-Type'] == 'application/json'
    return json.loads(reply.body)['code']


def test_ping_is_a_small_reply(setup, server):
    reply = fetch(setup, server.url, '/ping')
    assert reply.status == 200
    assert int(reply.headers['Content-Length']) == len(reply.body) <= 4096


@pytest.mark.parametrize('part', ['python', 'libs'])
def test_runtime_part_is_the_published_zip(setup, server, part):
    reply = fetch(setup, server.url, f'/runtime?platform=win&part={part}')
    assert reply.status == 200
    assert int(reply.headers['Content-Length']) == len(reply.body)
    assert hashlib.sha256(reply.body).hexdigest() == setup.runtime[part]


@pytest.mark.parametrize('query', [
    'platform=win&part=nope', 'platform=win', 'part=python', 'platform=mac&part=python',
    'platform=..%2Fwin&part=python', 'platform=win&part=..%2F..%2Fserver-key'])
def test_unknown_runtime_part_is_404_with_a_code(setup, server, query):
    reply = fetch(setup, server.url, '/runtime?' + query)
    assert reply.status == 404
    assert json_code(reply) == '132'


def core_parts(reply):
    manifest = base64.b64decode(reply.headers['X-Manifest'], validate=True)
    signature = base64.b64decode(reply.headers['X-Signature'], validate=True)
    return manifest, signature


def public_key(setup):
    return Ed25519PublicKey.from_public_bytes(base64.b64decode(setup.public_key))


def test_core_is_signed_and_described_by_its_manifest(setup, server):
    reply = fetch(setup, server.url, '/core', headers={'X-Platform': 'win'})
    assert reply.status == 200
    manifest, signature = core_parts(reply)
    public_key(setup).verify(signature, manifest)
    with pytest.raises(InvalidSignature):
        Ed25519PrivateKey.generate().public_key().verify(signature, manifest)
    fields = json.loads(manifest)
    assert fields['platform'] == 'win'
    assert fields['size'] == len(reply.body)
    assert fields['sha256'] == hashlib.sha256(reply.body).hexdigest()
    assert fields['version'] == 'demo-1.0'
    with tarfile.open(fileobj=io.BytesIO(reply.body)) as tar:
        names = tar.getnames()
    assert 'zelmora_hub/__init__.py' in names
    assert not [n for n in names if '__pycache__' in n or n.endswith('.pyc')]


def test_core_for_an_unpublished_platform_is_404_with_a_code(setup, server):
    reply = fetch(setup, server.url, '/core', headers={'X-Platform': 'mac'})
    assert reply.status == 404
    assert json_code(reply) == '125'


@pytest.mark.parametrize('method,path,status', [
    ('GET', '/nowhere', 404), ('GET', '/', 404), ('POST', '/ping', 405),
    ('GET', '/report', 405), ('DELETE', '/core', 405), ('PUT', '/report', 405)])
def test_other_requests_get_a_json_code(setup, server, method, path, status):
    body = b'{}' if method in ('POST', 'PUT') else None
    reply = fetch(setup, server.url, path, method=method, body=body)
    assert reply.status == status
    assert json_code(reply) == '199'
    assert [(r['method'], r['status']) for r in server.control.requests()] == [(method, status)]


def test_head_gets_no_body(setup, server):
    reply = fetch(setup, server.url, '/ping', method='HEAD')
    assert (reply.status, reply.body) == (405, b'')


def test_report_is_appended_as_one_line(setup, server):
    report = {'where': 'handshake', 'error': 'refused 118\nsecond line', 'version': ''}
    reply = fetch(setup, server.url, '/report', 'POST', json.dumps(report, indent=2).encode(),
                  {'Content-Type': 'application/json'})
    assert reply.status == 200
    assert server.control.reports()[-1] == report
    with open(f'{setup.store}/reports.jsonl', 'rb') as f:
        assert json.loads(f.read().splitlines()[-1]) == report


@pytest.mark.parametrize('body', [b'[1]', b'"text"', b'not json', b'\xff\xfe', b'',
                                  pytest.param(b'[' * 200000 + b']' * 200000, id='nested')])
def test_report_that_is_not_an_object_is_400_with_a_code(setup, server, body):
    before = len(server.control.reports())
    reply = fetch(setup, server.url, '/report', 'POST', body)
    assert reply.status == 400
    assert json_code(reply) == '199'
    assert len(server.control.reports()) == before


def test_request_log_keeps_path_method_and_headers(setup, server):
    fetch(setup, server.url, '/ping', headers={'X-Release-Key': 'abcdef0123456789'})
    fetch(setup, server.url, '/core')
    logged = server.control.requests('/ping')
    assert [(r['path'], r['method'], r['status']) for r in logged] == [('/ping', 'GET', 200)]
    assert logged[0]['headers']['x-release-key'] == 'abcdef0123456789'
    assert len(server.control.requests()) == 2
    server.control.clear_requests()
    assert server.control.requests() == []


def tls(setup, server):
    ctx = ssl.create_default_context(cafile=setup.cert)
    raw = socket.create_connection((server.address, server.port), timeout=5)
    return ctx.wrap_socket(raw, server_hostname=server.address)


@pytest.mark.parametrize('request_bytes', [
    b'garbage\r\n\r\n', b'GET /ping HTTP/9.9\r\n\r\n', b'GET /' + b'x' * 70000 + b' HTTP/1.1\r\n\r\n',
    b'POST /report HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n',
    b'POST /report HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}'],
    ids=['garbage', 'version', 'long-line', 'huge-length', 'short-body'])
def test_malformed_requests_never_take_the_server_down(setup, server, request_bytes):
    with tls(setup, server) as conn:
        try:
            conn.sendall(request_bytes)
            conn.shutdown(socket.SHUT_WR)
            conn.recv(65536)
        except OSError:
            pass
    assert fetch(setup, server.url, '/ping').status == 200


def head(length, method=b'POST', path=b'/report'):
    return method + b' ' + path + b' HTTP/1.1\r\nContent-Length: ' + length + b'\r\n\r\n'


def post(body):
    return head(b'%d' % len(body)) + body


def ask(setup, server, request_bytes):
    """The status and JSON code of the reply to raw request bytes."""
    with tls(setup, server) as conn:
        conn.sendall(request_bytes)
        response = http.client.HTTPResponse(conn)
        response.begin()
        return response.status, json.loads(response.read()).get('code')


# What a client can send at the parser, the routes and the report log: every reply carries a
# JSON code, none is a 500. An unknown method is 501, the answer for a method no route takes.
HOSTILE = {
    'superscript-length': (head(b'\xb2') + b'{}', 411, '199'),  # "²" as Latin-1
    'signed-length': (head(b'+2') + b'{}', 411, '199'),
    'hex-length': (head(b'0x2') + b'{}', 411, '199'),
    'float-length': (head(b'2e0') + b'{}', 411, '199'),
    'two-lengths': (b'POST /report HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}',
                    400, '199'),
    'length-and-chunked': (b'POST /report HTTP/1.1\r\nContent-Length: 2\r\n'
                           b'Transfer-Encoding: chunked\r\n\r\n{}', 400, '199'),
    'get-length-and-chunked': (b'GET /ping HTTP/1.1\r\nTransfer-Encoding: chunked\r\n'
                               b'Content-Length: 0\r\n\r\n', 400, '199'),
    'nineteen-digit-length': (head(b'9' * 19), 413, '199'),
    'twenty-digit-length': (head(b'0' * 18 + b'02') + b'{}', 400, '199'),
    'longer-than-int-reads': (head(b'0' * 5000), 400, '199'),
    'long-length-on-get': (head(b'0' * 5000, b'GET', b'/ping'), 400, '199'),
    'unknown-method': (b'BREW /ping HTTP/1.1\r\n\r\n', 501, '199'),
    'many-headers': (b'GET /ping HTTP/1.1\r\n' + b'X-A: 1\r\n' * 101 + b'\r\n', 431, '199'),
    'long-header': (b'GET /ping HTTP/1.1\r\nX-A: ' + b'a' * 70000 + b'\r\n\r\n', 431, '199'),
    'not-utf-8': (post(b'\xff\xfe'), 400, '199'),
    'utf-8-bom': (post(b'\xef\xbb\xbf{}'), 400, '199'),
    'long-number': (post(b'{"a":' + b'1' * 5000 + b'}'), 400, '199'),
    'deep-array': (post(b'[' * 200000 + b']' * 200000), 400, '199'),
    'deep-object': (post(b'{"a":' * 100000 + b'1' + b'}' * 100000), 400, '199'),
    'nul-in-path': (b'GET /%00 HTTP/1.1\r\n\r\n', 404, '199'),
    'nul-in-query': (b'GET /runtime?platform=%00&part=python HTTP/1.1\r\n\r\n', 404, '132'),
    'raw-bytes-platform': (b'GET /core HTTP/1.1\r\nX-Platform: \xff\x00' + b'../' * 100
                           + b'\r\n\r\n', 404, '125'),
}


@pytest.mark.parametrize('request_bytes, status, code', HOSTILE.values(), ids=HOSTILE.keys())
def test_hostile_requests_get_a_json_code_and_no_500(setup, server, request_bytes, status, code):
    before = len(server.control.reports())
    assert ask(setup, server, request_bytes) == (status, code)
    assert len(server.control.reports()) == before
    # Requests the standard parser refuses never reach the request log.
    assert [r['status'] for r in server.control.requests()] in ([status], [])


@pytest.mark.parametrize('inner', [(b'{"a":', b'}'), (b'[', b']')], ids=['objects', 'arrays'])
def test_a_report_nested_near_the_limit_is_kept_or_refused_never_a_500(setup, server, inner):
    # Around json's recursion limit a report can pass json.loads and still fail in
    # json.dumps, which runs a few frames deeper: the log must refuse it, not fail on it.
    opening, closing = inner
    log = f'{setup.store}/reports.jsonl'
    open(log, 'ab').close()
    statuses = {}
    for depth in range(900, 1001):
        before = os.path.getsize(log)
        nested = opening * (depth - 1) + b'1' + closing * (depth - 1)
        reply = ask(setup, server, post(b'{"a":' + nested + b'}'))
        statuses.setdefault(reply[0], []).append(depth)
        grown = os.path.getsize(log) > before
        assert (reply, grown) in (((200, None), True), ((400, '199'), False)), depth
    # The depths tried reach past what the log can write.
    assert set(statuses) == {200, 400}, statuses


def test_a_stalled_client_does_not_block_others(setup, server):
    with socket.create_connection((server.address, server.port)), tls(setup, server):
        assert fetch(setup, server.url, '/ping', timeout=5).status == 200
