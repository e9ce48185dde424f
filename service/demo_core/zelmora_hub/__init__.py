"""Demo core: the smallest core that uses everything the loader offers a core.

The loader fetches this package as a signed archive, keeps it in memory and
calls ``main(window, loader)``: ``window`` is the view client, ``loader`` the
loader module. What ``main`` returns becomes the loader's exit status
(``loader.RESTART``, 75, makes the host start the loader again).

It is also the example for core authors: one view, an event loop, and one
small function per button in ``actions.py``.

The home view (title "Zelmora Pro"); every id is stable, end-to-end tests
drive the view through them:

    kind    id             what it is
    head    heading        "Zelmora Pro demo core"
    text    intro          one paragraph
    muted   sample_muted   one paragraph of each further text kind ...
    ok      sample_ok
    warn    sample_warn
    error   sample_error
    gap     gap
    check   remember       a check box; the view keeps its state ("1" checked)
    choice  speed          options Slow|Normal|Fast; the view keeps the index
    input   name           placeholder "Your name"
    input   code           placeholder "A result code, e.g. 118"
    button  greet          result "Hello, <name>!" (the name typed, or "stranger")
    button  ping           loader.call("/ping"): result "Server answered: <body>"
    button  explain        result loader.explain(<code>), detail loader.words(<code>)
    button  report         loader.report(...): result "Report sent."
    button  spawn          runs tasks/write_result.py in a run-mode child, which writes
                           "demo-result.txt" into the data folder; result its first line
    button  files          reads data/greeting.txt with open() and lists data/ with
                           os.listdir(): result "<greeting> (data: <names>)"
    button  restart        main returns loader.RESTART (75)
    button  quit           main returns 0
    button  crash          main raises RuntimeError (unhandled: the loader ends with 1)
    text    result         outcome of the last button: its text on success, "Failed: "
                           and the reason on failure, "Press a button." before the first
    muted   detail         second line of the outcome; empty (and taking no space) when
                           there is none

Every view has the same items with the same kinds and ids, and only their texts and
values change: the host then updates the controls in place and keeps what the user
typed, while a changed kind, id or item count would rebuild the view and empty every
input. A core that wants its inputs cleared can rely on such a rebuild.

Closing the window makes main return 0.
"""

from . import actions

VERSION = 'demo-1.0'
TITLE = 'Zelmora Pro'
SPEEDS = ['Slow', 'Normal', 'Fast']
EXITS = {'quit': 0}


def main(window, loader):
    # Reports sent through the loader carry the core's version.
    loader.CONFIG['version'] = VERSION
    state = {'remember': False, 'speed': 1, 'result': 'Press a button.', 'detail': ''}
    while True:
        # show() writes nothing when the view is unchanged, so calling it on
        # every turn of the loop costs nothing.
        window.show(TITLE, home_view(state))
        event = window.next(1.0)
        if not event:
            continue
        if event[0] == 'close':
            return 0
        if event[0] == 'check' and event[1:2] == ['remember']:
            state['remember'] = event[2:3] == ['1']
        elif event[0] == 'choice' and event[1:2] == ['speed'] and event[2:3]:
            state['speed'] = int(event[2]) if event[2].isdigit() else state['speed']
        elif event[0] == 'click' and len(event) > 1:
            button = event[1]
            if button == 'restart':
                return loader.RESTART
            if button in EXITS:
                return EXITS[button]
            if button == 'crash':
                raise RuntimeError('demo core: the crash button was pressed')
            action = actions.BUTTONS.get(button)
            if action:
                ok, text, detail = action(window, loader)
                state['result'] = text if ok else 'Failed: ' + text
                state['detail'] = detail


def home_view(state):
    items = [
        ('head', 'heading', True, '', 'Zelmora Pro demo core'),
        ('text', 'intro', True, '', 'This core shows what a core can use: views, the '
                                    'service, reports, run-mode children and its own files.'),
        ('muted', 'sample_muted', True, '', 'A muted paragraph.'),
        ('ok', 'sample_ok', True, '', 'An ok paragraph.'),
        ('warn', 'sample_warn', True, '', 'A warning paragraph.'),
        ('error', 'sample_error', True, '', 'An error paragraph.'),
        ('gap', 'gap', True, '', ''),
        ('check', 'remember', True, '1' if state['remember'] else '0', 'Remember me'),
        ('choice', 'speed', True, str(state['speed']), 'Speed', SPEEDS),
        ('input', 'name', True, '', 'Your name'),
        ('input', 'code', True, '', 'A result code, e.g. 118'),
    ]
    items += [('button', button, True, '', caption) for button, caption in (
        ('greet', 'Greet'), ('ping', 'Ping the server'), ('explain', 'Explain the code'),
        ('report', 'Send a report'), ('spawn', 'Run a child'), ('files', 'Read my files'),
        ('restart', 'Restart'), ('quit', 'Quit'), ('crash', 'Crash'))]
    items.append(('text', 'result', True, '', state['result']))
    items.append(('muted', 'detail', True, '', state['detail']))
    return items
