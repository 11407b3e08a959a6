#include "commandbar.h"

#include "pinfield.h"
#include "windowhelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>

CommandBar::CommandBar(const Widgets &widgets, QWidget *window, QObject *parent)
    : QObject(parent)
    , window(window)
    , pages(widgets.pages)
    , bar(widgets.bar)
    , executeButton(widgets.execute)
    , cancelButton(widgets.cancel)
    , idLabel(widgets.idLabel)
    , idBox(widgets.id)
    , pinLabel(widgets.pinLabel)
    , pinEdit(widgets.pin)
    , loopback(widgets.loopback)
{
    keepTabArrowsUnfocused(pages);
    PinField::guard(pinEdit);
    // "Непрерывно" has no function.
    widgets.loopback->hide();
    // The info line above the pages stays empty; the status bar says what
    // it might, and takes its room.
    if (widgets.info->text().isEmpty())
        widgets.info->hide();
    bindKeys(executeButton, executeKeys(), tr("Выполнить команду открытой страницы"));
    bindKeys(cancelButton, {cancelKey()}, tr("Прервать выполняемую команду"));

    connect(pages, &QTabWidget::currentChanged, this, &CommandBar::bindCurrentPage);
    connect(cancelButton, &QPushButton::clicked, this, &CommandBar::onCancelClicked);
    bindCurrentPage();
}

QList<QKeySequence> CommandBar::executeKeys()
{
    return {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::Key_F5)};
}

QKeySequence CommandBar::cancelKey()
{
    return QKeySequence(Qt::Key_Escape);
}

QString CommandBar::currentCommandName() const
{
    return pages->tabText(pages->currentIndex());
}

QList<QWidget *> CommandBar::tabChain(const QList<QWidget *> &pageChains) const
{
    return QList<QWidget *> {pages} + pageChains
            + QList<QWidget *> {executeButton, cancelButton, idBox, pinEdit, loopback};
}

void CommandBar::addPage(QWidget *tab, QObject *page, std::function<void()> command)
{
    commands.insert(tab, {page, std::move(command)});
    if (pages->currentWidget() == tab)
        bindCurrentPage();
}

void CommandBar::bindCurrentPage()
{
    // One binding at a time, whatever was bound before.
    disconnect(executeBinding);
    const Command command = commands.value(pages->currentWidget());
    QObject *page = command.page;
    if (page) {
        bar->show();
        executeBinding = connect(executeButton, &QPushButton::clicked, page, command.run);
    } else {
        executeBinding =
                connect(executeButton, &QPushButton::clicked, this, &CommandBar::notReleased);
        bar->hide();
    }
}

void CommandBar::onCancelClicked()
{
    if (!confirmAbort())
        return;
    // The command may have ended while the operator was asked.
    if (commandState == CommandState::Busy)
        emit cancel(true);
}

void CommandBar::addAbortGuard(QObject *owner, AbortGuard guard)
{
    abortGuards.append({owner, std::move(guard)});
}

bool CommandBar::confirmAbort()
{
    for (const auto &guard : qAsConst(abortGuards)) {
        if (guard.first && !guard.second())
            return false;
    }
    return true;
}

void CommandBar::notReleased()
{
    showError(window, tr("Функция не реализована."));
}

void CommandBar::setState(CommandState state)
{
    const QList<QWidget *> commandControls {executeButton, idLabel, idBox, pinLabel, pinEdit};
    switch (state) {
    case CommandState::NoConnection:
    case CommandState::Busy:
        // Disabling the focused button would pass the focus on to the next
        // field (the registration panel's, text selected), and so would a
        // window that the window manager makes active again with no focus
        // widget, after an error box of the command. The bar holds the focus
        // meanwhile, for "Выполнить" to take back.
        executeHadFocus = executeButton->hasFocus();
        if (executeHadFocus) {
            bar->setFocusPolicy(Qt::ClickFocus);
            bar->setFocus(Qt::OtherFocusReason);
        }
        for (QWidget *widget : commandControls)
            widget->setEnabled(false);
        cancelButton->setEnabled(state == CommandState::Busy);
        break;
    case CommandState::Ready:
        for (QWidget *widget : commandControls)
            widget->setEnabled(true);
        cancelButton->setEnabled(false);
        // Unless the operator has put the focus elsewhere meanwhile; the
        // window need not be active (a box may still be closing).
        if (executeHadFocus && (!window->focusWidget() || window->focusWidget() == bar))
            executeButton->setFocus();
        bar->setFocusPolicy(Qt::NoFocus);
        executeHadFocus = false;
        break;
    default:
        break;
    }
    // Any other value changes no control.
    if (int(state) >= 0 && int(state) <= 2)
        commandState = state;
    emit stateChanged(state);
}

void CommandBar::reportOutcome(StatusTexts::Outcome outcome)
{
    if (commandState == CommandState::Busy)
        emit outcomeReported(outcome);
}

void CommandBar::reportRestartWait(int longestMs)
{
    if (commandState == CommandState::Busy)
        emit restartWaitReported(longestMs);
}

int CommandBar::deviceId() const
{
    return idBox->value();
}

quint32 CommandBar::pin() const
{
    return PinField::value(pinEdit);
}

void CommandBar::setDeviceId(int id)
{
    idBox->setValue(id);
}

void CommandBar::setPinText(const QString &pin)
{
    pinEdit->setText(pin);
}
