// The checks that run before anything is sent, without a window: the IPv4
// address check (strict and any-address), the MAC address rules and the
// settings-write checks with the field they refuse and their messages.
#include "addresscheck.h"
#include "maccommand.h"
#include "netsettingscommand.h"

#include <QtTest>

using namespace Protocol;

namespace {

// A form that passes every check; the rows change one thing.
NetSettingsForm validForm()
{
    // The two ports must differ, since equal ports are refused. The rows of settings_data() change
    // the sound port and leave the device port at 5757, so a row gets equal ports by giving 5757.
    NetSettingsForm form;
    form.deviceIp = QStringLiteral("192.168.1.20");
    form.subnetMask = QStringLiteral("255.255.255.0");
    form.gateway = QStringLiteral("192.168.1.1");
    form.serverIp = QStringLiteral("192.168.1.2");
    form.devicePort = 5757;
    form.soundPort = 5758;
    return form;
}

// The expected messages carry the default labels that checkNetSettings() uses when it is called
// without labels. They are compared letter by letter, quotes and brackets included.
const QString deviceIpMessage =
        QStringLiteral("Неверное значение \"gbNetSet_Device: IP адрес домофона\".");
const QString portsMessage =
        QStringLiteral("Порт команд и порт звука не должны совпадать (\"gbNetSet_Device: Порт "
                       "управления\" = \"gbNetSet_Device.Порт звука)\".");

} // namespace

class TestValidation : public QObject
{
    Q_OBJECT

private slots:
    void ipv4_data();
    void ipv4();
    void mac_data();
    void mac();
    void macBytes_data();
    void macBytes();
    void settings_data();
    void settings();
    void settingsLabelsFromTheForm();
};

void TestValidation::ipv4_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<bool>("any");
    QTest::addColumn<quint32>("value");

    QTest::newRow("plain") << "192.168.0.127" << true << true << 0xC0A8007Fu;
    QTest::newRow("lowest strict") << "1.0.0.1" << true << true << 0x01000001u;
    // With the row above this marks the strict range: the first and last octets run from 1 to 254,
    // while the two in the middle may be 0 or 255.
    QTest::newRow("highest strict") << "254.255.255.254" << true << true << 0xFEFFFFFEu;
    QTest::newRow("zero address") << "0.0.0.0" << false << true << 0u;
    QTest::newRow("broadcast") << "255.255.255.255" << false << true << 0xFFFFFFFFu;
    QTest::newRow("network") << "10.0.0.0" << false << true << 0x0A000000u;
    QTest::newRow("last 255") << "10.0.0.255" << false << true << 0x0A0000FFu;
    QTest::newRow("first 255") << "255.1.1.1" << false << true << 0xFF010101u;
    QTest::newRow("first 0") << "0.1.1.1" << false << true << 0x00010101u;
    QTest::newRow("two parts") << "10.1" << false << false << 0u;
    QTest::newRow("five parts") << "10.0.0.1.5" << false << false << 0u;
    QTest::newRow("octet 256") << "10.0.0.256" << false << false << 0u;
    // A leading zero is refused because parsers disagree about it: some read 010 as octal 8,
    // others as 10.
    QTest::newRow("octal-looking") << "010.0.0.1" << false << false << 0u;
    QTest::newRow("hexadecimal part") << "0x0A.0.0.1" << false << false << 0u;
    QTest::newRow("empty") << "" << false << false << 0u;
    QTest::newRow("empty part") << "10..0.1" << false << false << 0u;
    QTest::newRow("trailing dot") << "10.0.0.1." << false << false << 0u;
    // A regular expression that ends in $ also matches before a final line feed, so such a check
    // would let this text through.
    QTest::newRow("trailing line feed") << "1.2.3.4\n" << false << false << 0u;
    QTest::newRow("trailing carriage return") << "1.2.3.4\r" << false << false << 0u;
    QTest::newRow("leading line feed") << "\n1.2.3.4" << false << false << 0u;
    QTest::newRow("line feed inside") << "1.2\n.3.4" << false << false << 0u;
    QTest::newRow("trailing space") << "1.2.3.4 " << false << false << 0u;
    QTest::newRow("leading space") << " 1.2.3.4" << false << false << 0u;
    QTest::newRow("tab") << "1.2.3.\t4" << false << false << 0u;
    QTest::newRow("sign") << "+1.2.3.4" << false << false << 0u;
    QTest::newRow("letter") << "1.2.3.4x" << false << false << 0u;
    // The length is given because the text holds a NUL: seven visible characters and the NUL make
    // 8. Without it the string would end before the NUL and be a valid address.
    QTest::newRow("NUL") << QString::fromLatin1("1.2.3.4\0", 8) << false << false << 0u;
    // QChar::isDigit() is true for this digit too, so a check built on it would take the text for
    // an address. Only 0 to 9 count.
    QTest::newRow("Arabic-Indic digit")
            << QString::fromUtf8("1.2.3.\u0664") << false << false << 0u;
    QTest::newRow("fullwidth digit") << QString::fromUtf8("1.2.3.\uFF14") << false << false << 0u;
    QTest::newRow("IPv6") << "::1" << false << false << 0u;
    QTest::newRow("IPv4-mapped IPv6") << "::ffff:1.2.3.4" << false << false << 0u;
    QTest::newRow("host name") << "localhost" << false << false << 0u;
}

