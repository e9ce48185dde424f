// The Windows entry: the host.
#include <windows.h>

#include "shell/shell.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return host_main(); }
