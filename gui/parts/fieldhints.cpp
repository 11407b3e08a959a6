/*
 * Sets the tool tips of the connection, port and relay fields in one pass over a form that is
 * already built. Each text goes through hint(), which looks it up in the application's
 * translations at the moment apply() runs. A translator installed later therefore leaves the tips
 * as they are until apply() is called again, which simply replaces them.
 */
#include "fieldhints.h"

#include <QCoreApplication>
#include <QSpinBox>

#include "ui_mainwindow.h"

namespace FieldHints {

namespace {

// translate() returns the source text itself when no installed translator has an entry, so the
// literals double as the default tips. The context name is part of the lookup key: changing it
// cuts the texts off from existing translations.
QString hint(const char *text)
{
    return QCoreApplication::translate("FieldHints", text);
}

} // namespace

void apply(const Ui::MainWindow &form)
{
    form.rbListen->setToolTip(
            hint("Принимаются регистрации любого домофона; команды идут последнему "
                 "зарегистрированному."));
    form.rbAddress->setToolTip(
            hint("Принимаются регистрации только с этого IP адреса и порта управления; команды "
                 "идут туда же, и до регистрации."));
    form.rbID->setToolTip(
            hint("Принимаются регистрации только домофона с этим ID, с любого адреса; команды "
                 "идут туда, откуда он зарегистрировался."));
    form.leListenAddress->setToolTip(hint("IP адрес домофона для режима «IP Адрес домофона»."));
    form.sbListenPort->setToolTip(
            hint("Порт управления домофона для режима «IP Адрес домофона»: с него приходят "
                 "регистрации, на него идут команды."));
    form.sbListedID->setToolTip(hint("ID домофона для режима «ID Домофона»."));
    form.cbRouting->setToolTip(
            hint("При подключении добавить маршрут к домофону через адреса этого компьютера "
                 "(нужно право менять таблицу маршрутов)."));
    form.sbLocalCmd->setToolTip(
            hint("Порт команд этого компьютера: на него домофоны шлют регистрации и ответы."));
    form.sbLocalSnd->setToolTip(
            hint("Порт звука этого компьютера: на него домофон шлёт звук (порт сообщается "
                 "домофону в ответ на регистрацию)."));
    form.sbServicePort->setToolTip(
            hint("Порт звука домофона: туда идёт звук, пока от домофона не пришёл первый пакет "
                 "звука (дальше — на порт, с которого он пришёл)."));
    form.sbNetSet_DeviceSndPort->setToolTip(hint("Порт звука домофона, записываемый в домофон."));
    // The range is plain text, not read from the spin boxes, so a change of their limits has to be
    // repeated here.
    const QString relayValue =
            hint("Время, на которое реле включается при «включить временно», в секундах "
                 "(1–253).");
    for (QSpinBox *value :
         {form.sbControl_Relay1_Value, form.sbControl_Relay2_Value, form.sbControl_Relay3_Value})
        value->setToolTip(relayValue);
}

} // namespace FieldHints
