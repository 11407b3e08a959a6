// The units table: one row per door phone heard (simulators on distinct
// loopback addresses), what its columns say, choosing a unit as the target
// of the registration group and of commands, greying a unit that stops
// registering, keeping the rows over the program's own reconnect, units the
// listening filter drops (listed, marked, never chosen), and the model's
// batching of many units' registrations.

#include "appidentity.h"
#include "mainwindow.h"
#include "parts/connectionpanel.h"
#include "parts/unitsmodel.h"
#include "parts/unitstable.h"
#include "simprocess.h"
#include "windowfixture.h"

#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using TestSupport::SimProcess;
using TestSupport::WindowFixture;

namespace {

struct SimUnit
{
    const char *address;
    int id;
    int type;
    const char *version;
};

// Three units, one of them in its bootloader.
const SimUnit simUnits[] = {
        {"127.0.0.2", 12, 1, "2.5"},
        {"127.0.0.3", 7, 5, "3.1"},
        {"127.0.0.4", 30, 2, "0.0"},
};

QByteArray registrationBytes(quint16 id, quint8 type, quint8 major, quint8 minor)
{
    QByteArray bytes(43, '\0');
    bytes[0] = 1;
    bytes[1] = 1;
    bytes[7] = char(id & 0xFF);
    bytes[8] = char(id >> 8);
    bytes[13] = char(type);
    bytes[14] = char(major);
    bytes[15] = char(minor);
    return bytes;
}

} // namespace

class UnitsTableTest : public QObject
{
    Q_OBJECT

private slots:
    void rowsSelectionAndGreying();
    void keptOverOwnReconnect();
    void filteredUnitsListed_data();
    void filteredUnitsListed();
    void manyUnitsBatched();
};

namespace {

// The view's row (in its sorted order) of the unit at that address.
int viewRow(QTableView *view, const QString &address)
{
    for (int row = 0; row < view->model()->rowCount(); ++row) {
        if (view->model()
                    ->index(row, UnitsModel::AddressColumn)
                    .data()
                    .toString()
                    .startsWith(address + QLatin1Char(':')))
            return row;
    }
    return -1;
}

QString cell(QTableView *view, int row, int column)
{
    return view->model()->index(row, column).data().toString();
}

bool startUnits(WindowFixture &f, std::vector<std::unique_ptr<SimProcess>> *sims)
{
    for (const SimUnit &unit : simUnits) {
        auto sim = std::make_unique<SimProcess>();
        if (!sim->start({QStringLiteral("--server"),
                         QStringLiteral("127.0.0.1:%1").arg(f.localCommandPort()),
                         QStringLiteral("--bind"), QLatin1String(unit.address),
                         QStringLiteral("--id"), QString::number(unit.id), QStringLiteral("--type"),
                         QString::number(unit.type), QStringLiteral("--version"),
                         QLatin1String(unit.version), QStringLiteral("--interval"),
                         QStringLiteral("200"), QStringLiteral("--audio"),
                         QStringLiteral("off")})) {
            qWarning("%s", qPrintable(sim->errorText()));
            return false;
        }
        sims->push_back(std::move(sim));
    }
    return true;
}

} // namespace

