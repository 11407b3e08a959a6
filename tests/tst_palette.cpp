// The window in the default, a dark and two high-contrast palettes: on
// pixel grabs of the network page, the connection's address field, the MAC
// page and the event list, every text reads against its own background (the
// strongest contrast between the background and the text's pixels is at
// least 4.5 : 1), and the validation marks keep their meaning: a rejected
// address is red, an accepted one shows the palette's field colour. The
// grabs are kept in DORMIKON_GRAB_DIR when that names a folder.

#include "appidentity.h"
#include "mainwindow.h"
#include "parts/eventlog.h"
#include "windowfixture.h"
#include "windowhelpers.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>

using TestSupport::WindowFixture;

namespace {

// textContrast starts its search at 1.0, so an area painted in one colour, such as a label without
// text, stays below this limit and counts as unreadable too.
constexpr double MinContrast = 4.5;

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x35, 0x35, 0x35);
    const QColor base(0x23, 0x23, 0x23);
    const QColor text(0xEE, 0xEE, 0xEE);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    p.setColor(QPalette::HighlightedText, Qt::black);
    // setColor without a group writes the role into all three colour groups, so the greys for
    // Disabled have to come after the general text colours. Placed before them they would be
    // overwritten with the 0xEE text.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
    return p;
}

// Pure colours only, as the desktops' high-contrast themes have them.
QPalette highContrastPalette(bool light)
{
    const QColor ground = light ? Qt::white : Qt::black;
    const QColor ink = light ? Qt::black : Qt::white;
    QPalette p;
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase,
                                     QPalette::Button, QPalette::ToolTipBase})
        p.setColor(role, ground);
    // Light, Dark and Mid are shades that styles draw edges with; they take the ink so that such
    // an edge stands out from the ground. No grey is set for Disabled here, so disabled text keeps
    // the full ink.
    for (QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText,
          QPalette::ToolTipText, QPalette::Light, QPalette::Dark, QPalette::Mid})
        p.setColor(role, ink);
    p.setColor(QPalette::Highlight, light ? QColor(0, 0, 0xC0) : QColor(0, 0xFF, 0xFF));
    p.setColor(QPalette::HighlightedText, light ? Qt::white : Qt::black);
    return p;
}

// The commonest colour of `rect` in `image` (the background) and the
// strongest contrast of any pixel there against it (the text's darkest or
// lightest pixel).
double textContrast(const QImage &image, const QRect &rect, QColor *background = nullptr)
{
    // Counting first means the contrast is worked out once per distinct colour, not once per
    // pixel. With 330 white, 50 black and 20 grey pixels, white is the background and the result
    // is the ratio of black to white.
    QHash<QRgb, int> counts;
    // Clipping keeps image.pixel inside the image. If nothing is left, the loops do not run, the
    // result is 1.0 and the background is reported as black.
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // The alpha byte is forced to opaque so that pixels differing only in alpha are counted as
        // one colour.
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    }
    QRgb commonest = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            commonest = it.key();
        }
    }
    double best = 1.0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = qMax(best, contrastRatio(QColor(commonest), QColor(it.key())));
    if (background)
        *background = QColor(commonest);
    return best;
}

// The widget paints itself into the grab, so a window lying over it does not get into the picture.
// Setting the ratio to 1 leaves the pixels as they are and changes only the scale the image claims
// to have.
QImage grabOf(QWidget *widget)
{
    QImage image = widget->grab().toImage();
    image.setDevicePixelRatio(1);
    return image;
}

// Strong red only: (255, 0, 0) passes, while a pink of (255, 128, 128) and an orange of (255, 165,
// 0) fail on their green part.
bool isRed(const QColor &colour)
{
    return colour.red() >= 200 && colour.green() <= 60 && colour.blue() <= 60;
}

void keep(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("DORMIKON_GRAB_DIR");
    if (dir.isEmpty())
        return;
    // Lower case comes before the replacement, whose pattern would turn capitals into dashes. In
    // the row "high contrast, dark" the field leMAC gives "palette-high-contrast-dark-lemac.png".
    QString file = QStringLiteral("palette-%1-%2.png")
                           .arg(QString::fromLatin1(QTest::currentDataTag()), name)
                           .toLower();
    file.replace(QRegularExpression(QStringLiteral("[^a-z0-9.]+")), QStringLiteral("-"));
    image.save(QDir(dir).filePath(file));
}

} // namespace

// Qt Test runs initTestCase first, then readable_data, then readable and cleanup for each row. The
// rows depend on that order, because the first one is built from the palette that initTestCase
// stored.
class TstPalette : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readable_data();
    void readable();
    void cleanup();

private:
    QPalette original;
};

void TstPalette::initTestCase()
{
    // The style that draws with the palette, as the desktops' own do.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Read after the style is set, so that the "default" row and cleanup use the palette as it is
    // under Fusion.
    original = QApplication::palette();
}

// Runs after a failed row as well, when the row's window is already gone, so no row leaves its
// palette to what follows.
void TstPalette::cleanup()
{
    QApplication::setPalette(original);
}

void TstPalette::readable_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("default") << original;
    QTest::newRow("dark") << darkPalette();
    QTest::newRow("high contrast, dark") << highContrastPalette(false);
    QTest::newRow("high contrast, light") << highContrastPalette(true);
}

