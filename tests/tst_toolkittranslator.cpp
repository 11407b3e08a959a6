// Qt's own texts in the operator's language: the catalogue chosen for a
// locale (Russian when the locale's language has none), the buttons of a
// message box, a file dialog and a line edit's context menu as the operator
// sees them, error texts of sockets and files left as the system gives them,
// and the start-up path for the system's locale (set for this test).

#include "applicationsetup.h"
#include "toolkittranslator.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

// The texts of a shown question box's Yes and No buttons.
QStringList questionButtonTexts()
{
    // The box is made anew on each call, so its button texts come from the translators installed
    // at that moment. The list holds Yes, No and Cancel in this order, which the expected lists in
    // the tests follow.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Вопрос"), QStringLiteral("Загрузить?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // show() returns at once, where exec() would wait for someone to press a button.
    box.show();
    QStringList texts {box.button(QMessageBox::Yes)->text(), box.button(QMessageBox::No)->text(),
                       box.button(QMessageBox::Cancel)->text()};
    box.close();
    return texts;
}

// Provokes a system error by binding two sockets to one port: port 0 lets the system pick a free
// port for the first, and the second asks for that same number.
QString socketBindError()
{
    // Must stay alive until the second bind. Once this socket is destroyed its port is free again,
    // and there is nothing left to collide with.
    QUdpSocket first;
    if (!first.bind(QHostAddress(QHostAddress::LocalHost), 0))
        return QStringLiteral("first bind failed");
    QUdpSocket second;
    if (second.bind(QHostAddress(QHostAddress::LocalHost), first.localPort()))
        return QStringLiteral("second bind succeeded");
    return second.errorString();
}

QString fileOpenError()
{
    QFile file(QStringLiteral("/nonexistent-folder-of-this-test/file.wav"));
    file.open(QIODevice::ReadOnly);
    return file.errorString();
}

} // namespace

class TstToolkitTranslator : public QObject
{
    Q_OBJECT

private slots:
    void startUpUsesSystemLocale();
    void catalogueForLocale_data();
    void catalogueForLocale();
    void fileDialogAndContextMenu();
    void systemErrorTextsUnchanged();
    void missingCatalogues();
};

void TstToolkitTranslator::startUpUsesSystemLocale()
{
    // This test runs with a German system locale (its CMake settings): the
    // start-up installs the German catalogue.
    QCOMPARE(QLocale::system().language(), QLocale::German);
    ApplicationSetup::afterApplication(*qApp);
    // The start-up returns no pointer here; the translator is found because it is a child of the
    // application object.
    auto *translator = qApp->findChild<ToolkitTranslator *>();
    QVERIFY(translator);
    QCOMPARE(translator->language(), QStringLiteral("de"));
    QCOMPARE(questionButtonTexts(), QStringList({"&Ja", "&Nein", "Abbrechen"}));
    // Removed and deleted so that the later tests start without it. The English texts that follow
    // show that the German ones came from this translator alone.
    QCoreApplication::removeTranslator(translator);
    delete translator;
    QCOMPARE(questionButtonTexts(), QStringList({"&Yes", "&No", "Cancel"}));
}

void TstToolkitTranslator::catalogueForLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("catalogue");
    QTest::addColumn<QStringList>("buttons");

    const QStringList russian {"&Да", "&Нет", "Отмена"};
    QTest::newRow("Russian") << "ru_RU"
                             << "ru" << russian;
    QTest::newRow("German") << "de_DE"
                            << "de" << QStringList({"&Ja", "&Nein", "Abbrechen"});
    // Here the country stays in the catalogue's name, while ru_RU and de_DE come down to the bare
    // language.
    QTest::newRow("Brazilian Portuguese") << "pt_BR"
                                          << "pt_BR" << QStringList({"&Sim", "&Não", "Cancelar"});
    // English is the toolkit's own language: the window's Russian then
    // goes with Russian buttons.
    QTest::newRow("English") << "en_US"
                             << "ru" << russian;
    QTest::newRow("C") << "C"
                       << "ru" << russian;
    QTest::newRow("no catalogue (Swahili)") << "sw_KE"
                                            << "ru" << russian;
    QTest::newRow("no catalogue (Kazakh)") << "kk_KZ"
                                           << "ru" << russian;
}