void UnitsTableTest::rowsSelectionAndGreying()
{
    WindowFixture f;
    QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startUnits(f, &sims));

    auto *view = f.widget<QTableView>("tvUnits");
    UnitsModel *model = f.window()->unitsTable()->model();
    QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(), 3, 5000);

    // The columns.
    for (size_t i = 0; i < std::size(simUnits); ++i) {
        const SimUnit &unit = simUnits[i];
        const int row = viewRow(view, QLatin1String(unit.address));
        QVERIFY2(row >= 0, unit.address);
        QCOMPARE(cell(view, row, UnitsModel::AddressColumn),
                 QStringLiteral("%1:%2")
                         .arg(QLatin1String(unit.address))
                         .arg(sims[i]->commandPort()));
        QCOMPARE(cell(view, row, UnitsModel::IdColumn), QString::number(unit.id));
        QCOMPARE(cell(view, row, UnitsModel::TypeColumn), QString::number(unit.type));
        QCOMPARE(cell(view, row, UnitsModel::VersionColumn),
                 QLatin1String(unit.version) == QLatin1String("0.0") ? QStringLiteral("загрузчик")
                                                                     : QLatin1String(unit.version));
        QCOMPARE(cell(view, row, UnitsModel::FilterColumn), QStringLiteral("проходит"));
        QVERIFY(cell(view, row, UnitsModel::AgeColumn).endsWith(QStringLiteral(" с")));
    }

    // Sorted by ID when its header is clicked: 7, 12, 30.
    view->horizontalHeader()->setSortIndicator(UnitsModel::IdColumn, Qt::AscendingOrder);
    QCOMPARE(cell(view, 0, UnitsModel::IdColumn), QStringLiteral("7"));
    QCOMPARE(cell(view, 1, UnitsModel::IdColumn), QStringLiteral("12"));
    QCOMPARE(cell(view, 2, UnitsModel::IdColumn), QStringLiteral("30"));

    // Choosing 127.0.0.3: the registration group shows it, and keeps showing
    // it while the others go on registering.
    auto *address = f.widget<QLineEdit>("leDeviceIP");
    auto *id = f.widget<QLineEdit>("leDeviceID");
    view->selectRow(viewRow(view, QStringLiteral("127.0.0.3")));
    QCOMPARE(address->text(), QStringLiteral("127.0.0.3"));
    QCOMPARE(id->text(), QStringLiteral("7"));
    QCOMPARE(f.widget<QSpinBox>("sbSendDeviceID")->value(), 7);
    const int lines = f.registrationLineCount();
    QVERIFY(f.waitRegistrationLines(lines + 6));
    QCOMPARE(address->text(), QStringLiteral("127.0.0.3"));
    QCOMPARE(f.widget<QLineEdit>("leDevicePort")->text(), QString::number(sims[1]->commandPort()));

    // A command goes to the chosen unit only.
    for (auto &sim : sims)
        sim->clear();
    f.selectPage(3); // version
    QVERIFY(f.executeAndWait());
    const auto isVersionRequest = [](const QByteArray &d) {
        return d.size() >= 21 && quint8(d.at(1)) == 3 && quint8(d.at(2)) == 5;
    };
    QVERIFY(sims[1]->waitForReceived(isVersionRequest, 1000));
    QVERIFY(!sims[0]->waitForReceived(isVersionRequest, 0));
    QVERIFY(!sims[2]->waitForReceived(isVersionRequest, 0));

    // Without a choice: the last accepted registration again, of any unit.
    view->clearSelection();
    QVERIFY(QTest::qWaitFor(
            [&] {
                return address->text() != QLatin1String("127.0.0.3")
                        && address->text().startsWith(QLatin1String("127.0.0."));
            },
            5000));

    // A unit that stops registering is greyed after three missed intervals,
    // not dropped; the others stay as they are.
    sims[2]->stop();
    const int stopped = viewRow(view, QStringLiteral("127.0.0.4"));
    QTRY_VERIFY_WITH_TIMEOUT(view->model()->index(stopped, 0).data(UnitsModel::StaleRole).toBool(),
                             5000);
    QVERIFY(view->model()->index(stopped, 0).data(Qt::ForegroundRole).isValid());
    QCOMPARE(view->model()->rowCount(), 3);
    for (const char *live : {"127.0.0.2", "127.0.0.3"}) {
        const int row = viewRow(view, QLatin1String(live));
        QVERIFY(!view->model()->index(row, 0).data(UnitsModel::StaleRole).toBool());
        QVERIFY(!view->model()->index(row, 0).data(Qt::ForegroundRole).isValid());
    }
    QCOMPARE(model->unitCount(), 3);
}

void UnitsTableTest::keptOverOwnReconnect()
{
    WindowFixture f;
    QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startUnits(f, &sims));
    auto *view = f.widget<QTableView>("tvUnits");
    QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(), 3, 5000);
    view->selectRow(viewRow(view, QStringLiteral("127.0.0.2")));

    // The program's own reconnect (as after a settings write) keeps the rows
    // and the choice.
    ConnectionPanel *connection = f.window()->connectionPanel();
    auto *button = f.widget<QPushButton>("btnConnect");
    connection->setRestart(true);
    button->click();
    button->click();
    connection->setRestart(false);
    QVERIFY(connection->isOpen());
    QCOMPARE(view->model()->rowCount(), 3);
    QCOMPARE(f.window()->unitsTable()->chosenUnit(),
             QStringLiteral("127.0.0.2:%1").arg(sims[0]->commandPort()));

    // The operator's connect starts afresh.
    QVERIFY(f.disconnect());
    QCOMPARE(view->model()->rowCount(), 3);
    button->click();
    QVERIFY(connection->isOpen());
    QCOMPARE(view->model()->rowCount(), 0);
    QVERIFY(f.window()->unitsTable()->chosenUnit().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(), 3, 5000);
}

