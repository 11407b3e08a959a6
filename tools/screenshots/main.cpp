// dormikon-screenshots SIMULATOR OUTPUT_DIR: pictures of the main window, one
// per main page, with a simulated door phone registered (scripts/screenshots.sh
// runs it under Xvfb).

#include "appidentity.h"
#include "screenshotdriver.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    AppIdentity::apply();
    QApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: dormikon-screenshots SIMULATOR OUTPUT_DIR\n");
        return 2;
    }
    ScreenshotDriver driver(args.at(1), args.at(2));
    return driver.run() ? 0 : 1;
}
