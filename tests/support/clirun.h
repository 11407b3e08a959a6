#pragma once

// Runs dormikon-cli (a build of it named by path) as a child process while the
// calling thread's Qt events go on, and keeps what it printed: its exit
// status, both outputs and the JSON lines of standard output.

#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

namespace TestSupport {

struct CliRun
{
    int exitCode = -1;
    bool finished = false;
    QList<QJsonObject> lines; // the JSON lines of standard output
    QString out;
    QString err;

    // The first line with that "event" (and "unit", when given); empty when none.
    QJsonObject event(const QString &event, const QString &unit = QString()) const;
    QList<QJsonObject> events(const QString &event) const;
};

// `during` runs once the program has started; `environment` is the
// program's (e.g. with a locale), the caller's by default.
CliRun runCli(const QString &program, const QStringList &arguments, int timeoutMs = 60000,
              const std::function<void(QProcess &)> &during = {},
              const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

} // namespace TestSupport
