#pragma once

// The MAC address page ("Изменяемый MAC адрес"): checks the address while it
// is typed and before it is sent, gives it to the door phone and then
// reconnects with a flushed ARP entry.

#include "commandpage.h"

class QLabel;
class QLineEdit;

namespace Ui {
class MainWindow;
}

class MacPage : public CommandPage
{
    Q_OBJECT

public:
    MacPage(const Ui::MainWindow &form, const Context &context, QObject *parent);

    void execute() override;
    // What the outcome of the MAC change does to the page and the connection.
    void handleAnswer(qint32 error, const QByteArray &datagram);

private:
    void showCheck();

    QLineEdit *macField;
    QLabel *errorLabel;
};
