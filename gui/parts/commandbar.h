#pragma once

// The command bar ("Выполнить", "Отменить", the ID and the PIN that requests
// carry) and the command state: 0 no connection, 1 ready, 2 a command runs.
// "Выполнить" runs the command of the current page of stackedCmd; on a page
// without a command (the sound page) the bar is hidden. A command runs from
// state 2 to the next state, however many requests it sends; its page reports
// its outcome as a whole, and the restart waits between its requests.

#include "commandstate.h"
#include "statustexts.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QVector>

#include <functional>

class QCheckBox;
class QKeySequence;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

class CommandBar : public QObject
{
    Q_OBJECT

public:
    // The bar's widgets, the tab widget whose pages it runs and the info
    // line above the pages.
    struct Widgets
    {
        QTabWidget *pages = nullptr;
        QLabel *info = nullptr;
        QFrame *bar = nullptr;
        QPushButton *execute = nullptr;
        QPushButton *cancel = nullptr;
        QLabel *idLabel = nullptr;
        QSpinBox *id = nullptr;
        QLabel *pinLabel = nullptr;
        QLineEdit *pin = nullptr;
        QCheckBox *loopback = nullptr;
    };

    // `window` parents the message boxes.
    CommandBar(const Widgets &widgets, QWidget *window, QObject *parent);

    // Ctrl+Return (and Ctrl+Enter, F5) run the page's command; Esc cancels.
    static QList<QKeySequence> executeKeys();
    static QKeySequence cancelKey();

    // The title of the current page's tab: the command's name.
    QString currentCommandName() const;

    // Makes `page` the command of the tab `tab` of stackedCmd.
    // "Выполнить" on the tab `tab` of stackedCmd runs `command` of `page`.
    void addPage(QWidget *tab, QObject *page, std::function<void()> command);
    // The tabs, `pageChains` (the pages' controls), then the bar's own
    // controls: their reading order.
    QList<QWidget *> tabChain(const QList<QWidget *> &pageChains) const;

    // 0, 1 or 2 (other values change no control); the window draws the new
    // state with its next paint.
    void setState(CommandState state);
    CommandState state() const { return commandState; }

    // The running command's outcome, as soon as the page knows it (before
    // any message box about it and before the state goes back to 1).
    void reportOutcome(StatusTexts::Outcome outcome);
    // The running command waits for the unit's restart for at most
    // `longestMs`; 0 when the wait is over and the command goes on.
    void reportRestartWait(int longestMs);

    // A question put to the operator before the running command is broken
    // off (by "Отменить", its key or closing the window): true when it may
    // be. It lives as long as `owner`.
    using AbortGuard = std::function<bool()>;
    void addAbortGuard(QObject *owner, AbortGuard guard);
    // Asks every guard in turn; false as soon as one says no.
    bool confirmAbort();

    int deviceId() const;
    quint32 pin() const;
    void setDeviceId(int id);
    void setPinText(const QString &pin);

public slots:
    // Reports "Функция не реализована.".
    void notReleased();

signals:
    void stateChanged(CommandState state);
    void outcomeReported(StatusTexts::Outcome outcome);
    void restartWaitReported(int longestMs);
    // "Отменить" (value true): the running command is to stop.
    void cancel(const bool &value);

private:
    void bindCurrentPage();
    void onCancelClicked();

    QWidget *window;
    QTabWidget *pages;
    QFrame *bar;
    QPushButton *executeButton;
    QPushButton *cancelButton;
    QLabel *idLabel;
    QSpinBox *idBox;
    QLabel *pinLabel;
    QLineEdit *pinEdit;
    QCheckBox *loopback;
    struct Command
    {
        QPointer<QObject> page;
        std::function<void()> run;
    };
    QHash<QWidget *, Command> commands;
    QMetaObject::Connection executeBinding;
    QVector<QPair<QPointer<QObject>, AbortGuard>> abortGuards;
    CommandState commandState = CommandState::NoConnection;
    bool executeHadFocus = false;
};
