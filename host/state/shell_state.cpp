/*
 * Defines the shared state; static storage starts zeroed, so the mode begins as setup.
 */
#include "state/shell_state.h"

ShellState shell;
