class ToolError(Exception):
    """A failure the command line reports as one clear line (exit status 1)."""


def read_bytes(path):
    """The whole file, or a ToolError naming it."""
    try:
        with open(path, 'rb') as f:
            return f.read()
    except OSError as e:
        raise ToolError(f'{path}: {e.strerror}') from None
