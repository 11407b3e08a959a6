#pragma once

// Every door phone heard since the connection opened, one row per unit
// (address and command port): its ID, type, version (or its bootloader), the
// age of its last registration and whether the listening filter passes it.
//
// Built for benches of many units registering every second: a registration
// only updates the unit's row in place; new rows are inserted in batches and
// the view learns of changes once per tick, so neither a datagram nor a
// sorted view costs more than its share. A unit that misses three of its
// registration intervals is marked stale (drawn grey), never dropped. A unit
// the listening filter drops is shown in italics and grey, and cannot be
// chosen: in this listening mode no command goes to it.

#include "unitregistration.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHash>
#include <QString>
#include <QTimer>
#include <QVector>

class UnitsModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        AddressColumn,
        IdColumn,
        TypeColumn,
        VersionColumn,
        AgeColumn,
        FilterColumn,
        ColumnCount
    };
    // The value a column sorts by (numbers where the text would sort badly).
    static constexpr int SortRole = Qt::UserRole;
    // True for a unit that has missed three registration intervals.
    static constexpr int StaleRole = Qt::UserRole + 1;

    // Until a unit has registered twice, its interval is taken to be this.
    static constexpr int DefaultIntervalMs = 1000;
    static constexpr int MissedIntervals = 3;
    // Units that the listening filter drops listed at most: a sender from
    // ever new ports does not grow the table without end.
    static constexpr int MaxFilteredUnits = 1024;
    // How often the view learns of changed rows and ages.
    static constexpr int TickMs = 1000;
    // How soon new units appear.
    static constexpr int InsertDelayMs = 100;

    // One unit as its last registration gave it.
    struct Unit
    {
        UnitRegistration registration; // the last one
        quint32 ipv4 = 0; // the address as a number, for sorting
        bool passesFilter = true;
        qint64 lastMs = 0; // on the model's clock
        qint64 intervalMs = DefaultIntervalMs;
        int registrations = 0;
        bool stale = false;

        bool inBootloader() const
        {
            return registration.versionMajor == 0 && registration.versionMinor == 0;
        }
        QString key() const { return registration.endpoint(); }
    };

    explicit UnitsModel(QObject *parent = nullptr);

    // A unit's registration (a null one is ignored). Registrations that the
    // listening filter drops count too, marked so
    // (new ones only up to MaxFilteredUnits).
    void addRegistration(const UnitRegistration &registration, bool passesFilter);
    // Forgets every unit (a new connection).
    void clear();
    // Inserts pending units and tells the view of every change now, instead
    // of at the next tick.
    void flush();

    // Row of the unit at host:port, -1 when it is not shown (yet).
    int rowOf(const QString &host, quint16 port) const;
    const Unit &unitAt(int row) const { return units.at(row); }
    // Units known, shown or still pending.
    int unitCount() const { return units.size() + pending.size(); }
    // The unit whose registration passing the filter came last; null for none.
    const Unit *lastAccepted() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // "загрузчик", the version column of a unit in its bootloader.
    static QString bootloaderText();
    // The filter column of a unit the listening filter drops.
    static QString filteredText();

private:
    void tick();
    void insertPending();
    void updateUnit(Unit &unit, const UnitRegistration &registration, bool passesFilter,
                    qint64 nowMs);

    QVector<Unit> units; // in the view's source order
    QVector<Unit> pending; // heard, not yet inserted
    QHash<QString, int> rows; // key → row in units
    QHash<QString, int> pendingRows; // key → index in pending
    QString lastAcceptedKey;
    int filteredUnits = 0; // listed units whose last registration was dropped
    int firstDirty = -1; // rows changed since the last tick
    int lastDirty = -1;
    QElapsedTimer clock;
    QTimer ticker;
    QTimer inserter;
};
