#pragma once

// The event lines held in memory: at most `capacity` of them, the oldest
// leaving first once it is reached. Every line gets a running number, so a
// view that shows some of them can tell which of its lines have left.

#include <QString>
#include <QtGlobal>

#include <deque>

struct EventLine
{
    enum Kind : quint8 {
        Plain, // a result of the program's own (a host route made or deleted)
        Sent, // a request sent to the door phone
        Received, // an answer received from it
        // What a failed answer or a transport failure meant, or a failure of
        // the program's own (a host route refused)
        Failure,
        Registration,
    };

    QString text;
    qint64 msecs = 0; // when it happened, milliseconds since the epoch
    Kind kind = Plain;
    bool atTop = false; // placed at the top of the list (newest first)
};

class EventStore
{
public:
    explicit EventStore(int capacity);

    int capacity() const { return limit; }
    int size() const { return int(lines.size()); }
    bool isEmpty() const { return lines.empty(); }

    // Keeps `line` as the newest one and returns its number; the oldest line
    // leaves when the store is full.
    quint64 append(EventLine line);
    // Forgets every line; numbering goes on.
    void clear();

    // Lines by age: 0 is the oldest kept.
    const EventLine &at(int index) const { return lines[size_t(index)]; }
    // The number of the oldest kept line (the next number when empty).
    quint64 firstNumber() const { return next - quint64(lines.size()); }
    // The number the next line will get.
    quint64 nextNumber() const { return next; }
    bool contains(quint64 number) const { return number >= firstNumber() && number < next; }
    // The line of a number that contains() accepts.
    const EventLine &line(quint64 number) const { return lines[size_t(number - firstNumber())]; }
    // Lines that left because the store was full.
    quint64 droppedCount() const { return dropped; }

private:
    std::deque<EventLine> lines;
    int limit;
    quint64 next = 0;
    quint64 dropped = 0;
};
