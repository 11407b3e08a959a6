#include "eventlog.h"

#include "eventlinedelegate.h"
#include "settingsstore.h"
#include "storedvalue.h"
#include "unitdestination.h"
#include "windowhelpers.h"

#include <QAction>
#include <QBoxLayout>
#include <QByteArray>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStatusBar>

#include <algorithm>
#include <cmath>

namespace {

// Batches closer together than this wait for each other, so a flood of
// lines costs the list a bounded number of layouts per second.
constexpr int MinFlushIntervalMs = 20;
// After a batch of this many lines (a flood: the registrations of hundreds
// of units, say) the next one waits longer: the list's layout and repaint
// cost per batch grows with the list, not with the lines.
constexpr int FloodBatchLines = 20;
constexpr int FloodFlushIntervalMs = 100;

// The stored key of "Сначала новые события".
const QString NewestFirstKey = QStringLiteral("newestFirst");

// How long the status bar shows that the log file cannot be written.
constexpr int StatusMessageMs = 15000;

// Leaves out the date, which datedLine puts in front for the log file and for saved lists.
QString timeOf(const QDateTime &when)
{
    return when.toString(QStringLiteral("hh:mm:ss.zzz"));
}

} // namespace

EventLog::EventLog(const Widgets &widgets, QObject *parent, const QString &logFile, int capacity)
    : QObject(parent)
    , list(widgets.list)
    , newestFirst(widgets.newestFirst)
    , showRegistrations(new QCheckBox(tr("Регистрации")))
    , clearButton(widgets.clear)
    , delegate(new EventLineDelegate(widgets.list))
    , copyAction(new QAction(tr("Копировать"), widgets.list))
    , saveAction(new QAction(tr("Сохранить в файл…"), widgets.list))
    , store(capacity)
    , file(logFile)
    , failureBrush(failureColour(widgets.list))
    , asciiAdvance(128, -1)
{
    // Below "Сначала новые события", on a row of its own with "Очистить":
    // with the room its text needs at any density, and without widening the
    // group, which on a small screen has none to spare beside the other
    // panels of the band.
    showRegistrations->setObjectName(QStringLiteral("cbShowRegistrations"));
    showRegistrations->setToolTip(tr("Показывать строки регистраций; скрытые строки не теряются"));
    showRegistrations->setChecked(true);
    showRegistrations->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QWidget *header = newestFirst->parentWidget();
    if (auto *group = qobject_cast<QBoxLayout *>(header->parentWidget()->layout())) {
        showRegistrations->setParent(header->parentWidget());
        const QMargins margins =
                header->layout() ? header->layout()->contentsMargins() : QMargins();
        auto *row = new QHBoxLayout;
        row->setContentsMargins(margins.left(), 0, margins.right(), 0);
        row->addWidget(showRegistrations);
        row->addStretch(1);
        // "Очистить" joins it, so the group needs no more width than the
        // longer of the two rows.
        if (header->layout())
            header->layout()->removeWidget(widgets.clear);
        widgets.clear->setParent(header->parentWidget());
        row->addWidget(widgets.clear);
        group->insertLayout(group->indexOf(header) + 1, row);
    }
    connect(showRegistrations, &QCheckBox::toggled, this, &EventLog::rebuild);

    // Every row as high as one line of text and as wide as the widest line:
    // the view sizes them all at once instead of measuring each.
    list->setUniformItemSizes(true);
    list->setItemDelegate(delegate);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->installEventFilter(this);

    copyAction->setObjectName(QStringLiteral("actionCopyEvents"));
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copyAction, &QAction::triggered, this, &EventLog::copySelection);
    auto *selectAll = new QAction(tr("Выделить всё"), list);
    selectAll->setObjectName(QStringLiteral("actionSelectAllEvents"));
    selectAll->setShortcut(QKeySequence::SelectAll);
    selectAll->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(selectAll, &QAction::triggered, list, &QListWidget::selectAll);
    auto *separator = new QAction(list);
    separator->setSeparator(true);
    saveAction->setObjectName(QStringLiteral("actionSaveEvents"));
    saveAction->setShortcut(QKeySequence::Save);
    saveAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(saveAction, &QAction::triggered, this, &EventLog::saveWithDialog);
    list->addActions({copyAction, selectAll, separator, saveAction});
    list->setContextMenuPolicy(Qt::ActionsContextMenu);

    flushTimer.setSingleShot(true);
    connect(&flushTimer, &QTimer::timeout, this, &EventLog::flush);

    connect(widgets.clear, &QPushButton::clicked, list, &QListWidget::clear);
    bindKeys(widgets.clear, {clearKey()}, tr("Очистить список событий"));

    // The order chosen in the last run, written at every change.
    if (const auto stored = StoredValue::flag(
                SettingsStore::load(SettingsStore::windowGroup(), NewestFirstKey)))
        newestFirst->setChecked(*stored);
    connect(newestFirst, &QCheckBox::toggled, this, [](bool checked) {
        SettingsStore::save(SettingsStore::windowGroup(), NewestFirstKey, checked);
    });
    // However the list was emptied, the lines it held go too.
    connect(list->model(), &QAbstractItemModel::modelReset, this, [this] {
        if (!rebuilding)
            forget();
    });
}

