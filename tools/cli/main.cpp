// dormikon-cli: every command of the configurator without a window, for
// scripts and for many units at once. See --help.

#include "clioptions.h"
#include "clioutput.h"
#include "clirunner.h"
#include "exitcode.h"
#include "tooltext.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Turns a signal into a readable byte, so that the real work happens in the event loop. The write
// end is non-blocking: a full pipe drops the byte instead of hanging the handler, and unread bytes
// still wake the loop.
void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here; the event loop reads the pipe.
    const ssize_t written = ::write(signalPipe[1], &byte, 1);
    (void)written;
}

// The pipe must exist before the handlers that write to it. SA_RESTART lets interrupted system
// calls resume where the system supports it, and SIGTERM gets the same clean cancel as Ctrl+C.
bool installSignalHandlers()
{
    if (::pipe(signalPipe) != 0)
        return false;
    for (int fd : signalPipe)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0
            && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dormikon-cli"));

    CliParse parsed = parseCliArguments(app.arguments());
    if (parsed.outcome == CliParse::Outcome::Help) {
        std::fputs(parsed.text.toUtf8().constData(), stdout);
        return int(ExitCode::Success);
    }
    if (parsed.outcome == CliParse::Outcome::Error) {
        std::fprintf(stderr, "dormikon-cli: %s\n%s\n", parsed.text.toUtf8().constData(),
                     ToolText::pick("Try 'dormikon-cli --help'.", "Справка: 'dormikon-cli --help'.")
                             .toUtf8()
                             .constData());
        if (app.arguments().contains(QStringLiteral("--json")))
            CliOutput(true, false)
                    .event({{QStringLiteral("event"), QStringLiteral("error")},
                            {QStringLiteral("kind"), QStringLiteral("arguments")},
                            {QStringLiteral("message"), parsed.text},
                            {QStringLiteral("code"), int(ExitCode::BadArguments)}},
                           QString());
        return int(ExitCode::BadArguments);
    }
    if (!installSignalHandlers()) {
        std::fprintf(stderr, "dormikon-cli: cannot install the signal handlers\n");
        return int(ExitCode::Failure);
    }
    // A closed reader of standard output must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Tests that wait for time-outs whose length they do not check shorten
    // the schedule: every wait divided by this factor.
    const int shortenBy = qEnvironmentVariableIntValue("DORMIKON_CLI_SCHEDULE_DIVISOR");
    if (shortenBy > 1 && shortenBy <= 100)
        parsed.options.schedule = RetransmissionSchedule::shortened(shortenBy);

    CliOutput output(parsed.options.json, ::isatty(STDOUT_FILENO) == 1);
    CliRunner runner(parsed.options, &output);
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &runner, [&runner] {
        char byte = 0;
        const ssize_t read = ::read(signalPipe[0], &byte, 1);
        (void)read;
        runner.interrupt();
    });
    QObject::connect(&runner, &CliRunner::done, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    runner.start();
    return app.exec();
}
