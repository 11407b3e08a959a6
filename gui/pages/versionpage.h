#pragma once

// The version page ("Тип и версия оборудования"): asks the door phone for its
// hardware type, firmware version, processor model and serial number.

#include "commandpage.h"

class QLineEdit;

class VersionPage : public CommandPage
{
    Q_OBJECT

public:
    // `page` holds the page's widgets, found by their object names.
    VersionPage(QWidget *page, const Context &context, QObject *parent);

    void execute() override;
    // What the outcome of the version query does to the page.
    void handleAnswer(qint32 error, const QByteArray &datagram);

private:
    QLineEdit *versionField;
    QLineEdit *processorField;
    QLineEdit *serialField;
};
