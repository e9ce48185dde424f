// The Linux entry: the Qt application, then the host.
#include <QApplication>

#include <csignal>

#include "shell/shell.h"

int main(int argc, char** argv) {
    // A loader that has gone away makes writes to its input fail instead of ending the host.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    return host_main();
}
