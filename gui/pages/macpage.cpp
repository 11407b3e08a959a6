#include "macpage.h"

#include "commands.h"
#include "parts/connectionpanel.h"

#include <QLabel>
#include <QLineEdit>

#include "ui_mainwindow.h"

MacPage::MacPage(const Ui::MainWindow &form, const Context &context, QObject *parent)
    : CommandPage(context, parent)
    , macField(form.leMAC)
    , errorLabel(form.lMAC_Error)
{
    connect(macField, &QLineEdit::textChanged, this, &MacPage::showCheck);
}

QStringList MacPage::checkMAC(const QString &mac)
{
    QStringList messages;
    if (mac == QLatin1String("00:00:00:00:00:00"))
        messages << tr("MAC адрес не может быть нулевым.");
    // A unicast, globally administered address: bits 0 and 1 of the first byte clear.
    // Digits that do not parse count as 0.
    if (mac.left(2).toInt(nullptr, 16) & 0x03)
        messages << tr("У первого байта адреса два младших бита должны быть равны '0'.");
    if (mac.right(2).toInt(nullptr, 16) == 0xFF)
        messages << tr("Последний байт адреса не должнен быть равен 'FF'.");
    return messages;
}

void MacPage::showCheck()
{
    const QStringList messages = checkMAC(macField->displayText());
    if (messages.isEmpty()) {
        errorLabel->hide();
        errorLabel->clear();
        macField->setStyleSheet(QStringLiteral("QLineEdit{background: white;}"));
    } else {
        errorLabel->setText(messages.join(QLatin1String("\r\n")));
        errorLabel->show();
        macField->setStyleSheet(QStringLiteral("QLineEdit{background: red;}"));
    }
}

void MacPage::execute()
{
    if (!checkRegistered())
        return;
    const QString text = macField->displayText();
    const QStringList messages = checkMAC(text);
    if (!messages.isEmpty()) {
        showError(messages.join(QLatin1Char('\n')));
        return;
    }
    // Six bytes in the order written; the input mask guarantees twelve digits.
    const QByteArray mac = QByteArray::fromHex(text.toLatin1().replace(':', QByteArray()));

    begin();
    QByteArray request = requestHeader(Protocol::CommandChangeMac);
    request.append(Protocol::buildMacParams(mac));
    send(request, [this](qint32 error, const QByteArray &answer) { handleAnswer(error, answer); });
}

void MacPage::handleAnswer(qint32 error, const QByteArray &datagram)
{
    // Only the result code counts, and the checks report a failure themselves.
    answerAccepted(error, datagram);
    finish();
    // Whatever came of it, the unit may have restarted with the new address.
    context().connection->reconnectWithArpFlush();
}