// Faults of contrast and colour are collected and reported together at the end, so one run names
// every unreadable text of a palette and not just the first.
void TstPalette::readable()
{
    QFETCH(QPalette, palette);
    // The palette is in place before the fixture builds the window, so colours that the window
    // works out while it is built come from this palette.
    QApplication::setPalette(palette);
    WindowFixture f;
    QStringList faults;
    const auto checkText = [&](QWidget *widget, const QRect &rect, const QString &what,
                               const QImage &image) {
        QColor background;
        const double contrast = textContrast(image, rect, &background);
        if (contrast < MinContrast)
            faults << QStringLiteral("%1: contrast %2 on %3")
                              .arg(what)
                              .arg(contrast, 0, 'f', 2)
                              .arg(background.name());
        Q_UNUSED(widget)
        return background;
    };
    // A field's text, inside its frame.
    const auto checkField = [&](const char *name, const QString &text, bool accepted) {
        auto *edit = f.widget<QLineEdit>(name);
        edit->setText(text);
        // Had the field altered the text, the colour would be judged for another input. A failure
        // here leaves this lambda, not the whole test.
        QCOMPARE(edit->text(), text);
        const QImage image = grabOf(edit);
        keep(image, QString::fromLatin1(name));
        // Three pixels go on each side, so 200 by 24 becomes 194 by 18. The frame's own lines
        // could otherwise supply the strongest contrast and hide unreadable text.
        const QColor background = checkText(edit, image.rect().adjusted(3, 3, -3, -3),
                                            QString::fromLatin1(name), image);
        // The background comes from the painted pixels, so this checks what is on the screen and
        // not just what the palette holds.
        if (accepted && background != edit->palette().color(QPalette::Base))
            faults << QStringLiteral("%1: accepted, on %2 instead of the palette's %3")
                              .arg(QString::fromLatin1(name), background.name(),
                                   edit->palette().color(QPalette::Base).name());
        if (!accepted && !isRed(background))
            faults << QStringLiteral("%1: rejected, on %2 instead of red")
                              .arg(QString::fromLatin1(name), background.name());
    };
    const auto checkLabel = [&](const char *name) {
        auto *label = f.widget<QLabel>(name);
        const QImage image = grabOf(label);
        keep(image, QString::fromLatin1(name));
        checkText(label, image.rect(), QString::fromLatin1(name), image);
    };

    auto *pages = f.widget<QTabWidget>("stackedCmd");
    pages->setCurrentIndex(1);
    f.widget<QTabWidget>("tabWidget_11")->setCurrentIndex(0);
    // The event loop needs a moment to show and lay out the page just chosen before its widgets
    // are grabbed.
    QTest::qWait(50);
    checkField("leNetSet_DeviceIP", QStringLiteral("192.168.0.50"), true);
    checkField("leNetSet_DeviceSubnet", QStringLiteral("255.255.255.0"), true);
    checkField("leNetSet_DeviceRouter", QStringLiteral("300.1.1.1"), false);
    for (const char *label : {"lNetSet_DeviceIP", "lNetSet_DeviceSubnet", "lNetSet_DeviceRouter",
                              "lNetSet_DevicePort", "label_9"})
        checkLabel(label);
    f.widget<QTabWidget>("tabWidget_11")->setCurrentIndex(1);
    QTest::qWait(50);
    checkField("leNetSet_ServerIP", QStringLiteral("1.2.3"), false);
    checkLabel("lNetSet_ServerIP");
    // In the one-address mode, where the field takes input.
    f.widget<QRadioButton>("rbAddress")->setChecked(true);
    checkField("leListenAddress", QStringLiteral("192.168.0.127"), true);
    // The same field again, now with an empty last part, shows the mark replacing the accepted
    // colour. Its grab has the same file name and overwrites the one before.
    checkField("leListenAddress", QStringLiteral("192.168.0."), false);

    // The MAC page's mark and its message.
    pages->setCurrentIndex(2);
    QTest::qWait(50);
    auto *mac = f.widget<QLineEdit>("leMAC");
    mac->setText(QStringLiteral("FF:FF:FF:FF:FF:FF"));
    QTest::qWait(50);
    // isVisible holds only while the page is the current one, so the switch to page 2 has to come
    // first.
    QVERIFY(f.widget<QLabel>("lMAC_Error")->isVisible());
    checkLabel("lMAC_Error");
    {
        const QImage image = grabOf(mac);
        keep(image, QStringLiteral("leMAC"));
        const QColor background =
                checkText(mac, image.rect().adjusted(3, 3, -3, -3), QStringLiteral("leMAC"), image);
        if (!isRed(background))
            faults << QStringLiteral("leMAC: rejected, on %1 instead of red")
                              .arg(background.name());
    }

    // The event list: a plain line, a failure line and a trace line.
    EventLog *log = f.part<EventLog>();
    log->logEvent(QStringLiteral("Маршрут добавлен"));
    log->logFailure(QStringLiteral("Маршрут не добавлен: Operation not permitted"));
    log->traceText(QStringLiteral("Неверный логин или пароль."));
    // The lines must be in the list before it is grabbed and counted; exactly three are expected,
    // one for each call above.
    log->flush();
    auto *list = f.widget<QListWidget>("listEvents");
    // A selected line is painted on the highlight colour, and the check would then measure that
    // instead of the list's own background.
    list->clearSelection();
    QTest::qWait(50);
    // visualItemRect gives viewport coordinates. A grab of the whole list would shift each line by
    // the frame.
    const QImage viewport = grabOf(list->viewport());
    keep(viewport, QStringLiteral("listEvents"));
    QCOMPARE(list->count(), 3);
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem *item = list->item(row);
        checkText(list, list->visualItemRect(item),
                  QStringLiteral("listEvents line \"%1\"").arg(item->text()), viewport);
    }

    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

DORMIKON_WINDOW_TEST_MAIN(TstPalette)

#include "tst_palette.moc"
