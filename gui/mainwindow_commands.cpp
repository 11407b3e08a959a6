// PLACEHOLDER (command framework): to be replaced by the real implementation.
#include "mainwindow.h"

#include <QLineEdit>

bool MainWindow::checkRegistered() { return false; }
bool MainWindow::checkTransportError(const int &) { return false; }
bool MainWindow::checkResultCode(const quint8 &) { return false; }
void MainWindow::on_stackedCmd_currentChanged(int) {}
void MainWindow::onNotReleased() {}
void MainWindow::on_btnCancel_clicked() {}