void UnitsTableTest::filteredUnitsListed_data()
{
    QTest::addColumn<bool>("idMode");
    QTest::addColumn<QStringList>("passing");
    QTest::addColumn<QStringList>("filtered");
    // One address: the fixture's unit on 127.0.0.1 passes, the three others not.
    QTest::newRow("one address") << false << QStringList {QStringLiteral("127.0.0.1")}
                                 << QStringList {QStringLiteral("127.0.0.2"),
                                                 QStringLiteral("127.0.0.3"),
                                                 QStringLiteral("127.0.0.4")};
    // ID 7: the unit on 127.0.0.3.
    QTest::newRow("one ID") << true << QStringList {QStringLiteral("127.0.0.3")}
                            << QStringList {QStringLiteral("127.0.0.2"),
                                            QStringLiteral("127.0.0.4")};
}

void UnitsTableTest::filteredUnitsListed()
{
    QFETCH(bool, idMode);
    QFETCH(QStringList, passing);
    QFETCH(QStringList, filtered);
    WindowFixture f;
    if (idMode)
        QVERIFY2(f.connectId(7, {}, false), qPrintable(f.errorText()));
    else
        QVERIFY2(f.connectOneAddress({QStringLiteral("--interval"), QStringLiteral("200")}),
                 qPrintable(f.errorText()));
    std::vector<std::unique_ptr<SimProcess>> sims;
    QVERIFY(startUnits(f, &sims));
    auto *view = f.widget<QTableView>("tvUnits");
    QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(), int(passing.size() + filtered.size()),
                              5000);
    // A few more registrations of every unit.
    QTest::qWait(700);

    const auto isAck = [](const QByteArray &d) { return d.size() == 16 && quint8(d.at(1)) == 2; };
    for (size_t i = 0; i < std::size(simUnits); ++i) {
        const QString address = QLatin1String(simUnits[i].address);
        const int row = viewRow(view, address);
        QVERIFY2(row >= 0, qPrintable(address));
        const QModelIndex index = view->model()->index(row, UnitsModel::FilterColumn);
        const bool passes = passing.contains(address);
        QCOMPARE(index.data().toString(),
                 passes ? QStringLiteral("проходит") : QStringLiteral("не проходит"));
        // Marked: grey italics, a tool tip saying why, and not selectable.
        QCOMPARE(index.data(Qt::FontRole).value<QFont>().italic(), !passes);
        QCOMPARE(index.data(Qt::ForegroundRole).isValid(), !passes);
        QCOMPARE(bool(index.flags() & Qt::ItemIsSelectable), passes);
        QCOMPARE(index.data(Qt::ToolTipRole).toString().contains(QStringLiteral("фильтр")),
                 !passes);
        // Acknowledged only when it passes.
        QCOMPARE(sims[i]->waitForReceived(isAck, 0), passes);
    }

    // A filtered unit cannot be chosen, by click or otherwise: the
    // registration group keeps the unit that passes.
    auto *address = f.widget<QLineEdit>("leDeviceIP");
    const int row = viewRow(view, filtered.first());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(view->model()->index(row, 0)).center());
    view->selectRow(row);
    QVERIFY(f.window()->unitsTable()->chosenUnit().isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return passing.contains(address->text()); }, 3000));
    QCOMPARE(address->text(), passing.first());

    // Sortable by the filter: the units that pass last in ascending order.
    view->horizontalHeader()->setSortIndicator(UnitsModel::FilterColumn, Qt::AscendingOrder);
    QCOMPARE(cell(view, 0, UnitsModel::FilterColumn), QStringLiteral("не проходит"));
    QCOMPARE(cell(view, view->model()->rowCount() - 1, UnitsModel::FilterColumn),
             QStringLiteral("проходит"));

    if (idMode) {
        // A chosen unit whose registrations the filter then drops (its ID
        // changed) is no longer the target.
        QUdpSocket raw;
        QVERIFY(raw.bind(QHostAddress(QStringLiteral("127.0.0.5")), 0));
        const QString key = QStringLiteral("127.0.0.5:%1").arg(raw.localPort());
        raw.writeDatagram(registrationBytes(7, 1, 2, 5), QHostAddress(QHostAddress::LocalHost),
                          f.localCommandPort());
        QTRY_VERIFY_WITH_TIMEOUT(viewRow(view, QStringLiteral("127.0.0.5")) >= 0, 5000);
        view->selectRow(viewRow(view, QStringLiteral("127.0.0.5")));
        QCOMPARE(f.window()->unitsTable()->chosenUnit(), key);
        raw.writeDatagram(registrationBytes(9, 1, 2, 5), QHostAddress(QHostAddress::LocalHost),
                          f.localCommandPort());
        QTRY_VERIFY_WITH_TIMEOUT(f.window()->unitsTable()->chosenUnit().isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(
                cell(view, viewRow(view, QStringLiteral("127.0.0.5")), UnitsModel::FilterColumn),
                QStringLiteral("не проходит"), 5000);
    }

    // No event line of a filtered unit.
    const QStringList events = f.events();
    for (const QString &unit : qAsConst(filtered)) {
        for (const QString &line : events)
            QVERIFY2(!line.contains(unit + QLatin1Char(':'))
                             && !line.contains(unit + QLatin1Char(' ')),
                     qPrintable(line));
    }
}

