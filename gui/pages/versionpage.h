#pragma once

// The version page ("Тип и версия оборудования"): asks the door phone for its
// hardware type, firmware version, processor model and serial number.

#include "commandpage.h"

class QLineEdit;

namespace Ui {
class MainWindow;
}

class VersionPage : public CommandPage
{
    Q_OBJECT

public:
    VersionPage(const Ui::MainWindow &form, const Context &context, QObject *parent);

    void execute() override;
    // What the outcome of the version query does to the page.
    void handleAnswer(qint32 error, const QByteArray &datagram);

private:
    QLineEdit *versionField;
    QLineEdit *processorField;
    QLineEdit *serialField;
};
