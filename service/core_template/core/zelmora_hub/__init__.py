"""A new core: one view and one action. Copy service/core_template and make it yours.

The loader fetches this package, keeps it in memory and calls main(window, loader).
docs/cores.md is the contract; tools/run --core DIR --watch shows every saved change.
"""

import traceback

VERSION = 'template-1'  # sent with every report; change it with each release
TITLE = 'Zelmora Pro'


def main(window, loader):
    loader.CONFIG['version'] = VERSION
    try:
        return run(window, loader)
    except Exception:
        # The loader prints the traceback where nobody sees it on Windows: send it to the service too.
        loader.report('core main', traceback.format_exc())
        raise


def run(window, loader):
    result = 'Type your name and press Greet.'
    while True:
        # show() writes nothing when the view is unchanged, so every turn of the loop may call it.
        window.show(TITLE, home_view(result))
        event = window.next(1.0)
        if event is None:
            continue
        if event[0] == 'close':
            return 0
        if event == ['click', 'greet']:
            result = greet(window.texts.get('name', ''))


def home_view(result):
    # The same kinds and ids in every view: the window updates in place and keeps what was typed.
    return [
        ('head', 'heading', True, '', 'My core'),
        ('input', 'name', True, '', 'Your name'),
        ('button', 'greet', True, '', 'Greet'),
        ('text', 'result', True, '', result),
    ]


def greet(name):
    return f'Hello, {name.strip() or "stranger"}!'
