"""The demo core as the real loader runs it: fetched from the service, run from memory."""

import pytest

from service import testing

WAIT = 20


def test_every_button_against_the_service(setup, tmp_path):
    with testing.instance(setup) as server, testing.app(setup, server, tmp_path / 'data') as app:
        app.view_with('greet')
        app.send('text\tname\tAda', 'text\tcode\t118', 'click\tgreet')
        assert app.view_with('result', 'Hello')['result'][4] == 'Hello, Ada!'
        app.send('click\tping')
        assert app.view_with('result', 'Server answered')['result'][0] == 'text'
        app.send('click\texplain')
        view = app.view_with('detail', 'Error 118')
        assert view['result'][4].startswith('Error 118: ')
        app.send('click\tfiles')
        assert 'data: greeting.txt, notes.txt' in app.view_with('result', 'Greetings')['result'][4]
        app.send('click\tspawn')
        assert app.view_with('result', 'child ')['result'][4].endswith('(in memory: yes)')
        app.send('click\treport')
        app.view_with('result', 'Report sent.')
        assert server.control.reports()[-1] == {
            'where': 'demo core', 'error': 'The report button was pressed.',
            'version': 'demo-1.0'}
        headers = server.control.requests('/core')[0]['headers']
        assert headers['x-platform'] == 'win' and headers['x-release-key'] == setup.key_id
        app.send('click\trestart')
        assert app.wait(WAIT) == 75


@pytest.mark.parametrize('action,status', [('click\tquit', 0), ('click\tcrash', 1), (None, 0)])
def test_exit_paths(setup, tmp_path, action, status):
    with testing.instance(setup) as server, testing.app(setup, server, tmp_path / 'data') as app:
        app.view_with('greet')
        if action:
            app.send(action)
        else:
            app.close_window()
        assert app.wait(WAIT) == status
