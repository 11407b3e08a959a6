// PLACEHOLDER: to be replaced by the real implementation.
#include "serverudp.h"

ServerUDP::ServerUDP(const quint16 &localCommandPort, const quint16 &localSoundPort,
                     const QHostAddress &listenAddressFilter, const quint16 &listenPort,
                     const int &listenIdFilter, QObject *parent)
    : QThread(parent)
    , localCommandPort(localCommandPort)
    , localSoundPort(localSoundPort)
    , listenAddressFilter(listenAddressFilter)
    , listenPort(listenPort)
    , acceptAnySource(listenAddressFilter == QHostAddress(QHostAddress::AnyIPv4))
    , listenIdFilter(listenIdFilter)
{
}

ServerUDP::~ServerUDP() = default;
void ServerUDP::onSendCommand(const QString &, const quint16 &, const QByteArray &, const quint8 &) {}
void ServerUDP::onConnectRecvCommand(const QObject *, const char *) {}
void ServerUDP::onCancel(const bool &) {}
void ServerUDP::setRestart(const bool &) {}
void ServerUDP::onEnd() {}
void ServerUDP::onChangeDestination(const QString &, const quint16 &) {}
void ServerUDP::onReadPendingDatagrams() {}
void ServerUDP::onSendDatagram(const QString &, const quint16 &, const QByteArray &) {}
void ServerUDP::run() {}
bool ServerUDP::isCancelled() { return false; }
void ServerUDP::handleDatagram(const QString &, const quint16 &, const QByteArray &, const QDateTime &) {}
void ServerUDP::handleRegistration(const QString &, const quint16 &, const quint8 &, const QByteArray &, const QDateTime &) {}
