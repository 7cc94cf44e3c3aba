// The reference for the start-up figures: a bare Qt Widgets program that shows one window and,
// at its first event-loop turn, says so on standard error, as velmora does with
// "Application starting up".
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(900, 506);
    window.show();
    QTimer::singleShot(0, [] {
        std::fputs("window shown\n", stderr);
        std::fflush(stderr);
    });
    return app.exec();
}
