/*
 * Keeps the list of heard units and tells the view about it in batches. A registration for a known
 * key is written into its unit at once, while a new key waits in a pending list until the insert
 * timer, the tick or a flush moves that list into the shown rows. The tick then announces the
 * changed rows, those that went stale, and the ages. Two hashes lead from a key to its index, one
 * for shown and one for pending units, and a key is in at most one of them. Shown rows are
 * appended or cleared all together, so a stored row number stays valid in between.
 */
#include "unitsmodel.h"

#include "versioncommand.h"

#include <QFont>
#include <QHostAddress>
#include <QPalette>

#include <algorithm>

UnitsModel::UnitsModel(QObject *parent)
    : QAbstractTableModel(parent)
{
    clock.start();
    ticker.setInterval(TickMs);
    connect(&ticker, &QTimer::timeout, this, &UnitsModel::tick);
    inserter.setSingleShot(true);
    inserter.setInterval(InsertDelayMs);
    connect(&inserter, &QTimer::timeout, this, &UnitsModel::insertPending);
}

QString UnitsModel::bootloaderText()
{
    return tr("загрузчик");
}

QString UnitsModel::filteredText()
{
    return tr("не проходит");
}

// Serves new, pending and shown units alike; a count of 0 registrations marks a new one, which has
// no previous time or filter state to compare with.
void UnitsModel::updateUnit(Unit &unit, const UnitRegistration &registration, bool passesFilter,
                            qint64 nowMs)
{
    if (unit.registrations > 0) {
        // The interval follows the unit's own pace, smoothed so that one
        // early or late registration does not grey or ungrey it.
        const qint64 gap = std::max<qint64>(nowMs - unit.lastMs, 1);
        // The first measured gap replaces the default outright; later ones weigh a quarter. With
        // an interval of 1000 ms and a gap of 2000 ms the result is (3000 + 2000) / 4 = 1250 ms.
        unit.intervalMs = unit.registrations == 1 ? gap : (3 * unit.intervalMs + gap) / 4;
    }
    const bool wasFiltered = unit.registrations > 0 && !unit.passesFilter;
    // Counts changes of state, not registrations: passing to dropped adds 1, dropped to passing
    // takes 1 away, and no change adds 0. It must run before the fields below are overwritten.
    filteredUnits += int(!passesFilter) - int(wasFiltered);
    ++unit.registrations;
    unit.lastMs = nowMs;
    unit.registration = registration;
    unit.passesFilter = passesFilter;
    unit.stale = false;
    // Kept as a key, not as an index or pointer, because the unit may still move from the pending
    // list to the rows.
    if (passesFilter)
        lastAcceptedKey = unit.key();
}

void UnitsModel::addRegistration(const UnitRegistration &registration, bool passesFilter)
{
    if (registration.isNull())
        return;
    const qint64 nowMs = clock.elapsed();
    const QString key = registration.endpoint();
    // The limit turns away new keys only. A unit already known is still updated, so its row shows
    // that the filter now drops it.
    if (!passesFilter && filteredUnits >= MaxFilteredUnits && !rows.contains(key)
        && !pendingRows.contains(key))
        return;
    const auto row = rows.constFind(key);
    if (row != rows.constEnd()) {
        updateUnit(units[row.value()], registration, passesFilter, nowMs);
        // One range covers all changed rows, with -1 for none: changes in rows 7 and 3 give 3 to
        // 7, and the unchanged rows between are announced too.
        firstDirty = firstDirty < 0 ? row.value() : std::min(firstDirty, row.value());
        lastDirty = std::max(lastDirty, row.value());
    } else {
        const auto waiting = pendingRows.constFind(key);
        // A pending unit needs no dirty mark, since the view reads the whole row once it is
        // inserted.
        if (waiting != pendingRows.constEnd()) {
            updateUnit(pending[waiting.value()], registration, passesFilter, nowMs);
        } else {
            Unit unit;
            unit.ipv4 = QHostAddress(registration.address).toIPv4Address();
            updateUnit(unit, registration, passesFilter, nowMs);
            pendingRows.insert(key, pending.size());
            pending.append(unit);
            // A running timer is not started again; otherwise a steady stream of new units would
            // keep putting off the insertion.
            if (!inserter.isActive())
                inserter.start();
        }
    }
    if (!ticker.isActive())
        ticker.start();
}

void UnitsModel::clear()
{
    ticker.stop();
    inserter.stop();
    beginResetModel();
    units.clear();
    rows.clear();
    pending.clear();
    pendingRows.clear();
    lastAcceptedKey.clear();
    filteredUnits = 0;
    firstDirty = lastDirty = -1;
    endResetModel();
}

void UnitsModel::flush()
{
    insertPending();
    tick();
}

void UnitsModel::insertPending()
{
    // The tick and flush() come here too, so a shot still due is cancelled.
    inserter.stop();
    if (pending.isEmpty())
        return;
    const int first = units.size();
    // The last row is inclusive: with 5 rows shown and 3 pending, the new ones are 5 to 7. An
    // empty batch would give a last row before the first, hence the return above.
    beginInsertRows(QModelIndex(), first, first + pending.size() - 1);
    for (Unit &unit : pending) {
        // The key must be read before the unit is moved from, and the size before the append is
        // the unit's new row.
        rows.insert(unit.key(), units.size());
        units.append(std::move(unit));
    }
    // Emptied before endInsertRows(), whose signal runs listeners that look units up again.
    pending.clear();
    pendingRows.clear();
    endInsertRows();
}

