// Preloaded into the test programs by scripts/tsan.sh: tells ThreadSanitizer
// about the synchronisation that Qt's uninstrumented libraries do for the
// project's code. Qt's mutexes and semaphores work on futexes and atomics
// inside libQt5Core, so the sanitizer sees neither their locking nor a
// QThread::wait() on a thread that has already finished; each wrapper here
// calls Qt's own function and adds the acquire or release around it.
//
// It also starts the sanitizer's symbolizer early (see startSymbolizer) and
// keeps the runtime's own memory from growing into one region (startFences).
//
// Built without the sanitizer and with weak references to its interface, so
// the programs that the tests start and that are not instrumented (the shell,
// pactl) load it too and see plain Qt.
#include <QDeadlineTimer>
#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <QVariant>

#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

extern "C" {
void __tsan_acquire(void *address) __attribute__((weak));
void __tsan_release(void *address) __attribute__((weak));
void __sanitizer_symbolize_pc(void *pc, const char *format, char *buffer, size_t size)
        __attribute__((weak));
}

namespace {

template<typename Function>
Function real(const char *name)
{
    static_assert(sizeof(Function) == sizeof(void *), "a plain function pointer");
    void *symbol = dlsym(RTLD_NEXT, name);
    Function function;
    __builtin_memcpy(&function, &symbol, sizeof function);
    return function;
}

void acquire(const void *address)
{
    if (__tsan_acquire)
        __tsan_acquire(const_cast<void *>(address));
}

void release(const void *address)
{
    if (__tsan_release)
        __tsan_release(const_cast<void *>(address));
}

// The sanitizer starts its symbolizer with fork() at the first report; by
// then the program's reserved memory may be more than the kernel lets a fork
// copy, and the report (and the suppressions, which match function names)
// would stay unsymbolized. Symbolizing one address at start-up starts it
// while the program is small; it then serves every later report.
__attribute__((constructor)) void startSymbolizer()
{
    if (!__sanitizer_symbolize_pc)
        return;
    char name[128];
    __sanitizer_symbolize_pc(reinterpret_cast<void *>(&startSymbolizer), "%f", name, sizeof name);
}

// The sanitizer's runtime (clang 14) keeps a few megabytes of its own
// mappings for every dlopen() and never returns them; Qt calls dlopen() for
// its plugins again with every window. Side by side, these mappings merge into
// one region, and once a region is larger than the machine's memory the
// kernel's overcommit check refuses the fork() that starts the simulator.
// A fence mapped every FenceIntervalMs keeps the regions apart, so each stays
// small. A fence is larger than the runtime's mappings, so that it lands where
// the next of them would (a small one would fill some hole higher up); it
// costs no memory (no access, not accounted).
constexpr int FenceIntervalMs = 50;
constexpr size_t FenceSize = 4 << 20;

void *placeFences(void *)
{
    for (;;) {
        mmap(nullptr, FenceSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        const timespec interval {0, FenceIntervalMs * 1000000L};
        nanosleep(&interval, nullptr);
    }
    return nullptr;
}

__attribute__((constructor)) void startFences()
{
    // Only in the programs built with the sanitizer.
    if (!__tsan_acquire)
        return;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, placeFences, nullptr) == 0)
        pthread_detach(thread);
}

} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto lockReal = real<void (*)(QMutex *)>("_ZN6QMutex4lockEv");
    lockReal(this);
    acquire(this);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT
{
    static const auto tryLockReal = real<bool (*)(QMutex *, int)>("_ZN6QMutex7tryLockEi");
    const bool locked = tryLockReal(this, timeout);
    if (locked)
        acquire(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const auto unlockReal = real<void (*)(QMutex *)>("_ZN6QMutex6unlockEv");
    release(this);
    unlockReal(this);
}

void QSemaphore::acquire(int n)
{
    static const auto acquireReal = real<void (*)(QSemaphore *, int)>("_ZN10QSemaphore7acquireEi");
    acquireReal(this, n);
    ::acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    static const auto tryReal = real<bool (*)(QSemaphore *, int)>("_ZN10QSemaphore10tryAcquireEi");
    const bool got = tryReal(this, n);
    if (got)
        ::acquire(this);
    return got;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    static const auto tryReal =
            real<bool (*)(QSemaphore *, int, int)>("_ZN10QSemaphore10tryAcquireEii");
    const bool got = tryReal(this, n, timeout);
    if (got)
        ::acquire(this);
    return got;
}

void QSemaphore::release(int n)
{
    static const auto releaseReal = real<void (*)(QSemaphore *, int)>("_ZN10QSemaphore7releaseEi");
    ::release(this);
    releaseReal(this, n);
}

// The thread announces its end by emitting finished() from itself, after run()
// has returned and before wait() can see it finished.
void QThread::start(QThread::Priority priority)
{
    static const auto startReal =
            real<void (*)(QThread *, QThread::Priority)>("_ZN7QThread5startENS_8PriorityE");
    if (!property("_tsanAnnotated").toBool()) {
        setProperty("_tsanAnnotated", true);
        QThread *thread = this;
        QObject::connect(
                this, &QThread::finished, this, [thread] { release(thread); },
                Qt::DirectConnection);
    }
    startReal(this, priority);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto waitReal =
            real<bool (*)(QThread *, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool finished = waitReal(this, deadline);
    if (finished)
        acquire(this);
    return finished;
}

bool QThread::wait(unsigned long time)
{
    static const auto waitReal = real<bool (*)(QThread *, unsigned long)>("_ZN7QThread4waitEm");
    const bool finished = waitReal(this, time);
    if (finished)
        acquire(this);
    return finished;
}