void TestValidation::ipv4()
{
    QFETCH(QString, text);
    QFETCH(bool, strict);
    QFETCH(bool, any);
    QFETCH(quint32, value);

    QCOMPARE(isAcceptableIPv4(text, false), strict);
    QCOMPARE(isAcceptableIPv4(text, true), any);
    // The value is compared only where the address is accepted. A missing result turns into
    // 0xDEADBEEF, which no row expects, and so fails the comparison. Zero could not serve here, as
    // it is the value of 0.0.0.0.
    if (any)
        QCOMPARE(parseIPv4(text, true).value_or(0xDEADBEEF), value);
    if (strict)
        QCOMPARE(parseIPv4(text, false).value_or(0xDEADBEEF), value);
}

// The list holds the messages in the order checkMac() gives them; an empty list means no
// objection. The zero address gets its own message alone, while FF:FF:FF:FF:FF:FF breaks two rules
// and gets two.
void TestValidation::mac_data()
{
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QStringList>("messages");

    const QString zero = QStringLiteral("MAC адрес не может быть нулевым.");
    const QString first =
            QStringLiteral("У первого байта адреса два младших бита должны быть равны '0'.");
    const QString last = QStringLiteral("Последний байт адреса не должнен быть равен 'FF'.");

    QTest::newRow("zero") << "00:00:00:00:00:00" << QStringList {zero};
    // 0x01 has the lowest bit of the first byte set and 0x02 in the next row the second lowest;
    // either one is enough for the message. 0x0C in the "valid" row is binary 1100, so both are
    // clear.
    QTest::newRow("multicast bit") << "01:23:45:67:89:AB" << QStringList {first};
    QTest::newRow("local bit") << "02:00:00:00:00:01" << QStringList {first};
    QTest::newRow("last FF") << "00:11:22:33:44:FF" << QStringList {last};
    QTest::newRow("all FF: first, then last") << "FF:FF:FF:FF:FF:FF" << QStringList {first, last};
    QTest::newRow("partly typed") << "00:1A:00:00:00:00" << QStringList();
    QTest::newRow("valid") << "0C:1B:2C:3D:4E:5F" << QStringList();
    QTest::newRow("lower-case ff") << "00:11:22:33:44:ff" << QStringList {last};
    // checkMac() does not judge the form of the text, so digits it cannot read give no message.
    // Refusing a malformed address is the work of macFromText(), tested below.
    QTest::newRow("first digits unparsable") << "ZZ:11:22:33:44:55" << QStringList();
}

void TestValidation::mac()
{
    QFETCH(QString, mac);
    QFETCH(QStringList, messages);
    QCOMPARE(checkMac(mac), messages);
}

void TestValidation::macBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // empty: refused

    QTest::newRow("upper") << "00:1A:2B:3C:4D:5E" << QByteArray::fromHex("001A2B3C4D5E");
    QTest::newRow("lower") << "0c:1b:2c:3d:4e:5f" << QByteArray::fromHex("0C1B2C3D4E5F");
    QTest::newRow("no colons") << "001A2B3C4D5E" << QByteArray();
    QTest::newRow("five bytes") << "00:1A:2B:3C:4D" << QByteArray();
    QTest::newRow("seven bytes") << "00:1A:2B:3C:4D:5E:6F" << QByteArray();
    QTest::newRow("dashes") << "00-1A-2B-3C-4D-5E" << QByteArray();
    QTest::newRow("trailing line feed") << "00:1A:2B:3C:4D:5E\n" << QByteArray();
    QTest::newRow("not hexadecimal") << "00:1G:2B:3C:4D:5E" << QByteArray();
    // Two digits are needed for each byte, so the leading zero cannot be left out.
    QTest::newRow("single digit") << "0:1A:2B:3C:4D:5E" << QByteArray();
}

void TestValidation::macBytes()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const std::optional<QByteArray> parsed = macFromText(text);
    // An empty expected array stands for a refusal, so one column gives both the verdict and the
    // bytes.
    QCOMPARE(parsed.has_value(), !bytes.isEmpty());
    if (parsed)
        QCOMPARE(*parsed, bytes);
}

