// PLACEHOLDER (host routes): to be replaced by the real implementation.
#include "mainwindow.h"

#include <QLineEdit>

void MainWindow::addHostRoute() {}
void MainWindow::deleteHostRoute() {}
