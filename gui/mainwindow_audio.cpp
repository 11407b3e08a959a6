// Sound page: its enabled states while the audio link runs, the WAV file
// choice and its re-check on a rate change, the volume sliders and the
// "OK" buttons of the waveform displays.
#include "mainwindow.h"

#include "wavsource.h"

#include <QAudioInput>
#include <QAudioOutput>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include "ui_mainwindow.h"

void MainWindow::setAudioPageRunning(bool running)
{
    const bool stopped = !running;
    const bool fileSource = ui->rbSndSource_File->isChecked();
    const bool deviceSource = ui->rbSndSource_Dev->isChecked();

    ui->sbServicePort->setEnabled(stopped);
    ui->cbFreq->setEnabled(stopped);
    ui->rbSndSource_Dev->setEnabled(stopped);
    ui->rbSndSource_File->setEnabled(stopped);
    ui->leFileName->setEnabled(stopped && fileSource);
    ui->btnOpenWAV->setEnabled(stopped && fileSource);
    ui->cbSndSource_Devices->setEnabled(stopped && deviceSource);
    ui->cbSndTarget_Devices->setEnabled(stopped);
    // The input volume only means something while the sound card feeds the link.
    ui->hsInput->setEnabled(running && deviceSource);
}

void MainWindow::finishedDoorPhone()
{
    setAudioPageRunning(false);
}

void MainWindow::onInputSoundVolumeChanged(int newValue)
{
    if (auto *input = findChild<QAudioInput *>(QStringLiteral("audioInput")))
        input->setVolume(qreal(newValue) / 100);
}

void MainWindow::onOutputSoundVolumeChanged(int newValue)
{
    if (auto *output = findChild<QAudioOutput *>(QStringLiteral("audioOutput")))
        output->setVolume(qreal(newValue) / 100);
}

void MainWindow::on_btnOpenWAV_clicked()
{
    const QString fileName = QFileDialog::getOpenFileName(this, QString(), ui->leFileName->text(),
                                                          tr("WAV (*.wav)"));
    if (fileName.isEmpty())
        return;

    WavSource source(quint32(ui->cbFreq->currentIndex()));
    int rateIndex = -1;
    if (loadWav(source, fileName, &rateIndex) && rateIndex >= 0) {
        // The name first: the rate change below re-checks the named file.
        ui->leFileName->setText(fileName);
        ui->cbFreq->setCurrentIndex(rateIndex);
    } else {
        QMessageBox::critical(this, tr("Ошибка"), source.error, QMessageBox::Ok);
    }
}

void MainWindow::on_cbFreq_currentIndexChanged(int index)
{
    const QString fileName = ui->leFileName->text();
    if (fileName.isEmpty())
        return;

    WavSource source {quint32(index)};
    if (!loadWav(source, fileName)) {
        // A file of another rate would otherwise start a link at the wrong rate.
        ui->leFileName->clear();
        QMessageBox::critical(this, tr("Ошибка"), source.error, QMessageBox::Ok);
    }
}

void MainWindow::on_tbInputOK_clicked()
{
    emit clearInput(ui->sbInputFreq->value());
}

void MainWindow::on_tbOutputOK_clicked()
{
    emit clearOutput(ui->sbOutputFreq->value());
}