void TstToolkitTranslator::catalogueForLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, catalogue);
    QFETCH(QStringList, buttons);

    ToolkitTranslator translator;
    // load() also succeeds when it falls back to Russian. language() tells which catalogue was
    // taken, for example "ru" for sw_KE.
    QVERIFY(translator.load(QLocale(locale)));
    QCOMPARE(translator.language(), catalogue);
    QCoreApplication::installTranslator(&translator);
    const QStringList shown = questionButtonTexts();
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(shown, buttons);
}

void TstToolkitTranslator::fileDialogAndContextMenu()
{
    ToolkitTranslator translator;
    QVERIFY(translator.load(QLocale(QLocale::Russian, QLocale::Russia)));
    QCoreApplication::installTranslator(&translator);

    QFileDialog dialog(nullptr, QString(), QDir::tempPath(), QStringLiteral("WAV (*.wav)"));
    // Set before show(): a native dialog has no Qt child widgets, so the search for the button box
    // below would find nothing.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.show();
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QCOMPARE(buttons->button(QDialogButtonBox::Open)->text(), QStringLiteral("&Открыть"));
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    dialog.close();

    QLineEdit edit(QStringLiteral("192.168.0.127"));
    edit.selectAll();
    // The caller owns the menu that createStandardContextMenu() makes, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList actions;
    for (QAction *action : menu->actions()) {
        // Separators have no text to check. An action's text can carry its shortcut after a tab,
        // so "&Копировать\tCtrl+C" is cut to "&Копировать" and the check does not depend on the
        // shortcut.
        if (!action->isSeparator())
            actions.append(action->text().section(QLatin1Char('\t'), 0, 0));
    }
    QCoreApplication::removeTranslator(&translator);
    QVERIFY2(actions.contains(QStringLiteral("&Копировать")), qPrintable(actions.join(", ")));
    QVERIFY2(actions.contains(QStringLiteral("Выделить всё")), qPrintable(actions.join(", ")));
}

// Takes both error texts before and after the translator is installed and expects no difference.
// The call of QTranslator::translate() by its full name goes past the class's own translate(): it
// proves that the catalogue has a Russian text for the socket error, so it is ToolkitTranslator
// that holds it back.
void TstToolkitTranslator::systemErrorTextsUnchanged()
{
    const QString socketError = socketBindError();
    const QString fileError = fileOpenError();
    QVERIFY(!socketError.isEmpty());
    QVERIFY(!fileError.isEmpty());

    ToolkitTranslator translator;
    QVERIFY(translator.load(QLocale(QLocale::Russian, QLocale::Russia)));
    QCoreApplication::installTranslator(&translator);
    const QString translatedSocketError = socketBindError();
    const QString translatedFileError = fileOpenError();
    // The catalogue has these texts; they still pass as they are.
    const QString catalogued = translator.QTranslator::translate(
            "QNativeSocketEngine", "The bound address is already in use");
    QCoreApplication::removeTranslator(&translator);

    QCOMPARE(catalogued, QStringLiteral("Адрес уже используется"));
    QCOMPARE(translatedSocketError, socketError);
    QCOMPARE(translatedFileError, fileError);
    // For this context the class's own translate() gives an empty text, and Qt then shows the
    // source text.
    QCOMPARE(translator.translate("QNativeSocketEngine", "Permission denied"), QString());
}

void TstToolkitTranslator::missingCatalogues()
{
    // The folder exists but holds no catalogue, so the Russian fallback is missing as well: load()
    // returns false and the language stays empty.
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    ToolkitTranslator translator;
    QVERIFY(!translator.load(QLocale(QLocale::Russian, QLocale::Russia), empty.path()));
    QCOMPARE(translator.language(), QString());
    QVERIFY(translator.isEmpty());
}

QTEST_MAIN(TstToolkitTranslator)
#include "tst_toolkittranslator.moc"
