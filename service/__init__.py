"""Reference service of Zelmora Pro: release tools, HTTPS API server, demo core.

Run from the repository root as ``python3 -m service COMMAND`` (see README.md).
Tests of other areas start instances through ``service.testing`` and steer them
through ``service.control.Control``.
"""
