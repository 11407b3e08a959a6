// PLACEHOLDER (MAC address page): to be replaced by the real implementation.
#include "mainwindow.h"

#include <QLineEdit>

QStringList MainWindow::checkMAC(QString) { return QStringList(); }
void MainWindow::on_leMAC_textChanged(const QString &) {}
void MainWindow::onDeviceMAC() {}
void MainWindow::onDeviceMACAnswer(const qint32 &, const QByteArray &) {}
