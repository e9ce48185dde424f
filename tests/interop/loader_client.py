"""The real loader's service client, driven one command a line; one JSON line answers each.

    python3 loader_client.py LOADER_FILE CONFIG_JSON

    call PATH   {"ok": true} or {"code": CODE}, with "route": the route that last carried a request
                (null for a direct connection, else [proxy host, port])
    why         {"kind": KIND}, from a fresh diagnosis
"""

import importlib.util
import json
import sys

spec = importlib.util.spec_from_file_location('zelmora_loader', sys.argv[1])
loader = importlib.util.module_from_spec(spec)
spec.loader.exec_module(loader)
loader.CONFIG.update(json.loads(sys.argv[2]))

for line in sys.stdin:
    command, _, argument = line.strip().partition(' ')
    if command == 'call':
        try:
            loader.call(argument, timeout=10)
            reply = {'ok': True}
        except loader.Refused as refused:
            reply = {'code': refused.code}
        via = loader.ROUTE['via']
        reply['route'] = list(via) if via else None
    elif command == 'why':
        reply = {'kind': loader.why_131(max_age=0)}
    else:
        reply = {'error': line}
    print(json.dumps(reply), flush=True)
