// PLACEHOLDER (control page and page set-up): to be replaced by the real implementation.
#include "mainwindow.h"

#include <QLineEdit>

void MainWindow::initCommandPages() {}
void MainWindow::onControl() {}
void MainWindow::onControlAnswer(const qint32 &, const QByteArray &) {}
void MainWindow::on_cbControl_Relay1_currentIndexChanged(int) {}
void MainWindow::on_cbControl_Relay2_currentIndexChanged(int) {}
void MainWindow::on_cbControl_Relay3_currentIndexChanged(int) {}
void MainWindow::on_cbControl_Call_Clear_clicked() {}
void MainWindow::on_cbControl_Speaker_Clear_clicked() {}
void MainWindow::on_cbControl_Microphone_Clear_clicked() {}
void MainWindow::on_cbControl_Relay1_Clear_clicked() {}
void MainWindow::on_cbControl_Relay2_Clear_clicked() {}
void MainWindow::on_cbControl_Relay3_Clear_clicked() {}
void MainWindow::on_btnControlCLear_clicked() {}
