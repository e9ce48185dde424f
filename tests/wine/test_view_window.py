"""The renderer and the shell on the real main window under Wine: the in-process test program, and
screenshots of sample views (PNG files in build/windows/screenshots, for a person to look at)."""

import subprocess

from wine_driver import WINDOWS, wine

TESTS = WINDOWS / 'view_window_tests.exe'
SHOTS = WINDOWS / 'screenshots'


def test_real_window_and_controls(display):
    program = wine(display, TESTS, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        output, _ = program.communicate(timeout=120)
    finally:
        if program.poll() is None:
            program.kill()
    assert program.returncode == 0, output
    assert '[  PASSED  ]' in output, output


def screenshot(display, name):
    program = wine(display, TESTS, '--show', name, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ready = program.stdout.readline().split()
        assert ready and ready[0] == 'ready', ready
        width, height = int(ready[1]), int(ready[2])
        SHOTS.mkdir(exist_ok=True)
        image = subprocess.run(['xwd', '-root', '-display', display, '-silent'], capture_output=True, timeout=30,
                               check=True).stdout
        png = SHOTS / f'{name}.png'
        subprocess.run(['/usr/bin/convert', 'xwd:-', '-crop', f'{width}x{height}+0+0', '+repage', f'png:{png}'],
                       input=image, timeout=30, check=True)
        program.stdin.write('\n')
        program.stdin.flush()
        assert program.wait(20) == 0
    finally:
        if program.poll() is None:
            program.kill()
    return png


def test_screenshots_of_sample_views(display):
    for name in ('sample', 'tall'):
        png = screenshot(display, name)
        assert png.stat().st_size > 1000
