#include "appidentity.h"
#include "mainwindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    Q_INIT_RESOURCE(resources);

    AppIdentity::apply();

    QApplication application(argc, argv);
    MainWindow window;
    window.show();
    return application.exec();
}
