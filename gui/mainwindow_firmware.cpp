// PLACEHOLDER (firmware write): to be replaced by the real implementation.
#include "mainwindow.h"

#include <QLineEdit>

QString MainWindow::carriedImageVersion(quint8) { return QStringLiteral("?"); }
void MainWindow::onFirmware() {}
void MainWindow::onFirmwareWriteAnswer(const qint32 &, const QByteArray &) {}
void MainWindow::on_rbFirmware_Write_toggled(bool) {}
void MainWindow::on_rbFirmwareBundle_toggled(bool) {}
bool MainWindow::restartWait(QProgressBar *) { return false; }
void MainWindow::sendFirmwareRequest(const QByteArray &) {}
void MainWindow::sendChunkWrite(int) {}
void MainWindow::sendChunkRead(int) {}
void MainWindow::sendBootloader(bool) {}
