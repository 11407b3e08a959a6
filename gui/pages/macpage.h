#pragma once

// The MAC address page ("Изменяемый MAC адрес"): checks the address while it
// is typed and before it is sent, gives it to the door phone through the
// session's MAC-change job and then reconnects.

#include "commandpage.h"

class QLabel;
class QLineEdit;

class MacPage : public CommandPage
{
    Q_OBJECT

public:
    // `page` holds the page's widgets, found by their object names.
    MacPage(QWidget *page, const Context &context, QObject *parent);

    void execute() override;

private:
    void showCheck();

    class MacChangeJob *job = nullptr;
    QLineEdit *macField;
    QLabel *errorLabel;
};
