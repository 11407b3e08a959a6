#pragma once

// The event list ("События"): time-stamped lines of what happened, the trace
// of the command exchange with the door phone and the registrations. New
// lines go to the top while "Сначала новые события" is checked, else to the
// bottom; "Очистить" empties the list.
//
// Lines reach the list in batches, at most once per pass through the event
// loop and 50 times a second (10 under a flood of lines), so a line costs the
// same however many the list holds. The list keeps
// the newest `capacity` lines (the oldest leave first); every line also goes
// to the log file in the user's data folder; when the file cannot be written,
// the event list and the window's status bar say so once, and the file is
// tried again with the next batch. Failures are drawn in their own
// colour; unchecking "Регистрации" hides the registration lines without
// losing them. The selected lines can be copied and the whole list saved to a text
// file, with dates, from the list's context menu or with the usual keys.
// While the list shows its newest end it follows new lines; scrolled away
// from it, the lines in view stay where they are.

#include "eventlogfile.h"
#include "eventstore.h"

#include <QBrush>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <deque>

class EventLineDelegate;
class QAction;
class QByteArray;
class QCheckBox;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QWidget;
class UnitDestination;

class EventLog : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultCapacity = 10000;

    // The list, "Сначала новые события" and "Очистить".
    struct Widgets
    {
        QListWidget *list = nullptr;
        QCheckBox *newestFirst = nullptr;
        QPushButton *clear = nullptr;
    };

    // Adds the switch for the registration lines below the header row,
    // binds Ctrl+L to "Очистить" and brings back the order chosen in the
    // last run. Every line also goes to `logFile`.
    EventLog(const Widgets &widgets, QObject *parent,
             const QString &logFile = EventLogFile::defaultPath(), int capacity = DefaultCapacity);

    static QKeySequence clearKey();
    // The order, the registration switch, "Очистить", the list: their
    // reading order.
    QList<QWidget *> tabChain() const;
    ~EventLog() override;

    // The door phone's address and port that trace lines show.
    void setDestination(const UnitDestination *destination);

    // "[time] text".
    void logEvent(const QString &text);
    // "[time] text" for something of the program's own that failed, drawn
    // in the failures' colour as a failure line of the trace is.
    void logFailure(const QString &text);
    // "[time] <address:port> -> text": what an answer or a failure meant.
    void traceText(const QString &text);
    // "[time] <address:port> <- 0x…" for a datagram sent to the door phone
    // (`sent`), "-> 0x…" for one received from it; upper-case hexadecimal.
    void traceHex(bool sent, const QByteArray &datagram);
    // A registration line, already formatted with the time of `received`.
    void addRegistration(const QString &line,
                         const QDateTime &received = QDateTime::currentDateTime());

    // Puts the lines written since the last batch into the list now.
    void flush();

    // The selected lines, top to bottom.
    QStringList selectedLines() const;
    // Copies them to the clipboard, one per line.
    void copySelection();
    // Writes the lines the list shows, top to bottom, each after its date
    // ("yyyy-MM-dd "), to `fileName` as UTF-8. False, with the reason in
    // `error`, when the file cannot be written.
    bool saveTo(const QString &fileName, QString *error = nullptr);

    QString logFilePath() const { return file.path(); }
    int capacity() const { return store.capacity(); }
    // Lines held in memory, shown or hidden.
    int heldLines() const { return store.size(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString peer() const;
    void add(EventLine::Kind kind, const QString &text, const QDateTime &when);
    void scheduleFlush();
    // Tells the operator when the log file stops or starts again taking lines.
    void checkLogFile();
    bool shown(const EventLine &line) const;
    QString datedLine(const EventLine &line);
    QListWidgetItem *newItem(const EventLine &line) const;
    quint64 rowNumber(int row) const;
    // The registration switch changed or the font did: the list is built
    // again from the lines held.
    void rebuild();
    // The list was emptied ("Очистить"): the lines held go with it.
    void forget();
    void saveWithDialog();

    // Text widths without laying the text out: the sum of the characters'
    // advances, each measured once per font.
    int textWidth(const QString &text);
    void countWidth(const QString &text, int change);
    void updateWidest();

    QListWidget *list;
    QCheckBox *newestFirst;
    QCheckBox *showRegistrations;
    QPushButton *clearButton;
    EventLineDelegate *delegate;
    QAction *copyAction;
    QAction *saveAction;
    const UnitDestination *destination = nullptr;

    EventStore store;
    EventLogFile file;
    // Numbers of shown lines not yet in the list, oldest first.
    std::deque<quint64> pending;
    // Numbers of the lines in the list placed at the top and at the bottom,
    // each oldest first: the list is the top lines newest first, then the
    // bottom lines oldest first, so the oldest lines of both sit together
    // where the two meet.
    std::deque<quint64> topRows;
    std::deque<quint64> bottomRows;
    bool rebuilding = false;
    bool logFileFailing = false; // the operator has been told

    QTimer flushTimer;
    QElapsedTimer sinceFlush;
    int lastBatchLines = 0;

    QBrush failureBrush;
    // Fractional: Qt 6 lays a line out at fractional positions.
    QVector<qreal> asciiAdvance;
    QHash<ushort, qreal> otherAdvance;
    QMap<int, int> widthCounts; // text width -> lines in the list
    qint64 dayStart = 0;
    qint64 dayEnd = 0;
    QString dayText;
};