QKeySequence EventLog::clearKey()
{
    return QKeySequence(Qt::CTRL | Qt::Key_L);
}

QList<QWidget *> EventLog::tabChain() const
{
    return {newestFirst, showRegistrations, clearButton, list};
}

EventLog::~EventLog()
{
    // Pushes out what was written since the last batch; the lines still pending for the list are
    // already in the file.
    file.flush();
}

// Only the pointer is kept, so the object must live as long as trace lines are written. Address
// and port are read anew for each trace line and so follow a change of destination.
void EventLog::setDestination(const UnitDestination *destination)
{
    this->destination = destination;
}

QString EventLog::peer() const
{
    if (!destination)
        return QStringLiteral("?:0");
    return QStringLiteral("%1:%2").arg(destination->unitAddress(),
                                       QString::number(destination->unitPort()));
}

void EventLog::logEvent(const QString &text)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Both values go through a single arg call, so a "%1" that happens to be in the text is not
    // replaced.
    add(EventLine::Plain, QStringLiteral("[%1] %2").arg(timeOf(now), text), now);
}

void EventLog::logFailure(const QString &text)
{
    const QDateTime now = QDateTime::currentDateTime();
    add(EventLine::Failure, QStringLiteral("[%1] %2").arg(timeOf(now), text), now);
}

void EventLog::traceText(const QString &text)
{
    const QDateTime now = QDateTime::currentDateTime();
    add(EventLine::Failure, QStringLiteral("[%1] <%2> -> %3").arg(timeOf(now), peer(), text), now);
}

void EventLog::traceHex(bool sent, const QByteArray &datagram)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString format =
            sent ? QStringLiteral("[%1] <%2> <- 0x%3") : QStringLiteral("[%1] <%2> -> 0x%3");
    add(sent ? EventLine::Sent : EventLine::Received,
        format.arg(timeOf(now), peer(), QString::fromLatin1(datagram.toHex().toUpper())), now);
}

void EventLog::addRegistration(const QString &line, const QDateTime &received)
{
    add(EventLine::Registration, line, received);
}

void EventLog::add(EventLine::Kind kind, const QString &text, const QDateTime &when)
{
    EventLine line;
    line.text = text;
    line.msecs = when.toMSecsSinceEpoch();
    line.kind = kind;
    // Read for each line: switching it moves only the lines that follow.
    line.atTop = newestFirst->isChecked();
    file.write(datedLine(line));
    checkLogFile();
    const bool visible = shown(line);
    const quint64 number = store.append(std::move(line));
    if (visible)
        pending.push_back(number);
    // Lines that left the store before they reached the list never will.
    while (!pending.empty() && pending.front() < store.firstNumber())
        pending.pop_front();
    scheduleFlush();
}

void EventLog::scheduleFlush()
{
    if (flushTimer.isActive())
        return;
    const int interval =
            lastBatchLines >= FloodBatchLines ? FloodFlushIntervalMs : MinFlushIntervalMs;
    const qint64 since = sinceFlush.isValid() ? sinceFlush.elapsed() : interval;
    flushTimer.start(int(qMax<qint64>(0, interval - since)));
}

void EventLog::checkLogFile()
{
    if (file.failing() == logFileFailing)
        return;
    logFileFailing = file.failing();
    const QString path = QDir::toNativeSeparators(file.path());
    if (!logFileFailing) {
        logEvent(tr("Журнал событий снова записывается в файл %1.").arg(path));
        return;
    }
    const QString text = tr("Журнал событий не записывается в файл %1: %2. Строки остаются в "
                            "списке; запись будет повторена.")
                                 .arg(path, file.errorString());
    logFailure(text);
    if (auto *window = qobject_cast<QMainWindow *>(list->window()))
        window->statusBar()->showMessage(text, StatusMessageMs);
}

