#pragma once

// The "Домофоны" group beside the registration group: the table `tvUnits` of
// every door phone heard since the operator connected, sortable by any
// column (the order is remembered). It is kept while the program reconnects on its own (after a
// settings write or MAC change) and cleared by the operator's next connect.
// Choosing a row makes that unit the one the registration group shows and
// commands go to; without a choice the last accepted registration rules.
// Units whose registrations the listening filter drops are listed too, marked
// so, and cannot be chosen.

#include <QObject>
#include <QString>
#include <QVector>

class ConnectionPanel;
class QGroupBox;
class QItemSelection;
class QSortFilterProxyModel;
class QTableView;
class QWidget;
class RegistrationPanel;
class UnitsModel;
struct UnitRegistration;

class UnitsTable : public QObject
{
    Q_OBJECT

public:
    // Puts the group into the information band `band` after the
    // registration group.
    UnitsTable(QWidget *band, ConnectionPanel *connection, RegistrationPanel *registration,
               QObject *parent);

    UnitsModel *model() const { return units; }
    QTableView *view() const { return table; }
    // The chosen unit as "host:port"; empty without a choice.
    QString chosenUnit() const;

private:
    void onOpening();
    void onOpened();
    void onFiltered(const QVector<UnitRegistration> &registrations);
    void onSelectionChanged();
    void onRowsInserted();
    void followUnit(const QString &address, quint16 port);
    void show(const UnitRegistration &unit);
    void saveOrder(int column, Qt::SortOrder order);

    ConnectionPanel *connection;
    RegistrationPanel *registration;
    UnitsModel *units;
    QSortFilterProxyModel *sorted;
    QGroupBox *group;
    QTableView *table;
    // The program's own reconnect is under way: the table stays.
    bool restarting = false;
    // The chosen unit moved there; chosen again once it registers.
    QString followKey;
};
