#include "unitresult.h"

QJsonObject UnitResult::toJson() const
{
    QJsonObject object {{QStringLiteral("event"), QStringLiteral("result")},
                        {QStringLiteral("unit"), unit},
                        {QStringLiteral("command"), command},
                        {QStringLiteral("ok"), ok() && !isSkipped()},
                        {QStringLiteral("code"), int(code())}};
    if (isSkipped()) {
        object.insert(QStringLiteral("skipped"), true);
        object.insert(QStringLiteral("reason"), skipped);
    }
    for (auto it = fields.begin(); it != fields.end(); ++it)
        object.insert(it.key(), it.value());
    if (failure) {
        object.insert(QStringLiteral("kind"), Protocol::CommandFailure::kindName(failure->kind()));
        object.insert(QStringLiteral("message"), failure->message());
        if (failure->kind() == Protocol::CommandFailure::Kind::Transport)
            object.insert(QStringLiteral("transportCode"), failure->transportCode());
        if (failure->resultCode() >= 0)
            object.insert(QStringLiteral("resultCode"), failure->resultCode());
        if (failure->chunk() >= 0)
            object.insert(QStringLiteral("chunk"), failure->chunk());
    }
    if (command == QLatin1String("firmware"))
        object.insert(QStringLiteral("bootloaderMayBeOn"), mayBeInBootloader);
    return object;
}
