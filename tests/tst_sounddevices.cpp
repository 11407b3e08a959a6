// The sound device lists: listed once when the window is made, in a thread
// of their own, and again only when the operator opens a list; connecting
// asks the system for nothing.

#include "audiodevices.h"
#include "pages/sounddevices.h"
#include "windowtestutil.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

using TestSupport::WindowFixture;

namespace {

QStringList items(const QComboBox *combo)
{
    QStringList names;
    for (int i = 0; i < combo->count(); ++i)
        names << combo->itemText(i);
    return names;
}

} // namespace

class TstSoundDevices : public QObject
{
    Q_OBJECT

private slots:
    void listedAtStartAndWhenOpened_data();
    void listedAtStartAndWhenOpened();
};

void TstSoundDevices::listedAtStartAndWhenOpened_data()
{
    QTest::addColumn<QString>("list");
    QTest::newRow("output") << QStringLiteral("cbSndTarget_Devices");
    QTest::newRow("input") << QStringLiteral("cbSndSource_Devices");
}

void TstSoundDevices::listedAtStartAndWhenOpened()
{
    QFETCH(QString, list);
    WindowFixture f;
    auto *devices = f.window()->findChild<SoundDevices *>();
    QVERIFY(devices);
    auto *combo = f.window()->findChild<QComboBox *>(list);
    QVERIFY(combo);
    // The window shows the lists at once, the default device selected.
    QVERIFY(combo->count() > 0);
    const AudioDevices::Direction direction = list == QLatin1String("cbSndTarget_Devices")
            ? AudioDevices::Direction::Output
            : AudioDevices::Direction::Input;
    const QString defaultName = AudioDevices::name(AudioDevices::defaultDevice(direction));
    QCOMPARE(combo->currentText(), defaultName);
    QTRY_VERIFY(!devices->isListing());
    const QStringList shown = items(combo);

    // Connecting and disconnecting list nothing.
    QSignalSpy listed(devices, &SoundDevices::listed);
    QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
    QVERIFY(!devices->isListing());
    QVERIFY(f.disconnect());
    QTest::qWait(100);
    QCOMPARE(listed.count(), 0);

    // Opening the list lists anew; the list keeps its items and selection.
    combo->setCurrentIndex(combo->count() - 1);
    const QString chosen = combo->currentText();
    combo->showPopup();
    QVERIFY(devices->isListing() || listed.count() == 1);
    QTRY_COMPARE(listed.count(), 1);
    QCOMPARE(items(combo), shown);
    QCOMPARE(combo->currentText(), chosen);
    combo->hidePopup();
    // The device of a name comes from that listing.
    QCOMPARE(AudioDevices::name(devices->device(direction, chosen)), chosen);
    QCOMPARE(AudioDevices::name(devices->device(direction, QStringLiteral("no such device"))),
             defaultName);
}

int main(int argc, char *argv[])
{
    return TestSupport::runSoundWindowTest<TstSoundDevices>(argc, argv);
}

#include "tst_sounddevices.moc"
