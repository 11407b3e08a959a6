// PLACEHOLDER (registration and status panel): to be replaced by the real implementation.
#include "mainwindow.h"

#include <QLineEdit>

void MainWindow::showStatusFlags(const quint8 *) {}
QString MainWindow::typeVersionText(const quint8 &, const quint8 &, const quint8 &) { return QString(); }
QString MainWindow::pinText(quint32) { return QString(); }
void MainWindow::resetStatusPanel() {}
void MainWindow::onAuthorization(const QString &, const quint16 &, const quint8 &, const QByteArray &, const QDateTime &) {}
