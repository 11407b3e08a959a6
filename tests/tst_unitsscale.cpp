// The window with 200 door phones on its one command port (one simulator
// process playing them on consecutive loopback addresses): one row per unit
// in the units table, in the order asked for, every unit's registrations
// reaching its row; the registration group without a choice following the
// units at a bounded pace; a chosen unit shown with each of its
// registrations and the only one a command goes to; the registration lines
// hidden from the event list and back again while every one goes to
// events.log.

#include "appidentity.h"
#include "datagramflood.h"
#include "mainwindow.h"
#include "packet.h"
#include "parts/eventlog.h"
#include "parts/registrationpanel.h"
#include "parts/unitsmodel.h"
#include "parts/unitstable.h"
#include "simprocess.h"
#include "windowfixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QSet>
#include <QTableView>
#include <QTest>

using TestSupport::SimProcess;
using TestSupport::WindowFixture;

namespace {

constexpr int UnitCount = 200;

QString cell(QTableView *view, int row, int column)
{
    return view->model()->index(row, column).data().toString();
}

int registrationLinesIn(QListWidget *list)
{
    int count = 0;
    for (int row = 0; row < list->count(); ++row)
        count += list->item(row)->text().contains(QStringLiteral("> Регистрация")) ? 1 : 0;
    return count;
}

int registrationLinesIn(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().count("> Регистрация");
}

} // namespace

class TstUnitsScale : public QObject
{
    Q_OBJECT

private slots:
    void twoHundredUnits();
    void boundedUnderEverNewSources();
};

