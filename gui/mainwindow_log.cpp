// PLACEHOLDER (event log): to be replaced by the real implementation.
#include "mainwindow.h"

#include <QLineEdit>

void MainWindow::logEvent(const QString &) {}
void MainWindow::traceText(const QString &) {}
void MainWindow::traceHex(bool, const QByteArray &) {}
