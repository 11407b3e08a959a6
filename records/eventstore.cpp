#include "eventstore.h"

#include <utility>

EventStore::EventStore(int capacity)
    : limit(qMax(1, capacity))
{ }

quint64 EventStore::append(EventLine line)
{
    if (int(lines.size()) >= limit) {
        lines.pop_front();
        ++dropped;
    }
    lines.push_back(std::move(line));
    return next++;
}

void EventStore::clear()
{
    // A fresh deque gives its blocks back at once.
    std::deque<EventLine>().swap(lines);
}