void TstUnitsScale::twoHundredUnits()
{
    WindowFixture f;
    QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
    SimProcess sim;
    QVERIFY2(sim.start({QStringLiteral("--units"), QString::number(UnitCount),
                        QStringLiteral("--server"),
                        QStringLiteral("127.0.0.1:%1").arg(f.localCommandPort()),
                        QStringLiteral("--bind"), QStringLiteral("127.0.4.1"),
                        QStringLiteral("--interval"), QStringLiteral("500"), QStringLiteral("--id"),
                        QStringLiteral("100")},
                       30000),
             qPrintable(sim.errorText()));
    const QMap<int, SimProcess::Unit> units = sim.units();
    QCOMPARE(units.size(), UnitCount);

    auto *view = f.widget<QTableView>("tvUnits");
    UnitsModel *model = f.window()->unitsTable()->model();
    RegistrationPanel *panel = f.window()->registrationPanel();
    int shownWithoutChoice = 0;
    connect(panel, &RegistrationPanel::registered, this, [&] { ++shownWithoutChoice; });
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(), UnitCount, 10000);

    // One row per unit, each where the unit registers from.
    QSet<QString> expected;
    for (const SimProcess::Unit &unit : units)
        expected.insert(QStringLiteral("%1:%2").arg(unit.host).arg(unit.commandPort));
    QSet<QString> rows;
    for (int row = 0; row < UnitCount; ++row)
        rows.insert(cell(view, row, UnitsModel::AddressColumn));
    QCOMPARE(rows, expected);

    // Every unit's registrations reach its row: none is left behind.
    QTest::qWait(1600);
    model->flush();
    for (int row = 0; row < model->rowCount(); ++row)
        QVERIFY2(model->unitAt(row).registrations >= 2, qPrintable(model->unitAt(row).key()));
    // Without a choice the group follows the units, at most ten a second.
    disconnect(panel, nullptr, this, nullptr);
    QVERIFY(shownWithoutChoice >= 1);
    QVERIFY2(shownWithoutChoice <= sinceFirst.elapsed() / RegistrationPanel::ShowIntervalMs + 1,
             qPrintable(QString::number(shownWithoutChoice)));

    // Sorted by ID, descending: 299 down to 100.
    view->horizontalHeader()->setSortIndicator(UnitsModel::IdColumn, Qt::DescendingOrder);
    for (int row = 0; row < UnitCount; ++row)
        QCOMPARE(cell(view, row, UnitsModel::IdColumn), QString::number(299 - row));

    // Choosing the unit of ID 234: the group shows it with every one of its
    // registrations, whatever the 199 others do.
    const SimProcess::Unit chosen = units.value(135);
    QCOMPARE(chosen.id, quint16(234));
    view->selectRow(299 - 234);
    QCOMPARE(f.window()->unitsTable()->chosenUnit(),
             QStringLiteral("%1:%2").arg(chosen.host).arg(chosen.commandPort));
    auto *address = f.widget<QLineEdit>("leDeviceIP");
    auto *time = f.widget<QLineEdit>("leDateTime");
    QCOMPARE(address->text(), chosen.host);
    QCOMPARE(f.widget<QLineEdit>("leDeviceID")->text(), QStringLiteral("234"));
    QStringList times;
    bool onlyChosen = true;
    connect(panel, &RegistrationPanel::registered, this, [&] {
        onlyChosen = onlyChosen && address->text() == chosen.host;
        times << time->text();
    });
    QTRY_VERIFY_WITH_TIMEOUT(times.size() >= 3, 5000);
    disconnect(panel, nullptr, this, nullptr);
    QVERIFY(onlyChosen);
    QCOMPARE(address->text(), chosen.host);
    QCOMPARE(QSet<QString>(times.cbegin(), times.cend()).size(), times.size()); // each a new one

    // A command goes to the chosen unit and its answer comes back from it.
    f.selectPage(3); // version
    QVERIFY(f.executeAndWait());
    QByteArray bytes;
    QString line;
    QVERIFY(f.lastTrace(true, &bytes, &line));
    bool sent = false;
    QString host;
    quint16 port = 0;
    QVERIFY(WindowFixture::parseTrace(line, &sent, &host, &port, &bytes));
    QCOMPARE(host, chosen.host);
    QCOMPARE(port, chosen.commandPort);
    QVERIFY(f.lastTrace(false, &bytes, &line));
    QVERIFY(WindowFixture::parseTrace(line, &sent, &host, &port, &bytes));
    QCOMPARE(host, chosen.host);
    QVERIFY(bytes.size() > 2 && quint8(bytes.at(1)) == Protocol::Answer);

    // The registration lines leave the list and come back; events.log gets
    // every one of them meanwhile.
    auto *list = f.widget<QListWidget>("listEvents");
    EventLog *log = f.window()->eventLog();
    log->flush();
    QVERIFY(registrationLinesIn(list) > UnitCount);
    f.widget<QCheckBox>("cbShowRegistrations")->click();
    const int logged = registrationLinesIn(log->logFilePath());
    QTest::qWait(1100);
    log->flush();
    QCOMPARE(registrationLinesIn(list), 0);
    QVERIFY(registrationLinesIn(log->logFilePath()) >= logged + UnitCount);
    f.widget<QCheckBox>("cbShowRegistrations")->click();
    QVERIFY(list->count() < log->capacity()); // nothing has left the list yet
    QCOMPARE(registrationLinesIn(list), registrationLinesIn(log->logFilePath()));
}

void TstUnitsScale::boundedUnderEverNewSources()
{
    // A sender that registers from ever new ports: the table stops at its
    // bound, and the units it holds go on being updated.
    UnitsModel model;
    const QDateTime now = QDateTime::currentDateTime();
    const QString host = QStringLiteral("127.0.9.1");
    for (int i = 0; i < UnitsModel::MaxUnits + 1000; ++i)
        model.addRegistration(UnitRegistration::fromDatagram(
                                      host, quint16(1024 + i),
                                      TestSupport::DatagramFlood::registration(7, quint32(i)), now),
                              true);
    model.flush();
    QCOMPARE(model.unitCount(), UnitsModel::MaxUnits);
    QCOMPARE(model.rowCount(), UnitsModel::MaxUnits);
    QCOMPARE(model.rowOf(host, quint16(1024 + UnitsModel::MaxUnits)), -1);
    const int row = model.rowOf(host, 1024);
    QVERIFY(row >= 0);
    model.addRegistration(UnitRegistration::fromDatagram(
                                  host, 1024, TestSupport::DatagramFlood::registration(7, 1), now),
                          true);
    QCOMPARE(model.unitAt(row).registrations, 2);
}

DORMIKON_WINDOW_TEST_MAIN(TstUnitsScale)

#include "tst_unitsscale.moc"
