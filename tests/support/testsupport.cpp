#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHostAddress>
#include <QPushButton>
#include <QSet>
#include <QUdpSocket>

namespace TestSupport {

quint16 freeUdpPort()
{
    static QSet<quint16> handedOut;
    for (int attempt = 0; attempt < 200; ++attempt) {
        QUdpSocket socket;
        if (!socket.bind(QHostAddress(QHostAddress::LocalHost), 0))
            continue;
        const quint16 port = socket.localPort();
        // The program binds the any-address; check that it is free there too.
        socket.close();
        QUdpSocket any;
        if (!any.bind(QHostAddress(QHostAddress::AnyIPv4), port))
            continue;
        any.close();
        if (handedOut.contains(port))
            continue;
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
        entry.icon = box->icon();
        entry.buttons = box->standardButtons();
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
