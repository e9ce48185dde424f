"""Walks the client offscreen through what a newcomer does in its window: the setup page, both
installs, Continue, the demo core's view and a button; saves a screenshot of each state; closes the
window. Run by tools/run inside its network namespace, with the service running."""

import os
import sys
from pathlib import Path

from host_driver import Host


def main(screenshots):
    screenshots = Path(screenshots)
    screenshots.mkdir(parents=True, exist_ok=True)
    host = Host(os.environ['XDG_DATA_HOME'])
    step = iter(range(1, 100))

    def shot(name):
        path = screenshots / f'{next(step):02d}-{name}.png'
        host.command(f'shot {path}')
        print('  ', path)

    try:
        install_and_continue(host, shot)
        host.wait_state(has_text('Zelmora Pro demo core'), timeout=60)
        shot('demo-core')
        host.command(f'type {control_id(host, "Your name")} newcomer')
        host.command(f'click {host.button("Greet")}')
        host.wait_state(has_text('Hello, newcomer!'))
        shot('greeted')
        status = host.close_and_wait(30)
        print('client ended with', status)
        return status
    finally:
        host.stop()


def install_and_continue(host, shot):
    """The setup page's steps that are still to do: both installs, then Continue."""
    host.wait_state(lambda state: state['controls'])
    for button in ('Install Python', 'Install the libraries'):
        if any(c.get('text') == button for c in host.state()['controls']):
            shot('setup-page' if button == 'Install Python' else 'python-installed')
            host.wait_state(enabled(button))
            host.command(f'click {host.button(button)}')
            host.wait_state(lambda state: not any(c.get('text') == button for c in state['controls'])
                            or enabled(button)(state), timeout=300)
    if any(c.get('text') == 'Continue' for c in host.state()['controls']):
        shot('installed')
        host.command(f'click {host.button("Continue")}')


def has_text(text):
    return lambda state: any(c.get('text') == text for c in state['controls'])


def enabled(text):
    return lambda state: any(c.get('text') == text and c['enabled'] for c in state['controls'])


def control_id(host, placeholder):
    return next(c['id'] for c in host.state()['controls'] if c.get('placeholder') == placeholder)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