void UnitsTableTest::manyUnitsBatched()
{
    // A thousand units registering: the model and a sorted view over it hear
    // of them once per batch, not once per datagram.
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    UnitsModel model;
    QSortFilterProxyModel sorted;
    sorted.setSourceModel(&model);
    sorted.setSortRole(UnitsModel::SortRole);
    sorted.setDynamicSortFilter(true);
    sorted.sort(UnitsModel::AddressColumn);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy layouts(&sorted, &QAbstractItemModel::layoutChanged);

    const QDateTime now = QDateTime::currentDateTime();
    const auto registerAll = [&](int round) {
        for (int unit = 0; unit < 1000; ++unit)
            model.addRegistration(
                    UnitRegistration::fromDatagram(
                            QStringLiteral("127.0.%1.%2").arg(unit / 250).arg(unit % 250 + 1), 5757,
                            registrationBytes(quint16(unit), 1, 2, quint8(round)), now),
                    true);
    };
    registerAll(1);
    QCOMPARE(model.rowCount(), 0); // nothing yet: the batch is pending
    QCOMPARE(model.unitCount(), 1000);
    model.flush();
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.rowCount(), 1000);
    QCOMPARE(sorted.rowCount(), 1000);
    // The address column sorts by number: 127.0.0.2 before 127.0.0.10.
    QCOMPARE(sorted.index(1, 0).data().toString(), QStringLiteral("127.0.0.2:5757"));

    changed.clear();
    layouts.clear();
    for (int round = 2; round < 5; ++round)
        registerAll(round);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(layouts.count(), 0);
    QCOMPARE(model.rowCount(), 1000);
    model.flush();
    // The changed rows once, and the ages once.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(sorted.index(0, UnitsModel::VersionColumn).data().toString(), QStringLiteral("2.4"));

    // Version 0.0 is the bootloader.
    model.addRegistration(UnitRegistration::fromDatagram(QStringLiteral("127.0.0.1"), 5757,
                                                         registrationBytes(0, 1, 0, 0), now),
                          true);
    model.flush();
    QCOMPARE(sorted.index(0, UnitsModel::VersionColumn).data().toString(),
             UnitsModel::bootloaderText());
    QCOMPARE(UnitsModel::bootloaderText(), QStringLiteral("загрузчик"));

    // Units the filter drops are listed up to a bound; units that pass
    // still find room beyond it.
    const int listed = model.unitCount();
    const auto unitAt = [&](int unit, int third) {
        return UnitRegistration::fromDatagram(
                QStringLiteral("127.%1.%2.%3").arg(third).arg(unit / 250).arg(unit % 250 + 1), 5757,
                registrationBytes(quint16(unit), 1, 2, 5), now);
    };
    for (int unit = 0; unit < UnitsModel::MaxFilteredUnits + 100; ++unit)
        model.addRegistration(unitAt(unit, 1), false);
    QCOMPARE(model.unitCount(), listed + UnitsModel::MaxFilteredUnits);
    model.addRegistration(unitAt(0, 2), true);
    QCOMPARE(model.unitCount(), listed + UnitsModel::MaxFilteredUnits + 1);
}

DORMIKON_WINDOW_TEST_MAIN(UnitsTableTest)

#include "tst_unitstable.moc"
