"""A plain HTTPS client for the service's tests: one request, the whole reply."""

import collections
import http.client
import ssl
import urllib.parse

Reply = collections.namedtuple('Reply', 'status headers body')


def fetch(setup, url, path, method='GET', body=None, headers=None, timeout=10):
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPSConnection(parts.hostname, parts.port or 443, timeout=timeout,
                                       context=ssl.create_default_context(cafile=setup.cert))
    try:
        conn.request(method, path, body=body, headers=headers or {})
        response = conn.getresponse()
        return Reply(response.status, response.headers, response.read())
    finally:
        conn.close()
