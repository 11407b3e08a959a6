// The units table with 1000 units registering every second: a sorted view
// over the model, shown, fed ten rounds of registrations from every unit.
// Prints the cost of one registration, of the one-second tick that tells the
// view (changed rows and ages) and of a round of 1000 registrations with its
// tick, against the second they have. The exit code is 0 whatever the
// figures are.

#include "parts/unitsmodel.h"
#include "unitregistration.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <cstdio>

namespace {

QByteArray registration(quint16 id, quint8 minor)
{
    QByteArray bytes(43, '\0');
    bytes[0] = 1;
    bytes[1] = 1;
    bytes[7] = char(id & 0xFF);
    bytes[8] = char(id >> 8);
    bytes[13] = 1;
    bytes[14] = 2;
    bytes[15] = char(minor);
    return bytes;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr int Units = 1000;
    constexpr int Rounds = 10;

    UnitsModel model;
    QSortFilterProxyModel sorted;
    sorted.setSourceModel(&model);
    sorted.setSortRole(UnitsModel::SortRole);
    sorted.setDynamicSortFilter(true);
    QTableView view;
    view.setModel(&sorted);
    view.setSortingEnabled(true);
    view.resize(600, 300);
    view.show();

    std::printf("units table, %d units, sorted view shown\n", Units);
    std::printf("%-12s %14s %14s %14s %12s\n", "sorted by", "us/registration", "ms/tick",
                "ms/round", "of 1000 ms");
    for (int column : {int(UnitsModel::AddressColumn), int(UnitsModel::AgeColumn),
                       int(UnitsModel::VersionColumn)}) {
        model.clear();
        view.sortByColumn(column, Qt::AscendingOrder);
        qint64 feedNs = 0;
        qint64 tickNs = 0;
        for (int round = 0; round < Rounds; ++round) {
            const QDateTime now = QDateTime::currentDateTime();
            QElapsedTimer clock;
            clock.start();
            for (int unit = 0; unit < Units; ++unit)
                model.addRegistration(
                        UnitRegistration::fromDatagram(
                                QStringLiteral("127.1.%1.%2").arg(unit / 250).arg(unit % 250 + 1),
                                5757, registration(quint16(unit), quint8(round % 3)), now),
                        true);
            feedNs += clock.nsecsElapsed();
            clock.restart();
            model.flush();
            QCoreApplication::processEvents(); // the view repaints what it shows
            tickNs += clock.nsecsElapsed();
        }
        const double perRegistrationUs = double(feedNs) / (Units * Rounds) / 1e3;
        const double perTickMs = double(tickNs) / Rounds / 1e6;
        const double perRoundMs = double(feedNs + tickNs) / Rounds / 1e6;
        std::printf("%-12s %14.2f %14.2f %14.2f %11.1f%%\n",
                    qPrintable(model.headerData(column, Qt::Horizontal).toString()),
                    perRegistrationUs, perTickMs, perRoundMs, perRoundMs / 10.0);
    }
    return 0;
}
