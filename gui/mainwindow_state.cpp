// PLACEHOLDER (addressing and command state): to be replaced by the real implementation.
#include "mainwindow.h"

#include <QLineEdit>

QString MainWindow::deviceAddress() const { return QString(); }
quint16 MainWindow::devicePort() const { return 0; }
int MainWindow::deviceId() const { return 0; }
quint32 MainWindow::pinValue(QLineEdit *) { return 0; }
void MainWindow::setCommandState(int) {}