void TestValidation::settings_data()
{
    QTest::addColumn<QString>("deviceIp");
    QTest::addColumn<QString>("subnetMask");
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QString>("serverIp");
    QTest::addColumn<int>("soundPort");
    QTest::addColumn<int>("field"); // -1: accepted
    QTest::addColumn<QString>("message");

    const NetSettingsForm f = validForm();
    // Fills the four address columns with valid values and returns the row, so that the caller
    // adds the sound port, the field and the message. Rows that change an address write out all
    // the columns themselves.
    const auto row = [&](const char *name) -> QTestData & {
        return QTest::newRow(name) << f.deviceIp << f.subnetMask << f.gateway << f.serverIp;
    };
    // The fields go through the table as int, which leaves -1 free to mean that the form is
    // accepted.
    const int device = int(NetSettingsField::DeviceIp);
    const int mask = int(NetSettingsField::SubnetMask);
    const int gateway = int(NetSettingsField::Gateway);
    const int ports = int(NetSettingsField::DevicePorts);
    const int server = int(NetSettingsField::ServerIp);
    const QString maskMessage =
            QStringLiteral("Неверное значение \"gbNetSet_Device: Маска подсети\".");
    const QString gatewayMessage = QStringLiteral("Неверное значение \"gbNetSet_Device: Шлюз\".");
    const QString serverMessage =
            QStringLiteral("Неверное значение \"gbNetSet_Device: IP адрес сервера\".");

    row("valid") << 5758 << -1 << QString();
    QTest::newRow("zero mask and gateway") << f.deviceIp << "0.0.0.0"
                                           << "0.0.0.0" << f.serverIp << 5758 << -1 << QString();
    QTest::newRow("unit address 0.0.0.0") << "0.0.0.0" << f.subnetMask << f.gateway << f.serverIp
                                          << 5758 << device << deviceIpMessage;
    QTest::newRow("unit address with line feed")
            << "192.168.1.20\n"
            << f.subnetMask << f.gateway << f.serverIp << 5758 << device << deviceIpMessage;
    QTest::newRow("mask with line feed") << f.deviceIp << "255.255.255.0\n"
                                         << f.gateway << f.serverIp << 5758 << mask << maskMessage;
    QTest::newRow("gateway not dotted") << f.deviceIp << f.subnetMask << "10.1" << f.serverIp
                                        << 5758 << gateway << gatewayMessage;
    row("equal ports") << 5757 << ports << portsMessage;
    QTest::newRow("server broadcast") << f.deviceIp << f.subnetMask << f.gateway << "192.168.1.255"
                                      << 5758 << server << serverMessage;
    // The first failure in the order unit, mask, gateway, ports, server wins.
    QTest::newRow("unit before mask")
            << ""
            << "x" << f.gateway << f.serverIp << 5758 << device << deviceIpMessage;
    // Two things are wrong here, the empty gateway and the sound port equal to 5757. The gateway
    // is checked first, so its message is the one reported.
    QTest::newRow("gateway before ports")
            << f.deviceIp << f.subnetMask << "" << f.serverIp << 5757 << gateway << gatewayMessage;
    QTest::newRow("ports before server")
            << f.deviceIp << f.subnetMask << f.gateway << "" << 5757 << ports << portsMessage;
}

void TestValidation::settings()
{
    QFETCH(QString, deviceIp);
    QFETCH(QString, subnetMask);
    QFETCH(QString, gateway);
    QFETCH(QString, serverIp);
    QFETCH(int, soundPort);
    QFETCH(int, field);
    QFETCH(QString, message);

    // Starting from the valid form keeps the device port, which has no column, at 5757.
    NetSettingsForm form = validForm();
    form.deviceIp = deviceIp;
    form.subnetMask = subnetMask;
    form.gateway = gateway;
    form.serverIp = serverIp;
    form.soundPort = quint16(soundPort);
    const std::optional<NetSettingsProblem> problem = checkNetSettings(form);
    QCOMPARE(problem.has_value(), field >= 0);
    // An accepted form has no problem to look into, and reading an empty optional is undefined.
    if (!problem)
        return;
    QCOMPARE(int(problem->field), field);
    QCOMPARE(problem->message, message);
    // The problem turned into a CommandFailure keeps the same message and has the kind Invalid.
    QCOMPARE(problem->failure().kind(), CommandFailure::Kind::Invalid);
    QCOMPARE(problem->failure().message(), message);
}

void TestValidation::settingsLabelsFromTheForm()
{
    // The window passes its own labels; the message names them.
    NetSettingsLabels labels;
    labels.page = QStringLiteral("page");
    labels.devicePort = QStringLiteral("A");
    labels.soundPort = QStringLiteral("B");
    NetSettingsForm form = validForm();
    // Equal ports are the refusal whose message names the page and both port labels, so a single
    // check covers the three labels set above.
    form.soundPort = form.devicePort;
    QCOMPARE(checkNetSettings(form, labels)->message,
             QStringLiteral("Порт команд и порт звука не должны совпадать (\"page: A\" = "
                            "\"page.B)\"."));
}

// Runs on a QCoreApplication, as nothing tested here needs a window or a display.
QTEST_GUILESS_MAIN(TestValidation)
#include "tst_validation.moc"
