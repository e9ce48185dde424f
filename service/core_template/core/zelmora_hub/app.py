"""The core's view and its action: everything but main, which imports this module."""

TITLE = 'Zelmora Pro'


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
