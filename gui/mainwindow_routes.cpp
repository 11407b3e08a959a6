#include "hostroute.h"
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include <QHash>
#include <QHostAddress>

namespace {

// The door phone's address as an IPv4 value in host order; 0 when the text
// is no IPv4 address.
quint32 ipv4Value(const QString &text)
{
    const QHostAddress address(text);
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return 0;
    return address.toIPv4Address();
}

// Adds (add) or deletes the host route to the door phone through every usable
// local address and logs one line per address that was tried.
void changeHostRoute(MainWindow *window, Ui::MainWindow *ui, bool add)
{
    if (!ui->cbRouting->isChecked())
        return;
    const QString address = window->deviceAddress();
    // "?" until a door phone has registered: nothing to route to yet.
    if (address.length() <= 1)
        return;

    const QHash<quint32, QString> results = applyHostRoute(add, ipv4Value(address));
    const QString format = add ? MainWindow::tr("route add -host %1 gw %2 - %3")
                               : MainWindow::tr("route del -host %1 gw %2 - %3");
    for (auto it = results.constBegin(); it != results.constEnd(); ++it)
        window->logEvent(format.arg(address, QHostAddress(it.key()).toString(), it.value()));
}

} // namespace

void MainWindow::addHostRoute()
{
    changeHostRoute(this, ui, true);
}

void MainWindow::deleteHostRoute()
{
    changeHostRoute(this, ui, false);
}
