#pragma once

// The window's keys: execute the current page's command, cancel it (Esc),
// clear the event list, connect or disconnect. Each key does what a click on
// its button does, only while that button can be clicked, and the button's
// tool tip names it. Also the tab order: the form's reading order, group by
// group (connection, commands, registration, status, events), row by row.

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

    static QList<QKeySequence> executeKeys();
    static QKeySequence cancelKey();
    static QKeySequence clearLogKey();
    static QKeySequence connectKey();

private:
    // Clicks `button` on each of `keys` while it is shown and enabled, and
    // names the keys in its tool tip after `action`.
    void bind(QAbstractButton *button, const QList<QKeySequence> &keys, const QString &action);
    static void setTabOrder(const Ui::MainWindow &form);

    QWidget *window;
};
