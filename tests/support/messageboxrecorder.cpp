/*
 * Keeps tests from hanging on modal message boxes by polling the top-level widgets on a timer,
 * which goes on firing inside a box's own event loop. Each poll copies a new visible box into the
 * record and then presses a button on it, chosen from the queued answers or a fallback chain.
 */
#include "messageboxrecorder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

namespace TestSupport {

MessageBoxRecorder::MessageBoxRecorder(QObject *parent)
    : QObject(parent)
{
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, this, &MessageBoxRecorder::poll);
    timer.start();
}

QStringList MessageBoxRecorder::texts() const
{
    QStringList list;
    for (const Box &box : recorded)
        list.append(box.text);
    return list;
}

void MessageBoxRecorder::poll()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box || !box->isVisible() || box->property("recorded").toBool())
            continue;
        // The mark keeps a box that is still visible at a later poll from being recorded and
        // answered twice.
        box->setProperty("recorded", true);
        Box entry;
        entry.title = box->windowTitle();
        entry.text = box->text();
        entry.informativeText = box->informativeText();
        entry.icon = box->icon();
        entry.buttons = box->standardButtons();
        entry.defaultButton = box->standardButton(box->defaultButton());
        // Recorded before the click, since the click can run code that reads the record or opens
        // the next box.
        recorded.append(entry);

        QAbstractButton *button = nullptr;
        // A queued answer is used up even when this box lacks that button; the fallbacks below
        // then decide.
        if (!answers.isEmpty())
            button = box->button(answers.takeFirst());
        if (!button)
            button = box->button(QMessageBox::Ok);
        if (!button)
            button = box->button(QMessageBox::No);
        if (!button)
            button = box->escapeButton();
        if (!button)
            button = box->defaultButton();
        if (button)
            button->click();
        else
            box->done(0);
    }
}

} // namespace TestSupport
