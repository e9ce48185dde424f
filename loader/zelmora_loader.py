"""Zelmora Pro loader.

The host streams this module into a child Python process: the boot line reads
it as the first chunk of the start-up stream and runs it as the main module.
In application mode it drives the host's window, fetches the signed core,
keeps it in memory and runs it; in run mode it runs one file of the core.

Imported as a plain module (tests do this) it reads nothing and starts nothing.

Lines that end in "# edition" carry values of the deployment: the build
replaces their values with the edition's before it stores the script in the
host image. The values here are the dev edition's, less its trust anchor.
"""

import sys

# ---------------------------------------------------------------------------
# Header: constants, start-up stream, configuration
# ---------------------------------------------------------------------------

BOOT = "import sys;r=sys.stdin.buffer;_zelmora_src=r.read(int(r.readline()));exec(compile(_zelmora_src,'zelmora','exec'))"

SERVER_NAMES = ('https://127.0.0.1', 'https://127.0.0.2')  # edition
BACKUP = {'https://127.0.0.1': 'https://127.0.0.2', 'https://127.0.0.2': 'https://127.0.0.1'}  # edition
HOME_SUFFIXES = ('zelmora.test',)  # edition
CLOUDFLARE_V4 = ('127.0.0.3', '127.0.0.4')  # edition
INTERNET_CHECK = 'https://127.0.0.5/cdn-cgi/trace'  # edition
OFFICIAL_LINE = 'Official web site and community chat: zelmora.test'  # edition
WEB_SITE = 'zelmora.test'  # edition
TRUST_ROOTS_HEX = ''  # edition

# ---------------------------------------------------------------------------
# View client
# ---------------------------------------------------------------------------

# ---------------------------------------------------------------------------
# Service client
# ---------------------------------------------------------------------------

# ---------------------------------------------------------------------------
# Connection diagnosis and message tables
# ---------------------------------------------------------------------------

# ---------------------------------------------------------------------------
# Core delivery and in-memory archive
# ---------------------------------------------------------------------------

# ---------------------------------------------------------------------------
# Error reports
# ---------------------------------------------------------------------------

# ---------------------------------------------------------------------------
# In-memory imports and installation
# ---------------------------------------------------------------------------

# ---------------------------------------------------------------------------
# Modes: application start, run mode, spawn
# ---------------------------------------------------------------------------
