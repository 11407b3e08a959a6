#pragma once

// The character rule of the two PIN fields (the command bar's and the new PIN
// of the network settings): ASCII only. Typed keys outside it are swallowed;
// text that arrives otherwise (pasted, dropped) loses its other characters,
// so what the field shows is what goes on the wire.

#include <QValidator>

class QLineEdit;

class PinField : public QValidator
{
    Q_OBJECT

public:
    // Puts the rule on `edit`; the rule object becomes a child of the edit.
    static void guard(QLineEdit *edit);
    // The PIN that `edit` displays as the 32-bit value of the wire (character
    // i in bits 8i..8i+7); 0 for a null edit.
    static quint32 value(const QLineEdit *edit);

    State validate(QString &input, int &pos) const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit PinField(QLineEdit *edit);
};
