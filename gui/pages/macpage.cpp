#include "macpage.h"

#include "macchangejob.h"
#include "maccommand.h"
#include "parts/addressfield.h"
#include "parts/connectionpanel.h"
#include "windowhelpers.h"

#include <QLabel>
#include <QLineEdit>

MacPage::MacPage(QWidget *page, const Context &context, QObject *parent)
    : CommandPage(context, parent)
    , macField(namedChild<QLineEdit>(page, "leMAC"))
    , errorLabel(namedChild<QLabel>(page, "lMAC_Error"))
{
    setTabChain({macField});
    // The form's red, as dark or as light as the palette needs to read it.
    errorLabel->setStyleSheet(
            QStringLiteral("color: %1;")
                    .arg(legibleColour(Qt::red, errorLabel->palette().color(QPalette::Window))
                                 .name()));
    connect(macField, &QLineEdit::textChanged, this, &MacPage::showCheck);
}

void MacPage::showCheck()
{
    const QStringList messages = Protocol::checkMac(macField->displayText());
    if (messages.isEmpty()) {
        errorLabel->hide();
        errorLabel->clear();
        AddressField::mark(macField, true);
    } else {
        errorLabel->setText(messages.join(QLatin1String("\r\n")));
        errorLabel->show();
        AddressField::mark(macField, false);
    }
}

void MacPage::execute()
{
    if (!checkRegistered())
        return;
    const QString text = macField->displayText();
    const QStringList messages = Protocol::checkMac(text);
    if (!messages.isEmpty()) {
        showError(messages.join(QLatin1Char('\n')));
        return;
    }
    // The input mask keeps the text in the form "HH:HH:HH:HH:HH:HH".
    const QByteArray mac = Protocol::macFromText(text).value_or(QByteArray(6, '\0'));

    begin();
    const UnitAddress unit = unitAddress();
    delete job;
    job = new MacChangeJob(channel(), unit, mac, this);
    // Only the result code counts; whatever came of it, the unit may have
    // restarted with the new address: the job has flushed its ARP entry, the
    // window reconnects.
    connect(job, &MacChangeJob::answered, this, &MacPage::traceAnswer);
    connect(job, &MacChangeJob::finished, this, [this](const Protocol::CommandStatus &status) {
        if (!status)
            reportFailure(status.failure());
        else
            reportSuccess();
        finish();
        context().connection->reconnect();
    });
    job->start();
    traceSent(unit, job->request());
}
