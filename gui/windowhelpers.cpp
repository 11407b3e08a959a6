#include "windowhelpers.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFont>
#include <QKeySequence>
#include <QMessageBox>
#include <QShortcut>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

#include <cmath>

void setBold(QWidget *widget, bool bold)
{
    QFont font = widget->font();
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    widget->setFont(font);
}

void showError(QWidget *parent, const QString &text, const QString &advice)
{
    if (advice.isEmpty()) {
        QMessageBox::critical(parent, QCoreApplication::translate("MainWindow", "Ошибка"), text,
                              QMessageBox::Ok);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("MainWindow", "Ошибка"),
                    text, QMessageBox::Ok, parent);
    box.setInformativeText(advice);
    box.exec();
}

void bindKeys(QAbstractButton *button, const QList<QKeySequence> &keys, const QString &action)
{
    const auto click = [button] {
        // Not while the button is greyed out or hidden.
        if (button->isEnabled() && button->isVisible())
            button->click();
    };
    QWidget *window = button->window();
    QStringList names;
    for (const QKeySequence &key : keys) {
        QObject::connect(new QShortcut(key, window), &QShortcut::activated, button, click);
        names << key.toString(QKeySequence::NativeText);
    }
    if (keys.contains(QKeySequence(Qt::CTRL | Qt::Key_Return))) {
        auto *keypad =
                new QShortcut(QKeySequence(int(Qt::ControlModifier | Qt::KeypadModifier) | int(Qt::Key_Enter)), window);
        QObject::connect(keypad, &QShortcut::activated, button, click);
    }
    button->setToolTip(QStringLiteral("%1 (%2)").arg(action, names.join(QLatin1String(", "))));
}

namespace {

double linear(int channel)
{
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &colour)
{
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green())
            + 0.0722 * linear(colour.blue());
}

QColor mixed(const QColor &from, const QColor &to, double share)
{
    const auto channel = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()),
                  channel(from.blue(), to.blue()));
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

QColor legibleColour(const QColor &wanted, const QColor &background, double ratio)
{
    if (contrastRatio(wanted, background) >= ratio)
        return wanted;
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    const QColor end =
            contrastRatio(black, background) >= contrastRatio(white, background) ? black : white;
    for (int step = 1; step < 20; ++step) {
        const QColor colour = mixed(wanted, end, step / 20.0);
        if (contrastRatio(colour, background) >= ratio)
            return colour;
    }
    return end;
}

QColor failureColour(const QWidget *widget, QPalette::ColorRole role)
{
    return legibleColour(QColor(0xB0, 0x00, 0x00), widget->palette().color(role));
}

QList<QWidget *> namedChildren(const QWidget *container, std::initializer_list<const char *> names)
{
    QList<QWidget *> children;
    for (const char *name : names)
        children << namedChild<QWidget>(container, name);
    return children;
}

void keepTabArrowsUnfocused(QTabWidget *tabs)
{
    const auto arrows = tabs->tabBar()->findChildren<QToolButton *>();
    for (QToolButton *arrow : arrows)
        arrow->setFocusPolicy(Qt::NoFocus);
}

void chainTabOrder(const QList<QWidget *> &chain)
{
    for (int i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i - 1), chain.at(i));
}
