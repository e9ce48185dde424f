"""Error replies with any body: the service client always ends in a Refused with a code, never in
another error, whatever bytes a server (or something in front of it) sends."""

import json

import pytest
from hypothesis import HealthCheck, example, given, settings, strategies as st

from netfix import Server

JSON_VALUES = st.recursive(st.none() | st.booleans() | st.integers() | st.floats() | st.text(max_size=8),
                           lambda inner: st.lists(inner, max_size=3) | st.dictionaries(st.text(max_size=4), inner,
                                                                                        max_size=3),
                           max_leaves=6)
OBJECTS = st.fixed_dictionaries({}, optional={"code": JSON_VALUES, "use": JSON_VALUES, "message": JSON_VALUES})
BODIES = st.one_of(st.binary(max_size=64), OBJECTS.map(json.dumps).map(str.encode),
                   st.text(max_size=32).map(str.encode))


@pytest.fixture(scope="module")
def answering():
    """One plain HTTP server for every example; its answer is set before each call."""
    server = Server("127.0.0.1")
    yield server
    server.close()


@settings(max_examples=60, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.sampled_from([400, 403, 404, 409, 429, 500, 502, 503, 599]), BODIES)
@example(400, b"[" * 100000)
@example(500, b" {" + b"[" * 100000)
@example(409, b'{"code": "150", "use": ["https://a.zelmora.test", 3]}')
def test_any_error_reply_is_a_refusal_with_a_code(zl, answering, status, body):
    answering.default = (status, body)
    try:
        zl.call("/x", server=answering.url)
    except zl.Refused as refusal:
        code, use = refusal.code, getattr(refusal, "use", "")
    else:
        raise AssertionError("an error reply was taken as success")
    assert isinstance(code, str) and code
    if status >= 500 and not body.lstrip().startswith(b"{"):
        assert code == "131"  # the server is away
        return
    try:
        reply = json.loads(body)
    except (ValueError, RecursionError):
        reply = None
    if not isinstance(reply, dict):
        assert (code, use) == ("199", "")
    elif code != "150":
        assert use == ""
