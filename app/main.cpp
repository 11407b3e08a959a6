#include "mainwindow.h"

#include <QApplication>
#include <QCoreApplication>

// The maker's web domain: organization name and domain, and the first half of
// the settings store's location.
static const char organizationString[] = "dormikon.ru";

int main(int argc, char *argv[])
{
    Q_INIT_RESOURCE(resources);

    QCoreApplication::setApplicationName(QObject::tr("Dormikon Конфигуратор"));
    QCoreApplication::setApplicationVersion(QStringLiteral("3.5.25.26"));
    QCoreApplication::setOrganizationName(QLatin1String(organizationString));
    QCoreApplication::setOrganizationDomain(QLatin1String(organizationString));

    QApplication application(argc, argv);
    MainWindow window;
    window.show();
    return application.exec();
}
