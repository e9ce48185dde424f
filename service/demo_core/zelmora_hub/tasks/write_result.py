"""Run-mode target of the demo core, started by the "spawn" button.

Runs as the main program of a child loader: sys.argv[1] is a token from the
parent. Writes one line into "demo-result.txt" in the data folder: the token,
the greeting read from the archive, and whether the core is in memory.
"""

import os
import sys

import zelmora_loader as loader

token = sys.argv[1] if len(sys.argv) > 1 else ''
package = os.path.dirname(os.path.dirname(__file__))
with open(os.path.join(package, 'data', 'greeting.txt'), encoding='utf-8') as f:
    greeting = f.read().strip()
in_memory = os.environ.get('ZELMORA_IN_MEMORY') == '1'

result = os.path.join(loader.ROOT, 'demo-result.txt')
with open(result + '.tmp', 'w', encoding='utf-8') as f:
    f.write(f'child {token}: {greeting} (in memory: {"yes" if in_memory else "no"})\n')
os.replace(result + '.tmp', result)
