/*
 * Passes lines from callers to one writer thread through a queue guarded by a mutex. line() adds
 * to the queue and wakes run(), which takes the whole queue at once and prints it. Before start()
 * and after finish(), line() prints directly on the caller's thread instead.
 */
#include "simoutput.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace SimOutput {

namespace {

// Beyond this much unwritten output new lines are dropped (and counted).
constexpr size_t MaxQueuedBytes = size_t(256) * 1024 * 1024;

std::mutex mutex;
std::condition_variable wake;
std::deque<QByteArray> queue;
size_t queuedBytes = 0;
quint64 dropped = 0;
bool stopping = false;
bool running = false;
std::thread writer;

void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [] { return stopping || !queue.empty(); });
        // A stop request alone does not end the loop; lines still queued are written first.
        if (queue.empty() && stopping)
            return;
        std::deque<QByteArray> batch;
        batch.swap(queue);
        queuedBytes = 0;
        // Unlocked while writing, so line() can keep queueing even when stdout blocks.
        lock.unlock();
        for (const QByteArray &bytes : batch)
            writeOut(bytes);
        std::fflush(stdout);
        lock.lock();
    }
}

} // namespace

void start()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (running)
        return;
    stopping = false;
    running = true;
    writer = std::thread(run);
}

void line(const QByteArray &text)
{
    QByteArray bytes = text;
    bytes.append('\n');
    std::unique_lock<std::mutex> lock(mutex);
    if (!running) {
        lock.unlock();
        writeOut(bytes);
        std::fflush(stdout);
        return;
    }
    if (queuedBytes + size_t(bytes.size()) > MaxQueuedBytes) {
        ++dropped;
        return;
    }
    // The gap is reported where it occurred, ahead of the first line that fits again.
    if (dropped > 0) {
        queue.push_back(QByteArray("# output fell behind: ") + QByteArray::number(dropped)
                        + " lines dropped\n");
        dropped = 0;
    }
    queuedBytes += size_t(bytes.size());
    queue.push_back(bytes);
    lock.unlock();
    wake.notify_one();
}

void finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running)
            return;
        stopping = true;
    }
    wake.notify_one();
    // Joined without holding the mutex, which run() needs to drain the queue and return.
    writer.join();
    std::lock_guard<std::mutex> lock(mutex);
    running = false;
    std::fflush(stdout);
}

} // namespace SimOutput
