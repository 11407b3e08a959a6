#include "pinfield.h"

#include "packet.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

PinField::PinField(QLineEdit *edit)
    : QValidator(edit)
{ }

void PinField::guard(QLineEdit *edit)
{
    auto *rule = new PinField(edit);
    edit->setValidator(rule);
    edit->installEventFilter(rule);
}

quint32 PinField::value(const QLineEdit *edit)
{
    if (!edit)
        return 0;
    return Protocol::pinFromText(edit->displayText());
}

QValidator::State PinField::validate(QString &input, int &pos) const
{
    QString kept;
    kept.reserve(input.size());
    int keptPos = pos;
    for (int i = 0; i < input.size(); ++i) {
        if (Protocol::isPinCharacter(input.at(i)))
            kept.append(input.at(i));
        else if (i < pos)
            --keptPos;
    }
    input = kept;
    pos = keptPos;
    return Acceptable;
}

bool PinField::eventFilter(QObject *watched, QEvent *event)
{
    // Key codes of ASCII characters and the special keys (from 65536 up) pass.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key >= 128 && key <= 65535)
            return true;
    }
    return QValidator::eventFilter(watched, event);
}