bool EventLog::shown(const EventLine &line) const
{
    return line.kind != EventLine::Registration || showRegistrations->isChecked();
}

QString EventLog::datedLine(const EventLine &line)
{
    // The day's bounds and its text are kept, so a date is formatted again only when a line falls
    // outside them. The end is exclusive: a line at midnight exactly belongs to the next day. Both
    // bounds start at 0, so the first line sets them.
    if (line.msecs < dayStart || line.msecs >= dayEnd) {
        const QDate day = QDateTime::fromMSecsSinceEpoch(line.msecs).date();
        // Both bounds are local midnights, not 24 hours apart by assumption, so days on which the
        // clocks change come out right.
        dayStart = QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch();
        dayEnd = QDateTime(day.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
        dayText = day.toString(QStringLiteral("yyyy-MM-dd "));
    }
    return dayText + line.text;
}

// The item has no owner until the caller puts it into the list, which then deletes it.
QListWidgetItem *EventLog::newItem(const EventLine &line) const
{
    auto *item = new QListWidgetItem(line.text);
    if (line.kind == EventLine::Failure)
        item->setForeground(failureBrush);
    return item;
}

// Maps a row to its line's number; the row must exist. With topRows 4, 6, 9 and bottomRows 5, 7
// the list reads 9, 6, 4, 5, 7: row 0 gives topRows[2], which is 9, and row 3 gives bottomRows[0],
// which is 5.
quint64 EventLog::rowNumber(int row) const
{
    const int tops = int(topRows.size());
    return row < tops ? topRows[size_t(tops - 1 - row)] : bottomRows[size_t(row - tops)];
}

void EventLog::flush()
{
    flushTimer.stop();
    sinceFlush.start();
    file.flush();
    checkLogFile();

    // Lines that left the store leave the list: the oldest of each end,
    // which sit together where the top lines meet the bottom lines.
    const quint64 first = store.firstNumber();
    const int topsBefore = int(topRows.size());
    int leavingTop = 0;
    int leavingBottom = 0;
    while (!topRows.empty() && topRows.front() < first) {
        topRows.pop_front();
        ++leavingTop;
    }
    while (!bottomRows.empty() && bottomRows.front() < first) {
        bottomRows.pop_front();
        ++leavingBottom;
    }
    const int leaving = leavingTop + leavingBottom;
    lastBatchLines = int(pending.size());
    if (leaving == 0 && pending.empty())
        return;

    // Where the operator is: at the end where new lines arrive (the view
    // follows them), or somewhere else (the lines in view stay put).
    QScrollBar *bar = list->verticalScrollBar();
    const bool top = newestFirst->isChecked();
    const bool following = top ? bar->value() == bar->minimum() : bar->value() == bar->maximum();
    const int firstVisible = bar->value(); // a row, as the view scrolls per item
    int shift = 0;

    if (leaving > 0) {
        const int from = topsBefore - leavingTop;
        for (int row = from; row < from + leaving; ++row)
            countWidth(list->item(row)->text(), -1);
        list->model()->removeRows(from, leaving);
        shift -= qBound(0, firstVisible - from, leaving);
    }
    for (const quint64 number : pending) {
        const EventLine &line = store.line(number);
        countWidth(line.text, +1);
        if (line.atTop) {
            list->insertItem(0, newItem(line));
            topRows.push_back(number);
            ++shift;
        } else {
            list->addItem(newItem(line));
            bottomRows.push_back(number);
        }
    }
    pending.clear();
    updateWidest();

    if (following) {
        if (top)
            list->scrollToTop();
        else
            list->scrollToBottom();
    } else if (shift != 0 && list->count() > 0) {
        const int row = qBound(0, firstVisible + shift, list->count() - 1);
        list->scrollToItem(list->item(row), QAbstractItemView::PositionAtTop);
    }
}

void EventLog::rebuild()
{
    // Empties pending first. Its lines are in the store and would be added below, then a second
    // time by the next batch.
    flush();
    rebuilding = true;
    list->clear();
    rebuilding = false;
    topRows.clear();
    bottomRows.clear();
    // Counted again from nothing, so widths measured in a previous font do not linger.
    widthCounts.clear();

    // Numbers in the store are consecutive: if the first is 40, the line at index 2 is 42.
    const quint64 first = store.firstNumber();
    for (int i = 0; i < store.size(); ++i) {
        const EventLine &line = store.at(i);
        if (shown(line))
            (line.atTop ? topRows : bottomRows).push_back(first + quint64(i));
    }
    // topRows is oldest first, so it is walked backwards to put the newest line in row 0.
    for (auto it = topRows.crbegin(); it != topRows.crend(); ++it) {
        const EventLine &line = store.line(*it);
        countWidth(line.text, +1);
        list->addItem(newItem(line));
    }
    for (const quint64 number : bottomRows) {
        const EventLine &line = store.line(number);
        countWidth(line.text, +1);
        list->addItem(newItem(line));
    }
    updateWidest();
    if (newestFirst->isChecked())
        list->scrollToTop();
    else
        list->scrollToBottom();
}

// Brings the store, the queues and the width counts in line with the empty widget. The log file
// keeps its lines.
void EventLog::forget()
{
    store.clear();
    pending.clear();
    // Swapping with an empty deque also gives back the memory, which clear may hold on to.
    std::deque<quint64>().swap(topRows);
    std::deque<quint64>().swap(bottomRows);
    widthCounts.clear();
    updateWidest();
}

QStringList EventLog::selectedLines() const
{
    QModelIndexList rows = list->selectionModel()->selectedRows();
    // The selection model promises no row order; it can reflect the order of the clicks.
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    lines.reserve(rows.size());
    for (const QModelIndex &index : qAsConst(rows))
        lines << index.data(Qt::DisplayRole).toString();
    return lines;
}

void EventLog::copySelection()
{
    const QStringList lines = selectedLines();
    // With nothing selected the clipboard keeps its content.
    if (!lines.isEmpty())
        QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

bool EventLog::saveTo(const QString &fileName, QString *error)
{
    // Brings in pending lines, so that the saved file is up to date.
    flush();
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    for (int row = 0; row < list->count(); ++row) {
        QByteArray bytes = datedLine(store.line(rowNumber(row))).toUtf8();
        bytes.append('\n');
        // The result needs no check here: QSaveFile remembers a failed write and commit then
        // returns false. The target file is replaced only by a successful commit, so a failure
        // leaves an existing file as it was.
        out.write(bytes);
    }
    if (!out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}

void EventLog::saveWithDialog()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested = QDir(folder).filePath(
            QStringLiteral("events-%1.txt")
                    .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"))));
    const QString name =
            QFileDialog::getSaveFileName(list->window(), tr("Сохранить события"), suggested,
                                         tr("Текстовые файлы (*.txt);;Все файлы (*)"));
    // The name is empty when the dialog was cancelled.
    if (name.isEmpty())
        return;
    QString error;
    if (!saveTo(name, &error))
        showError(list->window(), tr("Не удалось сохранить события в %1: %2").arg(name, error));
}

bool EventLog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == list && event->type() == QEvent::FontChange) {
        asciiAdvance.fill(-1);
        otherAdvance.clear();
        rebuild();
    } else if (watched == list && event->type() == QEvent::PaletteChange) {
        // Failures in a red that reads on the list's new background.
        const QBrush brush(failureColour(list));
        if (brush != failureBrush) {
            failureBrush = brush;
            rebuild();
        }
    }
    return QObject::eventFilter(watched, event);
}

int EventLog::textWidth(const QString &text)
{
    const QFontMetricsF metrics(list->font());
    qreal sum = 0;
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code < 128) {
            qreal &advance = asciiAdvance[code];
            if (advance < 0)
                advance = metrics.horizontalAdvance(c);
            sum += advance;
        } else {
            auto it = otherAdvance.find(code);
            if (it == otherAdvance.end())
                it = otherAdvance.insert(code, metrics.horizontalAdvance(c));
            sum += *it;
        }
    }
    const int width = int(std::ceil(sum));
    // Kerning can make the whole line a little wider than its characters.
    return width + width / 50 + 2;
}

// Keeps the number of rows per width, so the widest is known after a removal too. Rows of 200, 200
// and 300 pixels give 200: 2 and 300: 1; once the last one leaves, 200 is the widest. Removal must
// measure the same width as insertion did, which is why a font change ends in a full recount.
void EventLog::countWidth(const QString &text, int change)
{
    const int width = textWidth(text);
    auto it = widthCounts.find(width);
    if (change > 0) {
        if (it == widthCounts.end())
            widthCounts.insert(width, 1);
        else
            ++*it;
    } else if (it != widthCounts.end() && --*it <= 0) {
        widthCounts.erase(it);
    }
}

void EventLog::updateWidest()
{
    // QMap sorts by key, so the last key is the largest width; an empty map has no last key to ask
    // for.
    delegate->setTextWidth(widthCounts.isEmpty() ? 0 : widthCounts.lastKey());
}
