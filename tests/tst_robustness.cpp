// A connected window under a stream of random datagrams: thousands of
// registrations of random sizes and bytes (a share of them well-formed enough
// to reach the registration panel), and, while the command pages run their
// commands, answers of random sizes and result codes with matching headers,
// mixed with stray and late datagrams. Nothing may crash or hang, every
// command must end with the window ready again, and every message box must be
// one of the window's own error messages. Seeded, so every run sends the same
// bytes.

#include "appidentity.h"
#include "arpstub.h"
#include "mainwindow.h"
#include "windowfixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTest>
#include <QUdpSocket>

#include <random>

using TestSupport::WindowFixture;

namespace {

constexpr int ControlPage = 0;
constexpr int NetSettingsPage = 1;
constexpr int MacPage = 2;
constexpr int VersionPage = 3;

constexpr int MaxDatagram = 65507;

// A door phone made of a bare socket that sends random registrations and
// answers every request with random bytes behind the request's own header.
class RandomDoorPhone : public QObject
{
public:
    explicit RandomDoorPhone(quint32 seed)
        : rng(seed)
    {
        connect(&socket, &QUdpSocket::readyRead, this, &RandomDoorPhone::readRequests);
    }

    bool bind() { return socket.bind(QHostAddress(QHostAddress::LocalHost), 0); }
    void setWindowPort(quint16 port) { windowPort = port; }
    // While false, requests are read but never answered (the operator cancels).
    void setAnswering(bool on) { answering = on; }
    int requestCount() const { return requests; }
    int registrationCount() const { return registrations; }

    int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(rng); }
    QByteArray randomBytes(int size)
    {
        QByteArray bytes(size, '\0');
        for (int i = 0; i < size; ++i)
            bytes[i] = char(below(256));
        return bytes;
    }

    // A registration of random size and content; about half of them carry the
    // version and type bytes that let them through to the panel when they are
    // long enough.
    QByteArray randomRegistration()
    {
        int size = below(201);
        if (below(100) == 0)
            size = 201 + below(MaxDatagram - 200);
        QByteArray bytes = randomBytes(size);
        if (size >= 2 && below(2) == 0) {
            bytes[0] = 1;
            bytes[1] = 1;
        }
        return bytes;
    }

    // A well-formed registration, so that the panel holds a door phone.
    QByteArray validRegistration()
    {
        QByteArray bytes = randomBytes(43 + below(20));
        bytes[0] = 1;
        bytes[1] = 1;
        return bytes;
    }

    void sendRegistrations(int count)
    {
        for (int i = 0; i < count; ++i)
            sendToWindow(randomRegistration());
    }
    void sendValidRegistration() { sendToWindow(validRegistration()); }

private:
    void sendToWindow(const QByteArray &datagram)
    {
        socket.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), windowPort);
        ++registrations;
    }

    // Result codes other than 1: that one asks the window for four more
    // seconds, which only slows the test down.
    quint8 randomResult()
    {
        if (below(2) == 0)
            return 0;
        int code = below(255);
        return quint8(code >= 1 ? code + 1 : code);
    }

    int randomAnswerSize()
    {
        const int kind = below(100);
        if (kind < 10)
            return 13 + below(9); // header only: no result code
        if (kind < 80)
            return 22 + below(50);
        if (kind < 95)
            return 72 + below(230);
        return 302 + below(MaxDatagram - 301);
    }

    // Datagrams that are not the answer: short ones, other commands, an earlier
    // sequence, random bytes.
    QByteArray strayDatagram(const QByteArray &request)
    {
        QByteArray stray = randomBytes(below(80));
        switch (below(4)) {
        case 0:
            stray.resize(below(13));
            break;
        case 1:
        case 2:
            if (stray.size() >= 13) {
                stray.replace(0, 13, request.left(13));
                stray[1] = 4;
                if (below(2) == 0)
                    stray[2] = char(quint8(request.at(2)) ^ quint8(1 + below(255)));
                else
                    stray[3] = char(quint8(request.at(3)) - 1);
            }
            break;
        default:
            break;
        }
        return stray;
    }

    void readRequests()
    {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram(MaxDatagram + 1);
            const QByteArray request = datagram.data();
            if (request.size() < 13 || request.at(1) != 3)
                continue; // acknowledgements of the registrations
            ++requests;
            const QHostAddress to = datagram.senderAddress();
            const quint16 port = quint16(datagram.senderPort());
            for (int i = below(4); i > 0; --i)
                socket.writeDatagram(strayDatagram(request), to, port);
            if (below(3) == 0)
                sendRegistrations(1 + below(3));
            if (!answering)
                continue;
            QByteArray answer = randomBytes(randomAnswerSize());
            answer.replace(0, 13, request.left(13));
            answer[1] = 4;
            if (answer.size() > 13)
                answer[13] = char(randomResult());
            socket.writeDatagram(answer, to, port);
        }
    }

    QUdpSocket socket;
    std::mt19937 rng;
    quint16 windowPort = 0;
    bool answering = true;
    int requests = 0;
    int registrations = 0;
};

