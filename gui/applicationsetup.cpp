#include "applicationsetup.h"

#include "appidentity.h"
#include "toolkittranslator.h"
#include "toolkitversion.h"

#include <QCoreApplication>
#include <QLocale>

namespace ApplicationSetup {

void beforeApplication()
{
    AppIdentity::apply();
    ToolkitVersion::setHighDpiScaling();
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
