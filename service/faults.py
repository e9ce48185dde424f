"""Fault modes: rules that make an instance misbehave on purpose, set at run time.

A rule names a mode, the requests it applies to (`path`: a prefix of the
request target, query included, so "/runtime?platform=win&part=libs" picks one
part) and how many of them (`count`, None for every one). Rules are tried in
the order they were set; the first that matches a request is used for it and
one of its count is spent. A rule whose count is spent is gone.

Modes and their parameters:

    too_many     429 with JSON code "124"
    away         `status` (default 502, 500 or more) with an HTML body
    busy         503 with a JSON `code` (default "118")
    status       any `status` (100..599) with a JSON `code` (optional), or an HTML
                 body with `html` true
    home         `status` (default 409) with JSON code "150" and `use` (required:
                 a URL text, or a list whose first element is the URL)
    hangup       close the connection without any reply
    drop         send the headers and `after` bytes of the body (default half of
                 it), then close the connection; Content-Length is sent unless
                 `no_length` is true
    no_length    reply without Content-Length; the end of the body closes the connection
    slow         wait `wait` seconds (default 0) before the reply, then send the
                 body in pieces of `chunk` bytes (default 1024) every `delay`
                 seconds (default 0.2)
    core         only "/core" replies: `key` "other" signs with a fresh key;
                 `platform`, `size`, `sha256` put other values into a manifest
                 signed by the release key; `omit` lists reply headers to leave
                 out ("X-Manifest", "X-Signature"); `tamper` true changes one byte
                 of the body after the manifest was made
"""

import threading

MODES = ('too_many', 'away', 'busy', 'status', 'home', 'hangup', 'drop', 'no_length',
         'slow', 'core')
_PARAMS = {
    'too_many': (),
    'away': ('status',),
    'busy': ('code',),
    'status': ('status', 'code', 'html'),
    'home': ('status', 'use'),
    'hangup': (),
    'drop': ('after', 'no_length'),
    'no_length': (),
    'slow': ('wait', 'chunk', 'delay'),
    'core': ('key', 'platform', 'size', 'sha256', 'omit', 'tamper'),
}
RESIGNING = ('platform', 'size', 'sha256')
MAX_WAIT = 600.0


class Rule:
    def __init__(self, rule_id, mode, path, count, params):
        self.id, self.mode, self.path, self.count, self.params = \
            rule_id, mode, path, count, params

    def matches(self, target):
        if self.mode == 'core' and not target.startswith('/core'):
            return False
        return target.startswith(self.path)

    def describe(self):
        return {'id': self.id, 'mode': self.mode, 'path': self.path,
                'count': self.count, **self.params}


def check(mode, path, count, params, can_resign):
    """Validates a rule; raises ValueError with a message for the caller."""
    if mode not in MODES:
        raise ValueError(f'unknown mode {mode!r}; modes: {", ".join(MODES)}')
    if not isinstance(path, str) or not path.startswith('/'):
        raise ValueError('path must be a text that starts with "/"')
    if count is not None and (type(count) is not int or count < 1):
        raise ValueError('count must be a positive integer or null (every request)')
    unknown = set(params) - set(_PARAMS[mode])
    if unknown:
        raise ValueError(f'mode {mode} takes no {", ".join(sorted(unknown))}')
    p = dict(params)
    if 'status' in p and (type(p['status']) is not int or not 100 <= p['status'] <= 599):
        raise ValueError('status must be an integer from 100 to 599')
    if mode == 'away' and p.get('status', 502) < 500:
        raise ValueError('an away reply has a status of 500 or more')
    if mode == 'status' and 'status' not in p:
        raise ValueError('mode status needs a status')
    if mode == 'home' and not p.get('use'):
        raise ValueError('mode home needs use (the home server URL)')
    for name in ('wait', 'delay'):
        if name in p and (not _number(p[name]) or not 0 <= p[name] <= MAX_WAIT):
            raise ValueError(f'{name} must be a number of seconds from 0 to {MAX_WAIT:g}')
    for name, least in (('chunk', 1), ('after', 0), ('size', 0)):
        if name in p and (type(p[name]) is not int or p[name] < least):
            raise ValueError(f'{name} must be an integer of at least {least}')
    for name in ('platform', 'sha256'):
        if name in p and not isinstance(p[name], str):
            raise ValueError(f'{name} must be a text')
    if 'key' in p and p['key'] != 'other':
        raise ValueError('key can only be "other"')
    if 'omit' in p and (not isinstance(p['omit'], list)
                        or not set(p['omit']) <= {'X-Manifest', 'X-Signature'}):
        raise ValueError('omit must be a list of "X-Manifest" and "X-Signature"')
    if any(name in p for name in RESIGNING) and not can_resign:
        raise ValueError('this instance has no release key to sign a changed manifest')
    if 'code' in p and p['code'] is not None:
        p['code'] = str(p['code'])
    return p


def _number(value):
    return type(value) in (int, float)


class FaultTable:
    """The rules of one instance; every method may be called from any thread."""

    def __init__(self):
        self._lock = threading.Lock()
        self._rules = []
        self._next_id = 1

    def add(self, mode, path='/', count=None, params=None, can_resign=False):
        params = check(mode, path, count, params or {}, can_resign)
        with self._lock:
            rule = Rule(self._next_id, mode, path, count, params)
            self._next_id += 1
            self._rules.append(rule)
            return rule.id

    def take(self, target):
        """The rule that applies to a request target, one of its count spent; or None."""
        with self._lock:
            for rule in self._rules:
                if rule.matches(target):
                    if rule.count is not None:
                        rule.count -= 1
                        if rule.count == 0:
                            self._rules.remove(rule)
                    return rule
        return None

    def reset(self):
        with self._lock:
            self._rules.clear()

    def describe(self):
        with self._lock:
            return [rule.describe() for rule in self._rules]