// Every text that a command may end with in a message box.
QSet<QString> knownMessages()
{
    QSet<QString> texts {
            QStringLiteral("Неверный размер пакета ответа."),
            QStringLiteral("Неверный размер пакета положительного ответа."),
            QStringLiteral("Выполнение команды прервано пользователем."),
            QStringLiteral("Ждите ответа 4 сек."),
            QStringLiteral("Неизвестная ошибка."),
            QStringLiteral("Неверный логин или пароль."),
            QStringLiteral("Неподдерживаемый протокол."),
            QStringLiteral("Неподдерживаемое устройство."),
            QStringLiteral("Неизвестная команда."),
    };
    for (int code = 6; code < 255; ++code)
        texts.insert(QStringLiteral("Неопознанная ошибка %1 (0x%2).")
                             .arg(code)
                             .arg(QString::number(code, 16).toUpper()));
    return texts;
}

bool messageBoxOpen()
{
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (qobject_cast<QMessageBox *>(widget) && widget->isVisible())
            return true;
    }
    return false;
}

} // namespace

class TstRobustness : public QObject
{
    Q_OBJECT

private slots:
    void randomTrafficDuringCommands();
};

void TstRobustness::randomTrafficDuringCommands()
{
    TestSupport::ArpStub arp; // the MAC page flushes an ARP entry after its command
    QVERIFY2(arp.install(), qPrintable(arp.errorText()));

    WindowFixture f;
    QVERIFY2(f.connectAny({}, false), qPrintable(f.errorText()));
    f.widget<QLineEdit>("leMAC")->setText(QStringLiteral("00:1A:2B:3C:4D:5E"));
    f.widget<QRadioButton>("rbReadNetSettings")->setChecked(true);
    auto *deviceIp = f.widget<QLineEdit>("leDeviceIP");
    auto *connectButton = f.widget<QPushButton>("btnConnect");
    auto *cancelButton = f.widget<QPushButton>("btnCancel");

    RandomDoorPhone phone(20261218);
    QVERIFY(phone.bind());
    phone.setWindowPort(f.localCommandPort());

    const int commands = 90;
    const int pages[] = {ControlPage, VersionPage, NetSettingsPage, ControlPage, VersionPage};
    int executed = 0;
    int cancelled = 0;
    int macCommands = 0;
    QElapsedTimer clock;
    clock.start();

    for (int i = 0; i < commands; ++i) {
        phone.sendRegistrations(30);
        // The panel must hold a door phone, or the command stops at the
        // registration check; after a reconnect it starts empty.
        if (deviceIp->text() == QLatin1String("?")) {
            phone.sendValidRegistration();
            QVERIFY2(QTest::qWaitFor([&] { return deviceIp->text() != QLatin1String("?"); }, 10000),
                     qPrintable(QStringLiteral("no registration before command %1").arg(i)));
        }

        const bool mac = i % 15 == 7;
        const bool cancel = !mac && i % 11 == 5;
        f.selectPage(mac ? MacPage : pages[phone.below(5)]);
        phone.setAnswering(!cancel);
        const int requestsBefore = phone.requestCount();
        f.execute();
        ++executed;
        macCommands += mac ? 1 : 0;
        if (cancel) {
            QVERIFY(QTest::qWaitFor([&] { return phone.requestCount() > requestsBefore; }, 10000));
            QVERIFY(cancelButton->isEnabled());
            QTest::mouseClick(cancelButton, Qt::LeftButton);
            ++cancelled;
        }
        // Command state 1 again: execute enabled, cancel disabled, connect
        // enabled; after the MAC command the connection is open again too.
        QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return f.isReady() && connectButton->isEnabled()
                                     && connectButton->isChecked() && !messageBoxOpen();
                         },
                         15000),
                 qPrintable(QStringLiteral("command %1 did not end").arg(i)));
    }
    phone.sendRegistrations(400);
    QTest::qWait(200);
    QVERIFY(f.isReady());

    // One request per command, one answer per command not cancelled.
    QCOMPARE(f.traceCount(true), executed);
    QCOMPARE(f.traceCount(false), executed - cancelled);
    const int registrationLines = f.registrationLineCount();
    QVERIFY2(registrationLines > 100, qPrintable(QString::number(registrationLines)));
    QVERIFY(phone.registrationCount() >= 3000);

    const QSet<QString> known = knownMessages();
    int cancelBoxes = 0;
    for (const auto &box : f.boxes().boxes()) {
        QVERIFY2(known.contains(box.text), qPrintable(box.text));
        QCOMPARE(box.title, QStringLiteral("Ошибка"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        if (box.text == QStringLiteral("Выполнение команды прервано пользователем."))
            ++cancelBoxes;
    }
    QCOMPARE(cancelBoxes, cancelled);
    QCOMPARE(arp.calls().size(), macCommands);
    qInfo("%d commands (%d cancelled, %d MAC), %d registrations sent, %d shown, %d boxes, %lld ms",
          executed, cancelled, macCommands, phone.registrationCount(), registrationLines,
          f.boxes().count(), clock.elapsed());
}

DORMIKON_WINDOW_TEST_MAIN(TstRobustness)

#include "tst_robustness.moc"
