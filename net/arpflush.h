#pragma once

// Deletes the workstation's ARP entry of a door phone with the system's arp
// program, run directly (no shell) and without blocking: the caller goes on
// at finished(). Only a valid IPv4 address becomes its argument, in dotted
// form; anything else runs nothing. The outcome is of no interest (lacking
// rights, arp simply fails); a program that hangs is killed after a while.

#include <QObject>
#include <QString>

class QProcess;

class ArpFlush : public QObject
{
    Q_OBJECT

public:
    // The longest the program may take.
    static constexpr int TimeoutMs = 10000;

    // Starts the flush for `address`; finished() follows once, always later
    // (through the event loop), and the object then deletes itself.
    static ArpFlush *start(const QString &address, QObject *parent);

    // The dotted IPv4 form of `text`, or an empty string when it is none.
    static QString argumentFor(const QString &text);

signals:
    void finished();

private:
    explicit ArpFlush(QObject *parent);
    void end();

    QProcess *process = nullptr;
    bool ended = false;
};
