class ToolError(Exception):
    """A failure the command line reports as one clear line (exit status 1)."""
