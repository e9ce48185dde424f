"""A new core: one view and one action. Copy service/core_template and make it yours.

The loader fetches this package, keeps it in memory and calls main(window, loader).
docs/cores.md is the contract; tools/run --core DIR --watch shows every saved change.

This file stays import-light: main imports the rest of the core inside its guard, so an error
while it is imported (a missing module, a mistake at module level) is reported like any other.
"""

import traceback

VERSION = 'template-1'  # sent with every report; change it with each release


def main(window, loader):
    loader.CONFIG['version'] = VERSION
    try:
        from . import app
        return app.run(window, loader)
    except Exception:
        # The loader prints the traceback where nobody sees it on Windows: send it to the service too.
        loader.report('core main', traceback.format_exc())
        raise
