// PLACEHOLDER (connection lifecycle): to be replaced by the real implementation.
#include "mainwindow.h"

#include <QLineEdit>

bool MainWindow::checkIPAddress(QLineEdit *, bool) { return false; }
void MainWindow::connectDevice() {}
void MainWindow::disconnectDevice() {}
int MainWindow::currentRateIndex() const { return 0; }
void MainWindow::on_btnConnect_clicked() {}
void MainWindow::returnPressedConnect() {}
void MainWindow::on_leListenAddress_textChanged(const QString &) {}
void MainWindow::onError(const QString &, const bool &) {}
void MainWindow::onCancel(const bool &value) { cancelRequested = value; }
void MainWindow::on_rbListen_toggled(bool) {}
void MainWindow::on_rbAddress_toggled(bool) {}
void MainWindow::on_rbID_toggled(bool) {}
void MainWindow::setEnabledListen(bool) {}
void MainWindow::setEnabledListenID(bool) {}
