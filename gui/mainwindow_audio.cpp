// PLACEHOLDER (audio page): to be replaced by the real implementation.
#include "mainwindow.h"

#include <QLineEdit>

void MainWindow::setAudioPageRunning(bool) {}
void MainWindow::on_btnOpenWAV_clicked() {}
void MainWindow::on_cbFreq_currentIndexChanged(int) {}
void MainWindow::finishedDoorPhone() {}
void MainWindow::onInputSoundVolumeChanged(int) {}
void MainWindow::onOutputSoundVolumeChanged(int) {}
void MainWindow::on_tbInputOK_clicked() {}
void MainWindow::on_tbOutputOK_clicked() {}
