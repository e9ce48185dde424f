"""The service's command line run in the test's own process."""

import contextlib
import io
import subprocess

from service import cli


def service(*args, check=True):
    """Runs a command in this process, as `python3 -m service` would."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = cli.main([str(a) for a in args])
        except SystemExit as e:  # argparse: --help and usage errors
            status = e.code
    result = subprocess.CompletedProcess(args, status, out.getvalue(), err.getvalue())
    if check:
        assert result.returncode == 0, result.stderr
    return result
