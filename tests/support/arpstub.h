#pragma once

// A stand-in for the system's arp program: a script first on PATH that only
// records the arguments of every call. Tests that make the window flush an
// ARP entry install one, so the workstation's tables are never touched.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace TestSupport {

class ArpStub
{
public:
    ArpStub() = default;
    ~ArpStub(); // restores PATH
    ArpStub(const ArpStub &) = delete;
    ArpStub &operator=(const ArpStub &) = delete;

    // Writes the script and puts its folder first on PATH. False (see
    // errorText()) when "arp" would not resolve to the stub afterwards.
    bool install();
    // The arguments of each call so far, oldest first.
    QList<QStringList> calls() const;
    void clear();
    QString directory() const { return dir.path(); }
    QString errorText() const { return lastError; }

private:
    QTemporaryDir dir;
    QString logPath;
    QByteArray savedPath;
    bool installed = false;
    QString lastError;
};

} // namespace TestSupport
