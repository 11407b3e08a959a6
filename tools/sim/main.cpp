// dormikon-doorphone-sim: a door phone on the local machine for tests and bench
// work without hardware. See --help.

#include "doorphone.h"
#include "epolldispatcher.h"
#include "simoptions.h"
#include "simoutput.h"
#include "unitfleet.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

// Turns a signal into one byte in the pipe; the notifier in main() sees it and does the real work
// on the event loop, outside signal context.
void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe calls here; the event loop reads the pipe.
    const ssize_t written = ::write(signalPipe[1], &byte, 1);
    (void)written;
}

bool installSignalHandlers()
{
    // The pipe has to exist before a handler is installed, or onSignal() would write to descriptor
    // -1.
    if (::pipe(signalPipe) != 0)
        return false;
    // Both ends are closed in a program started through exec. The write end is also made
    // non-blocking: with a full pipe the handler's write fails at once instead of hanging, and
    // nothing is lost because the unread bytes already wake the loop.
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

// With --units the loop holds thousands of sockets: an epoll dispatcher then
// wakes for what is ready instead of scanning them all. It must be in place
// before the application object, so the arguments are only looked at here.
void useEpollForManyUnits(int argc, char *argv[])
{
    bool many = false;
    for (int i = 1; i < argc; ++i)
        many = many || std::strcmp(argv[i], "--units") == 0
                || std::strncmp(argv[i], "--units=", 8) == 0;
    if (!many)
        return;
    auto *dispatcher = new EpollDispatcher;
    if (dispatcher->isValid())
        QCoreApplication::setEventDispatcher(dispatcher);
    else
        delete dispatcher;
}

void printError(const QString &message)
{
    std::fprintf(stderr, "dormikon-doorphone-sim: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

int main(int argc, char *argv[])
{
    useEpollForManyUnits(argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dormikon-doorphone-sim"));

    SimOptions options;
    QString error;
    bool help = false;
    if (!parseSimOptions(app.arguments().mid(1), &options, &error, &help)) {
        printError(error);
        std::fprintf(stderr, "Try 'dormikon-doorphone-sim --help' for the options.\n");
        return 2;
    }
    if (help) {
        std::fputs(simHelpText().toLocal8Bit().constData(), stdout);
        return 0;
    }

    if (!installSignalHandlers()) {
        printError(QStringLiteral("cannot install the signal handlers"));
        return 1;
    }
    // A closed reader of standard output must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);

    SimOutput::start();
    // One unit, or with --units a fleet of them.
    std::unique_ptr<DoorPhone> phone;
    std::unique_ptr<UnitFleet> fleet;
    if (options.units > 0) {
        fleet = std::make_unique<UnitFleet>(options);
        QObject::connect(fleet.get(), &UnitFleet::quitRequested, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
    } else {
        phone = std::make_unique<DoorPhone>(options);
        QObject::connect(phone.get(), &DoorPhone::quitRequested, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
    }

    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char buffer[16];
        const ssize_t n = ::read(signalPipe[0], buffer, sizeof buffer);
        (void)n;
        SimOutput::line("# signal: exiting");
        app.quit();
    });

    // Standard input, one command per line; at its end the notifier goes quiet.
    QByteArray inputBuffer;
    QSocketNotifier inputNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&inputNotifier, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            inputNotifier.setEnabled(false);
            return;
        }
        inputBuffer.append(buffer, int(n));
        int newline;
        while ((newline = inputBuffer.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(inputBuffer.left(newline));
            inputBuffer.remove(0, newline + 1);
            if (fleet)
                fleet->handleInputLine(line);
            else
                phone->handleInputLine(line);
        }
        // Guard against an endless line.
        if (inputBuffer.size() > 65536)
            inputBuffer.clear();
    });

    if (fleet ? !fleet->start(&error) : !phone->start(&error)) {
        SimOutput::finish();
        printError(error);
        return 1;
    }
    app.exec();
    if (fleet)
        fleet->finish();
    else
        phone->finish();
    SimOutput::finish();
    return 0;
}
