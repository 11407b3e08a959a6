// PLACEHOLDER (network settings page): to be replaced by the real implementation.
#include "mainwindow.h"

#include <QLineEdit>

void MainWindow::reconnectWithArpFlush() {}
void MainWindow::onNetSettings() {}
void MainWindow::onNetSettingsAnswer(const qint32 &, const QByteArray &) {}
void MainWindow::on_leNetSet_DeviceIP_textChanged(const QString &) {}
void MainWindow::on_leNetSet_DeviceSubnet_textChanged(const QString &) {}
void MainWindow::on_leNetSet_DeviceRouter_textChanged(const QString &) {}
void MainWindow::on_leNetSet_ServerIP_textChanged(const QString &) {}
void MainWindow::on_cbNetSet_Device_EchoLimit_currentIndexChanged(int) {}
void MainWindow::on_cbNetSet_Device_NoiseLimit_currentIndexChanged(int) {}
void MainWindow::on_cbNetSet_Device_CallTimeout_currentIndexChanged(int) {}
void MainWindow::on_sbNetSet_Device_EchoTimeout_editingFinished() {}
void MainWindow::on_sbNetSet_Device_NoiseTimeout_editingFinished() {}
void MainWindow::on_rbReadNetSettings_toggled(bool) {}
void MainWindow::on_rbWriteNetSettings_toggled(bool) {}
