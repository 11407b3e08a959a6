#include "applicationsetup.h"

#include "appidentity.h"
#include "toolkittranslator.h"

#include <QCoreApplication>
#include <QLocale>

namespace ApplicationSetup {

void beforeApplication()
{
    AppIdentity::apply();
    // On a high-density screen the form is drawn scaled as a whole, so its
    // fixed sizes and margins grow with the fonts instead of cutting them.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
}

void afterApplication(QCoreApplication &application)
{
    auto *translator = new ToolkitTranslator(&application);
    if (translator->load(QLocale::system()))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace ApplicationSetup