void UnitsModel::tick()
{
    insertPending();
    if (units.isEmpty())
        return;
    const qint64 nowMs = clock.elapsed();
    // Rows whose registrations changed: every column, the sort included.
    int first = firstDirty;
    int last = lastDirty;
    // Reset before anything is emitted, so that a change made by a listener is kept for the next
    // tick.
    firstDirty = lastDirty = -1;
    // Rows that went stale: drawn grey from now on.
    for (int row = 0; row < units.size(); ++row) {
        Unit &unit = units[row];
        // With an interval of 1000 ms a unit is still current at 3000 ms and stale at 3001 ms.
        const bool stale = nowMs - unit.lastMs > MissedIntervals * unit.intervalMs;
        if (stale != unit.stale) {
            unit.stale = stale;
            first = first < 0 ? row : std::min(first, row);
            last = std::max(last, row);
        }
    }
    if (first >= 0)
        emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
    // Every age has grown; its text only, so a sorted view is not sorted anew.
    emit dataChanged(index(0, AgeColumn), index(units.size() - 1, AgeColumn), {Qt::DisplayRole});
}

int UnitsModel::rowOf(const QString &host, quint16 port) const
{
    // Pending units are not searched, so a unit just heard gives -1 until it is inserted.
    return rows.value(QStringLiteral("%1:%2").arg(host).arg(port), -1);
}

// The pointer leads into a vector that grows and is cleared: use it at once and do not keep it
// across a registration, an insertion or clear().
const UnitsModel::Unit *UnitsModel::lastAccepted() const
{
    if (lastAcceptedKey.isEmpty())
        return nullptr;
    const auto row = rows.constFind(lastAcceptedKey);
    if (row != rows.constEnd())
        return &units.at(row.value());
    const auto waiting = pendingRows.constFind(lastAcceptedKey);
    return waiting != pendingRows.constEnd() ? &pending.at(waiting.value()) : nullptr;
}

int UnitsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : units.size();
}

int UnitsModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant UnitsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= units.size())
        return QVariant();
    const Unit &unit = units.at(index.row());
    const UnitRegistration &info = unit.registration;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case AddressColumn:
            return unit.key();
        case IdColumn:
            return QString::number(info.deviceId);
        case TypeColumn:
            return QString::number(info.hardwareType);
        case VersionColumn:
            return unit.inBootloader()
                    ? bootloaderText()
                    : QStringLiteral("%1.%2").arg(info.versionMajor).arg(info.versionMinor);
        case AgeColumn:
            return tr("%1 с").arg((clock.elapsed() - unit.lastMs) / 1000);
        case FilterColumn:
            return unit.passesFilter ? tr("проходит") : filteredText();
        default:
            return QVariant();
        }
    case SortRole:
        switch (index.column()) {
        case AddressColumn: // numerically by address, then port
            return (qint64(unit.ipv4) << 16) | info.port;
        case IdColumn:
            return int(info.deviceId);
        case TypeColumn:
            return int(info.hardwareType);
        case VersionColumn:
            // Version 2.10 gives 522 and 2.9 gives 521, an order that the text would reverse. A
            // unit in its bootloader gives 0.
            return info.versionMajor * 256 + info.versionMinor;
        case AgeColumn: // the most recent first, on a clock that does not run on
            return -unit.lastMs;
        case FilterColumn:
            return unit.passesFilter;
        default:
            return QVariant();
        }
    case StaleRole:
        return unit.stale;
    case Qt::ForegroundRole:
        if (unit.stale || !unit.passesFilter)
            return QPalette().color(QPalette::Disabled, QPalette::Text);
        return QVariant();
    case Qt::FontRole:
        if (!unit.passesFilter) {
            QFont font;
            font.setItalic(true);
            return font;
        }
        return QVariant();
    case Qt::ToolTipRole:
        // These two columns answer first, so the reason for a dropped or stale unit appears on the
        // other columns only.
        if (index.column() == TypeColumn || index.column() == VersionColumn)
            return Protocol::typeVersionText(info.hardwareType, info.versionMajor,
                                             info.versionMinor);
        if (!unit.passesFilter)
            return tr("Не проходит фильтр прослушивания: регистрации не подтверждаются, "
                      "выбрать домофон для команд нельзя. Смените режим прослушивания и "
                      "подключитесь заново.");
        if (unit.stale)
            return tr("Не регистрируется: пропущено больше %1 интервалов.").arg(MissedIntervals);
        return QVariant();
    default:
        return QVariant();
    }
}

Qt::ItemFlags UnitsModel::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= units.size())
        return Qt::NoItemFlags;
    // Enabled (its tool tip shows), but not selectable.
    return units.at(index.row()).passesFilter ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                              : Qt::ItemIsEnabled;
}

QVariant UnitsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // UnitsTable also measures these titles to set the column widths.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case AddressColumn:
        return tr("Адрес:порт");
    case IdColumn:
        return tr("ID");
    case TypeColumn:
        return tr("Тип");
    case VersionColumn:
        return tr("Версия");
    case AgeColumn:
        return tr("Давность");
    case FilterColumn:
        return tr("Фильтр");
    default:
        return QVariant();
    }
}
