#include "arpflush.h"

#include <QHostAddress>
#include <QProcess>
#include <QTimer>

ArpFlush::ArpFlush(QObject *parent)
    : QObject(parent)
{ }

QString ArpFlush::argumentFor(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text.trimmed()) || address.protocol() != QAbstractSocket::IPv4Protocol
        || text.split(QLatin1Char('.')).size() != 4)
        return QString();
    return address.toString();
}

ArpFlush *ArpFlush::start(const QString &address, QObject *parent)
{
    auto *flush = new ArpFlush(parent);
    const QString host = argumentFor(address);
    if (host.isEmpty()) {
        QTimer::singleShot(0, flush, &ArpFlush::end);
        return flush;
    }
    flush->process = new QProcess(flush);
    flush->process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    flush->process->setStandardOutputFile(QProcess::nullDevice());
    // Queued: a start that fails at once must not end the flush before the
    // caller has connected to it.
    connect(flush->process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), flush,
            &ArpFlush::end, Qt::QueuedConnection);
    connect(
            flush->process, &QProcess::errorOccurred, flush,
            [flush](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    flush->end();
            },
            Qt::QueuedConnection);
    QTimer::singleShot(TimeoutMs, flush, [flush] {
        if (flush->process->state() != QProcess::NotRunning)
            flush->process->kill();
    });
    flush->process->start(QStringLiteral("arp"), {QStringLiteral("-d"), host});
    return flush;
}

void ArpFlush::end()
{
    if (ended)
        return;
    ended = true;
    emit finished();
    deleteLater();
}
