/*
 * Answers the information options first and otherwise brings up the Qt application, shows the main
 * window and runs the event loop. The loop's result becomes the exit status.
 */
#include "appidentity.h"
#include "applicationsetup.h"
#include "mainwindow.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

// --help and --version are answered before the application object exists,
// so they work without a display.
const char helpText[] =
        "Usage: dormikon-configurator [OPTION]...\n"
        "The Dormikon configurator's window: it listens for door-phone registrations\n"
        "on UDP (command port 5757, sound port 5758 by default), shows the registered\n"
        "unit and runs its commands, with a two-way audio link. The settings of the\n"
        "window are remembered between runs.\n"
        "\n"
        "Options:\n"
        "  -h, --help     show this text and exit\n"
        "  --version      show the version and exit\n"
        "\n"
        "Qt's own options of a window program (such as -platform NAME or\n"
        "-display DISPLAY) are taken as well.\n";

// True when the arguments asked for information that has been printed.
bool printedInformation(int argc, char *argv[])
{
    // Starts at 1 because argv[0] is the program's name. The first match wins, so "--version
    // --help" prints the version alone.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(helpText, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("dormikon-configurator %s\n", qPrintable(AppIdentity::version()));
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (printedInformation(argc, argv))
        return 0;

    // Registers the compiled-in resources explicitly; when they come from a static library, the
    // linker may otherwise drop them.
    Q_INIT_RESOURCE(resources);

    ApplicationSetup::beforeApplication();

    QApplication application(argc, argv);
    ApplicationSetup::afterApplication(application);
    // Declared after the application, so it is destroyed before it: widgets must not outlive the
    // QApplication.
    MainWindow window;
    window.show();
    return application.exec();
}
