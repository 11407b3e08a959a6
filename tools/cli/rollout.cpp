#include "rollout.h"

#include "addresscheck.h"
#include "tooltext.h"
#include "unitname.h"

Rollout::Rollout(const Settings &settings)
    : config(settings)
{ }

bool Rollout::checkExclusion(const QString &text, QString *error)
{
    UnitName name;
    if (UnitName::parse(text, &name, error))
        return true;
    if (Protocol::parseIPv4(text, true))
        return true;
    *error = ToolText::pick("--exclude: expected HOST, HOST:PORT or id:N, not '%1'",
                            "--exclude: нужен HOST, HOST:PORT или id:N, а не '%1'")
                     .arg(text);
    return false;
}

QString Rollout::exclusion(const QString &host, quint16 port, int id) const
{
    const QString endpoint = QStringLiteral("%1:%2").arg(host).arg(port);
    for (const QString &entry : config.exclude) {
        const bool byId = id >= 0 && entry == QStringLiteral("id:%1").arg(id);
        if (byId || entry == host || entry == endpoint)
            return ToolText::pick("excluded (--exclude %1)", "исключён (--exclude %1)").arg(entry);
    }
    return QString();
}

bool Rollout::mayStart() const
{
    if (!stopReason().isEmpty())
        return false;
    // The first units go alone; the others once every one of them is done.
    return config.first <= 0 || startedCount < config.first || finishedCount >= config.first;
}

void Rollout::finished(bool ok)
{
    const bool firstStage = finishedCount < config.first;
    ++finishedCount;
    if (!ok) {
        ++failedCount;
        if (firstStage)
            ++firstFailed;
    }
}

QString Rollout::stopReason() const
{
    if (firstFailed > 0)
        return ToolText::pick("skipped: %1 of the first %2 units failed",
                              "пропущен: из первых %2 домофонов не прошли %1")
                .arg(firstFailed)
                .arg(config.first);
    if (config.maxFailures > 0 && failedCount >= config.maxFailures)
        return ToolText::pick("skipped: %1 units failed (--max-failures %2)",
                              "пропущен: не прошли %1 домофонов (--max-failures %2)")
                .arg(failedCount)
                .arg(config.maxFailures);
    return QString();
}
