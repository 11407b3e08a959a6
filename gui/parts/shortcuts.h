#pragma once

// The tab order across the parts: the form's reading order, group by group
// (connection, commands, registration, status, events), row by row.

#include <QKeySequence>
#include <QList>
#include <QObject>

class QAbstractButton;
class QWidget;

namespace Ui {
class MainWindow;
}

class Shortcuts : public QObject
{
    Q_OBJECT

public:
    Shortcuts(const Ui::MainWindow &form, QWidget *window, QObject *parent);

private:
    static void setTabOrder(const Ui::MainWindow &form);
};
