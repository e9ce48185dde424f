// A Qt Widgets program that starts its application object and ends: the part of the Linux host's
// start that Qt itself takes, for bench/linux_host.py.
#include <QApplication>

int main(int argc, char** argv) {
    const QApplication application(argc, argv);
    return 0;
}
