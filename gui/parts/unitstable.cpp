/*
 * Joins the units model, a sorting proxy and the table view, and turns the selected row into the
 * unit that commands go to. Accepted registrations come from the registration panel and dropped
 * ones from the connection's session; both end up in the model. Each change of selection passes
 * through one handler, which tells the registration panel which unit is chosen, or shows the last
 * accepted one when there is none. When the chosen unit moves to another address, its new key is
 * remembered until a row with that key exists, and that row is then selected. The view's indexes
 * belong to the proxy and must be mapped to the source before the model is asked.
 */
#include "unitstable.h"

#include "commandsession.h"
#include "connectionpanel.h"
#include "registrationpanel.h"
#include "settingsstore.h"
#include "unitsmodel.h"
#include "windowhelpers.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <algorithm>

namespace {

// Changing any of these names loses the order the operator saved.
const char settingsGroup[] = "UnitsTable";
const char sortColumnKey[] = "sortColumn";
const char sortOrderKey[] = "sortOrder";

} // namespace

UnitsTable::UnitsTable(QWidget *band, ConnectionPanel *connection, RegistrationPanel *registration,
                       QObject *parent)
    : QObject(parent)
    , connection(connection)
    , registration(registration)
    , units(new UnitsModel(this))
    , sorted(new QSortFilterProxyModel(this))
    , group(new QGroupBox(tr("Домофоны"), band))
    , table(new QTableView(group))
{
    group->setObjectName(QStringLiteral("gbUnits"));
    table->setObjectName(QStringLiteral("tvUnits"));
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(table);
    // The band's height is the registration group's, and the window's
    // least width stays what it was: the table scrolls, and takes what a
    // wider window gives the band first.
    group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // No narrower than its title, which would cover the next group's.
    group->setMinimumWidth(group->fontMetrics().horizontalAdvance(group->title()) + 40);
    table->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Should the layout not hold groupBox_3 directly, indexOf() gives -1 and the table goes first
    // in the band.
    if (auto *row = qobject_cast<QBoxLayout *>(band->layout()))
        row->insertWidget(row->indexOf(namedChild<QGroupBox>(band, "groupBox_3")) + 1, group, 1);

    sorted->setSourceModel(units);
    sorted->setSortRole(UnitsModel::SortRole);
    sorted->setDynamicSortFilter(true);
    table->setModel(sorted);
    // The operator's order of the last run.
    const int column =
            SettingsStore::load(QLatin1String(settingsGroup), QLatin1String(sortColumnKey), 0)
                    .toInt();
    const int order =
            SettingsStore::load(QLatin1String(settingsGroup), QLatin1String(sortOrderKey), 0)
                    .toInt();
    table->setSortingEnabled(true);
    // The stored numbers may be anything: a column outside the table, such as 9, falls back to 0,
    // and any order but 1 is ascending.
    table->sortByColumn(column >= 0 && column < UnitsModel::ColumnCount ? column : 0,
                        order == 1 ? Qt::DescendingOrder : Qt::AscendingOrder);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    // Each column as wide as its widest value or its title with the sort
    // mark; measured once, not over the rows (there may be a thousand).
    const QString widest[UnitsModel::ColumnCount] = {QStringLiteral("255.255.255.255:65535"),
                                                     QStringLiteral("65535"),
                                                     QStringLiteral("255"),
                                                     UnitsModel::bootloaderText(),
                                                     tr("%1 с").arg(99999),
                                                     UnitsModel::filteredText()};
    const QFontMetrics metrics = table->fontMetrics();
    // The texts above are indexed by column, so they must keep the order of UnitsModel::Column.
    for (int column = 0; column < UnitsModel::ColumnCount; ++column) {
        const int title = table->horizontalHeader()->fontMetrics().horizontalAdvance(
                units->headerData(column, Qt::Horizontal).toString());
        // A value 70 pixels wide under a title of 40 gives max(70, 40 + 16) + 12 = 82.
        table->horizontalHeader()->resizeSection(
                column, std::max(metrics.horizontalAdvance(widest[column]), title + 16) + 12);
    }
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setHighlightSections(false);
    table->setToolTip(tr("Домофоны, зарегистрировавшиеся с момента подключения. Выбранный "
                         "домофон показан в группе \"Регистрация\", команды идут ему; "
                         "без выбора — последнему зарегистрировавшемуся. Серым — домофон, "
                         "пропустивший три интервала регистрации; курсивом — домофон, "
                         "которого не пропускает фильтр прослушивания (его выбрать нельзя). "
                         "Ctrl+щелчок снимает выбор."));
    // Connected only after the saved order is applied, so that restoring it does not write it back
    // to the store.
    connect(table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            &UnitsTable::saveOrder);

    // What arrives here is entered as passing the filter; dropped registrations take the way
    // through onFiltered(). A datagram that yields a null registration is ignored by the model.
    connect(registration, &RegistrationPanel::heard, units,
            [this](const QString &host, const quint16 &port, const quint8 &version,
                   const QByteArray &datagram, const QDateTime &time) {
                Q_UNUSED(version)
                units->addRegistration(UnitRegistration::fromDatagram(host, port, datagram, time),
                                       true);
            });
    // Must follow setModel(), which gives the view a new selection model; a connection made to an
    // earlier one would hear nothing.
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &UnitsTable::onSelectionChanged);
    // Must follow setSourceModel(): slots run in the order of connection, so the proxy already
    // knows the new rows when onRowsInserted() maps one of them.
    connect(units, &UnitsModel::rowsInserted, this, &UnitsTable::onRowsInserted);
    connect(connection, &ConnectionPanel::opening, this, &UnitsTable::onOpening);
    connect(connection, &ConnectionPanel::opened, this, &UnitsTable::onOpened);
    connect(connection, &ConnectionPanel::restartSet, this,
            [this](bool value) { restarting = value; });
    connect(connection, &ConnectionPanel::destinationChanged, this, &UnitsTable::followUnit);
}

