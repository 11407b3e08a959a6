// PLACEHOLDER (lifecycle, settings, key filter): to be replaced by the real implementation.
#include "mainwindow.h"

#include <QLineEdit>

#include "ui_mainwindow.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
}

MainWindow::~MainWindow()
{
    delete ui;
}

QVariant MainWindow::loadSetting(const QString &, const QString &, const QVariant &defaultValue)
{
    return defaultValue;
}

void MainWindow::saveSetting(const QString &, const QString &, const QVariant &) {}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
}
