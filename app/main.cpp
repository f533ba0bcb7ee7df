#include "ShutdownSignals.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle("Corvane");
    ShutdownSignals stop;
    QObject::connect(&stop, &ShutdownSignals::requested, &app, [] { QApplication::quit(); });
    w.show();
    return app.exec();
}
