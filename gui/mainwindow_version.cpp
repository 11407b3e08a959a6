// PLACEHOLDER (version query): to be replaced by the real implementation.
#include "mainwindow.h"

#include <QLineEdit>

QString MainWindow::bytesToHex(const char *, int, bool, bool) { return QString(); }
void MainWindow::onQueryVersion() {}
void MainWindow::onQueryVersionAnswer(const qint32 &, const QByteArray &) {}
