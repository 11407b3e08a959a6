/*
 * Sets the program up in two steps, before and after QApplication exists, then runs the main
 * window.
 */
#include "applicationsetup.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    Q_INIT_RESOURCE(resources);

    ApplicationSetup::beforeApplication();

    QApplication application(argc, argv);
    ApplicationSetup::afterApplication(application);
    MainWindow window;
    window.show();
    return application.exec();
}
