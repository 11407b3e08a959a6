#pragma once

// Watches the event loop of this thread: a 10 ms timer notes the longest time
// that passed between two of its runs, that is, the longest the loop was
// kept from running its timers (and so from answering the operator).

#include <QElapsedTimer>
#include <QTimer>

namespace TestSupport {

class StallWatch
{
public:
    StallWatch();
    // The longest gap so far, the running one included, in milliseconds.
    qint64 longestMs() const;

private:
    QTimer tick;
    QElapsedTimer since;
    qint64 longest = 0;
};

} // namespace TestSupport
