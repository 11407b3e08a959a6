#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHostAddress>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>
#include <QUdpSocket>

namespace TestSupport {

quint16 freeUdpPort()
{
    // Ports below the kernel's ephemeral range (32768 up): a port handed out
    // here and bound a moment later by the program under test cannot be taken
    // meanwhile by a socket that asks the kernel for any free port, as every
    // other test and helper process does. Each process starts at a random
    // place, so parallel test programs rarely meet.
    constexpr quint16 First = 10000;
    constexpr quint16 Count = 22000;
    static QSet<quint16> handedOut;
    static quint32 next = QRandomGenerator::system()->bounded(quint32(Count));
    for (int attempt = 0; attempt < 2000; ++attempt) {
        const quint16 port = quint16(First + next++ % Count);
        if (handedOut.contains(port))
            continue;
        // The program binds the any-address; the port must be free there and
        // on 127.0.0.1.
        QUdpSocket any;
        if (!any.bind(QHostAddress(QHostAddress::AnyIPv4), port, QUdpSocket::DontShareAddress))
            continue;
        any.close();
        QUdpSocket local;
        if (!local.bind(QHostAddress(QHostAddress::LocalHost), port, QUdpSocket::DontShareAddress))
            continue;
        local.close();
        handedOut.insert(port);
        return port;
    }
    return 0;
}

bool runningInCi()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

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
        box->setProperty("recorded", true);
        Box entry;
        entry.title = box->windowTitle();
        entry.text = box->text();
        entry.informativeText = box->informativeText();
        entry.icon = box->icon();
        entry.buttons = box->standardButtons();
        entry.defaultButton = box->standardButton(box->defaultButton());
        recorded.append(entry);

        QAbstractButton *button = nullptr;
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
