"""What the loader tests share besides fixtures: where the loader is, its source, the interpreter."""

import pathlib

REPO = pathlib.Path(__file__).resolve().parents[2]
LOADER_DIR = REPO / "loader"
SOURCE = (LOADER_DIR / "zelmora_loader.py").read_bytes()
PYTHON = "/usr/bin/python3"