QString UnitsTable::chosenUnit() const
{
    const QModelIndexList chosen = table->selectionModel()->selectedRows();
    if (chosen.isEmpty())
        return QString();
    return units->unitAt(sorted->mapToSource(chosen.first()).row()).key();
}

void UnitsTable::onOpening()
{
    // The program's own reconnect keeps what was heard; the operator's
    // connect starts afresh.
    if (restarting)
        return;
    followKey.clear();
    // Before the model is cleared, because a model reset drops the selection without emitting
    // selectionChanged.
    table->clearSelection();
    units->clear();
    // Needed although the selection was cleared: with no row selected, clearSelection() emits
    // nothing and onSelectionChanged() does not run.
    registration->chooseUnit(QString(), 0);
}

void UnitsTable::onOpened()
{
    // Each connection has its own session; the connection ends with it.
    if (CommandSession *session = connection->session())
        connect(session, &CommandSession::registrationsFiltered, this, &UnitsTable::onFiltered);
}

void UnitsTable::onFiltered(const QVector<UnitRegistration> &registrations)
{
    // A shown unit is updated in place at once, so the check below sees its new filter state
    // without waiting for a tick.
    for (const UnitRegistration &unit : registrations)
        units->addRegistration(unit, false);
    // A chosen unit that the filter now drops (its ID changed) is no target.
    const QModelIndexList chosen = table->selectionModel()->selectedRows();
    // The model's flags stop a dropped unit from being selected, but do not undo a selection made
    // while it still passed.
    if (!chosen.isEmpty() && !units->unitAt(sorted->mapToSource(chosen.first()).row()).passesFilter)
        table->clearSelection();
}

void UnitsTable::onSelectionChanged()
{
    // Any change of selection ends the wait for a moved unit, so a choice the operator makes
    // meanwhile is not overridden when that unit registers.
    followKey.clear();
    const QModelIndexList chosen = table->selectionModel()->selectedRows();
    if (chosen.isEmpty()) {
        // An empty host with port 0 stands for no choice.
        registration->chooseUnit(QString(), 0);
        // Back to the last accepted registration.
        if (const UnitsModel::Unit *last = units->lastAccepted())
            show(last->registration);
        return;
    }
    // A reference into the model's rows, valid only until units are inserted or cleared.
    const UnitRegistration &unit =
            units->unitAt(sorted->mapToSource(chosen.first()).row()).registration;
    registration->chooseUnit(unit.address, unit.port);
    show(unit);
}

// Shows a stored registration with its own datagram and time, so that the panel need not wait for
// the unit to register again.
void UnitsTable::show(const UnitRegistration &unit)
{
    registration->showRegistration(unit.address, unit.port, unit.protocolVersion, unit.datagram,
                                   unit.time);
}

void UnitsTable::followUnit(const QString &address, quint16 port)
{
    // Without a choice there is nothing to follow: the last accepted registration decides.
    if (chosenUnit().isEmpty())
        return;
    followKey = QStringLiteral("%1:%2").arg(address).arg(port);
    // Tried at once, as the unit may already have a row at the new address. If not, the old row
    // stays selected and each later insertion tries again.
    onRowsInserted();
}

void UnitsTable::onRowsInserted()
{
    if (followKey.isEmpty())
        return;
    // Split at the last colon, so that a host with colons of its own stays whole: "fe80::1:5000"
    // gives "fe80::1" and 5000.
    const int colon = followKey.lastIndexOf(QLatin1Char(':'));
    const int row = units->rowOf(followKey.left(colon), followKey.mid(colon + 1).toUShort());
    if (row < 0)
        return;
    const QModelIndex index = sorted->mapFromSource(units->index(row, 0));
    // Selecting a different row emits selectionChanged, and onSelectionChanged() then clears
    // followKey and makes this unit the target of commands.
    table->selectionModel()->select(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->scrollTo(index);
}

// Writes the order as 1 for descending and 0 for ascending, the form the constructor reads back.
void UnitsTable::saveOrder(int column, Qt::SortOrder order)
{
    SettingsStore::save(QLatin1String(settingsGroup), QLatin1String(sortColumnKey), column);
    SettingsStore::save(QLatin1String(settingsGroup), QLatin1String(sortOrderKey),
                        order == Qt::DescendingOrder ? 1 : 0);
}
