#pragma once

// The command bar ("Выполнить", "Отменить", the ID and the PIN that requests
// carry) and the command state: 0 no connection, 1 ready, 2 a command runs.
// "Выполнить" runs the command of the current page of stackedCmd; on a page
// without a command (the sound page) the bar is hidden.

#include <QHash>
#include <QMetaObject>
#include <QObject>

class CommandPage;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace Ui {
class MainWindow;
}

class CommandBar : public QObject
{
    Q_OBJECT

public:
    // `window` parents the message boxes.
    CommandBar(const Ui::MainWindow &form, QWidget *window, QObject *parent);

    // Makes `page` the command of the tab `tab` of stackedCmd.
    void addPage(QWidget *tab, CommandPage *page);

    // 0, 1 or 2 (other values change no control); the window draws the new
    // state with its next paint.
    void setState(int state);
    int state() const { return commandState; }

    int deviceId() const;
    quint32 pin() const;
    void setDeviceId(int id);
    void setPinText(const QString &pin);

public slots:
    // Reports "Функция не реализована.".
    void notReleased();

signals:
    void stateChanged(int state);
    // "Отменить" (value true): the running command is to stop.
    void cancel(const bool &value);

private:
    void bindCurrentPage();

    QWidget *window;
    QTabWidget *pages;
    QFrame *bar;
    QPushButton *executeButton;
    QPushButton *cancelButton;
    QLabel *idLabel;
    QSpinBox *idBox;
    QLabel *pinLabel;
    QLineEdit *pinEdit;
    QHash<QWidget *, CommandPage *> commands;
    QMetaObject::Connection executeBinding;
    int commandState = 0;
    bool executeHadFocus = false;
};
