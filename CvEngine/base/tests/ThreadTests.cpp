/*
 * Exercises the Win32-style thread and event layer on Linux, and the CCVThread, CCVEvent and
 * CEventLite wrappers over it, with real threads. A test usually places a context struct on its
 * own stack, hands its address to a thread procedure, steers the thread through events, then
 * checks the exit code, counters or scheduling data left behind. Because the context lives on the
 * stack, a test waits for the thread, or for an event set as its last use of the context, before
 * returning. Checks that something has not happened rest on a gate the thread cannot pass, or on a
 * short wait that must time out.
 */
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <limits>
#include <vector>

#include "CCVEvent.h"
#include "CCVThread.h"
#include "CEventLite.h"
#include "ModuleLiveCount.h"
#include "Event.h"
#include "Thread.h"
#include "ThreadPriority.h"

namespace {

// Bounds for waits that must succeed: generous, so a loaded machine never fails them.
constexpr DWORD kLongWait = 10000;
// A wait that must time out.
constexpr DWORD kShortWait = 50;

// An event handle closed at the end of the test.
class EventHandle {
public:
    // The defaults give an auto-reset event that starts unsignalled, so tests that need a lasting
    // signal pass TRUE for manualReset.
    explicit EventHandle(BOOL manualReset = FALSE, BOOL initial = FALSE)
        : m_h(CreateEvent(nullptr, manualReset, initial, nullptr))
    {
    }
    ~EventHandle() { CloseHandle(m_h); }
    HANDLE get() const { return m_h; }
    // A copy would hold the same handle and close it a second time, so copying is ruled out.
    EventHandle(const EventHandle&) = delete;
    EventHandle& operator=(const EventHandle&) = delete;

private:
    HANDLE m_h;
};

// ---- priority mapping ----------------------------------------------------------------------

struct PriorityCase {
    double p;
    int level;
};

// The rows come in pairs around each limit: 0.2 is still LOWEST while 0.21 is already
// BELOW_NORMAL, so the upper limits are inclusive. Each ordered comparison with NaN is false, so
// no limit holds for it and the last level, TIME_CRITICAL, is expected.
TEST(ThreadPriority, MapsFractionToLevelByFirstRowThatHolds)
{
    const PriorityCase cases[] = {
        {-1.0, THREAD_PRIORITY_IDLE},
        {0.0, THREAD_PRIORITY_IDLE},
        {0.0001, THREAD_PRIORITY_LOWEST},
        {0.2, THREAD_PRIORITY_LOWEST},
        {0.21, THREAD_PRIORITY_BELOW_NORMAL},
        {0.4, THREAD_PRIORITY_BELOW_NORMAL},
        {0.41, THREAD_PRIORITY_NORMAL},
        {0.5, THREAD_PRIORITY_NORMAL},
        {0.55, THREAD_PRIORITY_ABOVE_NORMAL},
        {0.6, THREAD_PRIORITY_ABOVE_NORMAL},
        {0.61, THREAD_PRIORITY_HIGHEST},
        {0.8, THREAD_PRIORITY_HIGHEST},
        {0.81, THREAD_PRIORITY_TIME_CRITICAL},
        {1.0, THREAD_PRIORITY_TIME_CRITICAL},
        {std::numeric_limits<double>::quiet_NaN(), THREAD_PRIORITY_TIME_CRITICAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(MapThreadPriority(c.p), c.level);
    }
}

// The levels are not consecutive: nothing lies between 2 and 15.
// RejectsBadArgumentsAndWrongHandleKinds depends on that gap when it passes 3 and 7 as values that
// are not levels.
TEST(ThreadPriority, LevelsKeepTheirWindowsValues)
{
    EXPECT_EQ(THREAD_PRIORITY_IDLE, -15);
    EXPECT_EQ(THREAD_PRIORITY_LOWEST, -2);
    EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, -1);
    EXPECT_EQ(THREAD_PRIORITY_NORMAL, 0);
    EXPECT_EQ(THREAD_PRIORITY_ABOVE_NORMAL, 1);
    EXPECT_EQ(THREAD_PRIORITY_HIGHEST, 2);
    EXPECT_EQ(THREAD_PRIORITY_TIME_CRITICAL, 15);
}

// ---- platform threads ----------------------------------------------------------------------

struct SchedProbe {
    int nice = 0;
    // Starts at a value that matches neither SCHED_OTHER nor SCHED_IDLE, so a probe that was never
    // filled in fails the policy checks.
    int policy = -1;
};

// Must run on the thread being examined, since it asks about the caller. The result is written
// through plain fields, so the test may read them only after waiting for the thread or for an
// event set afterwards.
unsigned ProbeSchedule(void* context)
{
    auto* probe = static_cast<SchedProbe*>(context);
    probe->policy = sched_getscheduler(0);
    errno = 0;
    // Linux keeps a nice value for each thread, so passing the thread id rather than the process
    // id reads this thread's own value.
    probe->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return 0;
}

struct AppliedCase {
    // Passed to BeginThread and expected back from GetThreadPriority.
    int level;
    int niceOffset; // ignored for IDLE
};

// Lowering a thread's priority needs no privileges, so these levels always take effect.
TEST(PlatformThread, LowerLevelsAreAppliedBeforeTheProcedureRuns)
{
    // getpriority can return -1 as a genuine nice value, so a failure is recognised only by
    // clearing errno first and testing it afterwards.
    errno = 0;
    const int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    ASSERT_EQ(errno, 0);
    const AppliedCase cases[] = {
        {THREAD_PRIORITY_IDLE, 0},
        {THREAD_PRIORITY_LOWEST, 10},
        {THREAD_PRIORITY_BELOW_NORMAL, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        SchedProbe probe;
        HANDLE h = BeginThread(ProbeSchedule, &probe, c.level, nullptr);
        ASSERT_NE(h, nullptr);
        // Once the handle is signalled the procedure has returned, so the probe is complete and
        // nothing writes to it any more.
        ASSERT_EQ(WaitForSingleObject(h, kLongWait), WAIT_OBJECT_0);
        EXPECT_TRUE(IsThreadPriorityInEffect(h));
        EXPECT_EQ(GetThreadPriority(h), c.level);
        // IDLE is expressed through the scheduling policy instead of a nice offset, so the nice
        // value is left unchecked for it.
        if (c.level == THREAD_PRIORITY_IDLE)
            EXPECT_EQ(probe.policy, SCHED_IDLE);
        else {
            EXPECT_EQ(probe.policy, SCHED_OTHER);
            // The offset is relative to the process and stops at 19, the weakest nice value. From
            // a process nice of 0, LOWEST gives 10; from 12 it would give 22 and is expected as
            // 19.
            EXPECT_EQ(probe.nice, std::min(processNice + c.niceOffset, 19));
        }
        EXPECT_TRUE(CloseHandle(h));
    }
}

// Raising may be refused; the thread runs either way and the level is recorded.
TEST(PlatformThread, HigherLevelsRunAndAreRecordedEvenWhenRefused)
{
    errno = 0;
    const int processNice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    // The offset of -40 reaches the strongest nice value from any start: even 19 - 40 is -21,
    // which the clamp below turns into -20.
    const AppliedCase cases[] = {
        {THREAD_PRIORITY_NORMAL, 0},
        {THREAD_PRIORITY_ABOVE_NORMAL, -5},
        {THREAD_PRIORITY_HIGHEST, -10},
        {THREAD_PRIORITY_TIME_CRITICAL, -40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        SchedProbe probe;
        HANDLE h = BeginThread(ProbeSchedule, &probe, c.level, nullptr);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(WaitForSingleObject(h, kLongWait), WAIT_OBJECT_0);
        EXPECT_EQ(GetThreadPriority(h), c.level);
        EXPECT_EQ(probe.policy, SCHED_OTHER); // never a real-time policy
        // A negative offset usually needs privileges, so the nice value is compared only when the
        // layer reports that the level took effect. The recorded level is checked in both cases.
        if (IsThreadPriorityInEffect(h))
            EXPECT_EQ(probe.nice, std::clamp(processNice + c.niceOffset, -20, 19));
        CloseHandle(h);
    }
}

// Holds a thread at a known point. The events are manual-reset, so a signal given before the other
// side starts waiting is kept, and several waits can see the same signal. The test that creates a
// Gate must set release before leaving, or the thread waits forever on it.
struct Gate {
    EventHandle started{TRUE};
    EventHandle release{TRUE};
    std::atomic<bool> finished{false};
    EventHandle done{TRUE};
    // Set by the test before the thread starts, because it is a plain field that the thread reads
    // without a lock.
    unsigned result = 0;
};

// Signals started, waits for release, then marks finished and signals done as its last act.
unsigned GatedProc(void* context)
{
    auto* g = static_cast<Gate*>(context);
    SetEvent(g->started.get());
    WaitForSingleObject(g->release.get(), INFINITE);
    g->finished = true;
    // Copied out before done is signalled, since from that moment the test may return and destroy
    // the Gate.
    const unsigned result = g->result;
    SetEvent(g->done.get());
    return result;
}

TEST(PlatformThread, ExitCodeIsStillActiveUntilTheProcedureReturns)
{
    Gate g;
    g.result = 1234;
    DWORD id = 0;
    HANDLE h = BeginThread(GatedProc, &g, THREAD_PRIORITY_NORMAL, &id);
    ASSERT_NE(h, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    // After started is signalled the thread is inside its procedure and held at release, so the
    // STILL_ACTIVE and WAIT_TIMEOUT checks below cannot race with its exit.
    ASSERT_EQ(WaitForSingleObject(g.started.get(), kLongWait), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);

    SetEvent(g.release.get());
    ASSERT_EQ(WaitForSingleObject(h, kLongWait), WAIT_OBJECT_0);
    // A thread handle stays signalled (manual reset).
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 1234u);
    CloseHandle(h);
}

TEST(PlatformThread, RejectsBadArgumentsAndWrongHandleKinds)
{
    Gate g;
    // Begins non-zero so that the check for 0 proves the failed BeginThread wrote to it.
    DWORD id = 99;
    EXPECT_EQ(BeginThread(nullptr, nullptr, THREAD_PRIORITY_NORMAL, &id), nullptr);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(BeginThread(GatedProc, &g, 3, nullptr), nullptr); // not a level

    // A valid handle of the wrong kind: the thread functions have to refuse it by its type, not
    // merely because it is null or closed.
    EventHandle ev;
    EXPECT_FALSE(SetThreadPriority(ev.get(), THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetThreadPriority(ev.get()), THREAD_PRIORITY_ERROR_RETURN);
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(ev.get(), &code));
    EXPECT_FALSE(GetExitCodeThread(nullptr, &code));

    HANDLE h = BeginThread(GatedProc, &g, THREAD_PRIORITY_NORMAL, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(SetEvent(h)); // a thread handle is not an event
    EXPECT_FALSE(ResetEvent(h));
    // The refused level must leave the old one in place, which the next check confirms before a
    // valid level is set.
    EXPECT_FALSE(SetThreadPriority(h, 7));
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(h, THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetThreadPriority(h), THREAD_PRIORITY_LOWEST);
    EXPECT_FALSE(GetExitCodeThread(h, nullptr));
    // The thread holds a pointer to g, so it has to be let go and waited for before g goes out of
    // scope.
    SetEvent(g.release.get());
    EXPECT_EQ(WaitForSingleObject(h, kLongWait), WAIT_OBJECT_0);
    CloseHandle(h);
}

// With its handle closed the thread can no longer be waited for, so its end is observed through
// done. GatedProc sets finished before done, which makes the last check reliable.
TEST(PlatformThread, ClosingTheHandleOfARunningThreadLeavesItRunning)
{
    Gate g;
    HANDLE h = BeginThread(GatedProc, &g, THREAD_PRIORITY_NORMAL, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForSingleObject(g.started.get(), kLongWait), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(g.finished);
    SetEvent(g.release.get());
    EXPECT_EQ(WaitForSingleObject(g.done.get(), kLongWait), WAIT_OBJECT_0);
    EXPECT_TRUE(g.finished);
}

// ---- CCVThread -----------------------------------------------------------------------------

unsigned ReturnAtOnce(void*)
{
    return 7;
}

// An object with no thread reports failure from both waits instead of blocking, and a refused
// Start leaves it in that same state, with a null handle.
TEST(CCVThread, WithoutAThreadWaitsFail)
{
    CCVThread t;
    EXPECT_EQ(t.GetHandle(), nullptr);
    EXPECT_EQ(t.Wait(), WAIT_FAILED);
    EXPECT_FALSE(t.WaitTimeout(0));
    t.CloseHandle(); // nothing to close
    EXPECT_EQ(t.Start(nullptr, nullptr, 0.5), -1);
    EXPECT_EQ(t.GetHandle(), nullptr);
}

TEST(CCVThread, WaitTimeoutOnAnEndedThreadReturnsTrueAtOnce)
{
    CCVThread t;
    ASSERT_EQ(t.Start(ReturnAtOnce, nullptr, 0.2), 0);
    ASSERT_NE(t.GetHandle(), nullptr);
    EXPECT_EQ(t.Wait(), WAIT_OBJECT_0);
    // A zero time-out only tests the state: it can succeed only without waiting.
    EXPECT_TRUE(t.WaitTimeout(0));
    EXPECT_TRUE(t.WaitTimeout(0));
    // The exit code stays readable after the thread has ended because the handle is still open;
    // CloseHandle then returns the object to its empty state.
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t.GetHandle(), &code));
    EXPECT_EQ(code, 7u);
    t.CloseHandle();
    EXPECT_EQ(t.GetHandle(), nullptr);
}

TEST(CCVThread, WaitTimeoutTimesOutWhileTheThreadRuns)
{
    Gate g;
    CCVThread t;
    ASSERT_EQ(t.Start(GatedProc, &g, 0.5), 0);
    // The thread is parked at release, so this wait can end only by timing out.
    EXPECT_FALSE(t.WaitTimeout(kShortWait));
    EXPECT_EQ(GetThreadPriority(t.GetHandle()), THREAD_PRIORITY_NORMAL);
    SetEvent(g.release.get());
    EXPECT_TRUE(t.WaitTimeout(kLongWait));
}

TEST(CCVThread, StartTwiceKeepsTheSecondHandleAndTheFirstThreadRuns)
{
    Gate first;
    Gate second;
    CCVThread t;
    ASSERT_EQ(t.Start(GatedProc, &first, 0.2), 0);
    ASSERT_EQ(WaitForSingleObject(first.started.get(), kLongWait), WAIT_OBJECT_0);
    ASSERT_EQ(t.Start(GatedProc, &second, 0.6), 0);
    EXPECT_EQ(GetThreadPriority(t.GetHandle()), THREAD_PRIORITY_ABOVE_NORMAL);
    ASSERT_EQ(WaitForSingleObject(second.started.get(), kLongWait), WAIT_OBJECT_0);

    // The handle now waits for the second thread only.
    SetEvent(second.release.get());
    EXPECT_TRUE(t.WaitTimeout(kLongWait));
    EXPECT_TRUE(second.finished);

    // The first thread was left running and still ends normally.
    EXPECT_FALSE(first.finished);
    SetEvent(first.release.get());
    EXPECT_EQ(WaitForSingleObject(first.done.get(), kLongWait), WAIT_OBJECT_0);
    EXPECT_TRUE(first.finished);
}

// Every started thread counts in the live count from its start until its procedure returns, so
// a shut-down that waits for the count cannot miss a thread that has not run yet.
TEST(CCVThread, StartedThreadsCountThemselvesUntilTheyReturn)
{
    // Threads of earlier tests may still be returning from their procedures.
    ASSERT_TRUE(ModuleLiveCountWaitAtMost(0, kLongWait));
    // A base for the counts below. With before at 0, the two gated threads bring the count to 2,
    // so waiting for at most 1 has to time out until one of them is released.
    const LONG before = ModuleLiveCountGet();
    Gate owned;
    Gate detached;
    CCVThread t;
    ASSERT_EQ(t.Start(GatedProc, &owned, 0.5), 0);
    EXPECT_GE(ModuleLiveCountGet(), before + 1);
    // A detached thread gives no handle to the test, so the live count and the done event are the
    // ways to follow it.
    ASSERT_EQ(StartDetachedThread(GatedProc, &detached, 0.5), 0);
    EXPECT_EQ(ModuleLiveCountGet(), before + 2);
    EXPECT_FALSE(ModuleLiveCountWaitAtMost(before + 1, kShortWait));

    SetEvent(owned.release.get());
    EXPECT_TRUE(t.WaitTimeout(kLongWait));
    EXPECT_TRUE(ModuleLiveCountWaitAtMost(before + 1, kLongWait));
    SetEvent(detached.release.get());
    EXPECT_TRUE(ModuleLiveCountWaitAtMost(before, kLongWait));
    // The count falling does not replace this wait: done belongs to the Gate on the stack and is
    // confirmed before the Gate is destroyed.
    EXPECT_EQ(WaitForSingleObject(detached.done.get(), kLongWait), WAIT_OBJECT_0);
    // A thread that cannot start is not counted.
    EXPECT_EQ(t.Start(nullptr, nullptr, 0.5), -1);
    EXPECT_EQ(ModuleLiveCountGet(), before);
}

// Release is set only after the inner scope has ended, so a destructor that waited for the thread
// would never return. Reaching the check with finished still false shows that it left the thread
// running.
TEST(CCVThread, DestructorDoesNotWaitForTheThread)
{
    Gate g;
    {
        CCVThread t;
        ASSERT_EQ(t.Start(GatedProc, &g, 0.5), 0);
        ASSERT_EQ(WaitForSingleObject(g.started.get(), kLongWait), WAIT_OBJECT_0);
    }
    EXPECT_FALSE(g.finished);
    SetEvent(g.release.get());
    EXPECT_EQ(WaitForSingleObject(g.done.get(), kLongWait), WAIT_OBJECT_0);
}

struct SelfOwned {
    CCVThread* thread = nullptr;
    // Holds the worker back until Start has returned; otherwise it could destroy the CCVThread
    // while Start is still working on it.
    EventHandle mayStart{TRUE};
    EventHandle done{TRUE};
};

// A worker that destroys its own CCVThread: the handle is closed on the thread it belongs to.
unsigned DeleteOwnThread(void* context)
{
    auto* s = static_cast<SelfOwned*>(context);
    WaitForSingleObject(s->mayStart.get(), INFINITE);
    s->thread->Release();
    // Cleared before done is signalled, so the test sees the null pointer once its wait succeeds.
    s->thread = nullptr;
    SetEvent(s->done.get());
    return 0;
}

TEST(CCVThread, AThreadMayCloseItsOwnHandle)
{
    SelfOwned s;
    // Allocated on the heap because the worker's Release ends its life; the test must not touch
    // the object after setting mayStart.
    s.thread = new CCVThread;
    ASSERT_EQ(s.thread->Start(DeleteOwnThread, &s, 0.5), 0);
    SetEvent(s.mayStart.get());
    EXPECT_EQ(WaitForSingleObject(s.done.get(), kLongWait), WAIT_OBJECT_0);
    EXPECT_EQ(s.thread, nullptr);
}

struct DetachedJob {
    SchedProbe probe;
    EventHandle done{TRUE};
};

unsigned RunDetachedJob(void* context)
{
    auto* job = static_cast<DetachedJob*>(context);
    ProbeSchedule(&job->probe);
    SetEvent(job->done.get());
    return 0;
}

TEST(StartDetachedThread, RunsTheJobAtTheMappedPriority)
{
    DetachedJob job;
    // A fraction of 0.0 maps to IDLE, which appears in the probe as SCHED_IDLE.
    ASSERT_EQ(StartDetachedThread(RunDetachedJob, &job, 0.0), 0);
    ASSERT_EQ(WaitForSingleObject(job.done.get(), kLongWait), WAIT_OBJECT_0);
    EXPECT_EQ(job.probe.policy, SCHED_IDLE);
    EXPECT_EQ(StartDetachedThread(nullptr, nullptr, 0.5), -1);
}

// ---- events --------------------------------------------------------------------------------

TEST(CCVEvent, WaitShortTakesOneSignalThenTimesOut)
{
    CCVEvent ev;
    EXPECT_EQ(ev.WaitShort(), WAIT_TIMEOUT); // initially unsignalled
    EXPECT_TRUE(ev.Set());
    EXPECT_EQ(ev.WaitShort(), WAIT_OBJECT_0);
    EXPECT_EQ(ev.WaitShort(), WAIT_TIMEOUT); // auto-reset
    // Signals do not accumulate.
    EXPECT_TRUE(ev.Set());
    EXPECT_TRUE(ev.Set());
    EXPECT_EQ(ev.WaitShort(), WAIT_OBJECT_0);
    EXPECT_EQ(ev.WaitShort(), WAIT_TIMEOUT);
}

// The handle behaves as an auto-reset event that starts unsignalled: one SetEvent satisfies one
// wait, and the next wait times out.
TEST(CEventLite, OwnerSignalsAndWaitsOnTheHandle)
{
    CEventLite ev;
    ASSERT_NE(ev.GetHandle(), nullptr);
    EXPECT_EQ(WaitForSingleObject(ev.GetHandle(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(ev.GetHandle()));
    EXPECT_EQ(WaitForSingleObject(ev.GetHandle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev.GetHandle(), 0), WAIT_TIMEOUT);
}

TEST(PlatformEvent, ManualResetStaysSignalledUntilReset)
{
    // Created already signalled. Two successful waits in a row show that waiting does not consume
    // the signal; only ResetEvent ends it.
    EventHandle ev(TRUE, TRUE);
    ASSERT_NE(ev.get(), nullptr);
    EXPECT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(ev.get()));
    EXPECT_EQ(WaitForSingleObject(ev.get(), kShortWait), WAIT_TIMEOUT);
}

TEST(PlatformEvent, InvalidHandlesAndNamedEventsFail)
{
    EXPECT_EQ(CreateEvent(nullptr, FALSE, FALSE, u"name"), nullptr);
    // Its address merely serves as a non-null security argument; any such argument is expected to
    // be refused.
    int security = 0;
    EXPECT_EQ(CreateEvent(&security, FALSE, FALSE, nullptr), nullptr);
    for (HANDLE h : {HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
        EXPECT_FALSE(SetEvent(h));
        EXPECT_FALSE(ResetEvent(h));
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_FALSE(CloseHandle(h));
    }
}

struct ReleaseAll {
    HANDLE event = nullptr;
    std::atomic<int> woken{0};
};

unsigned WaitThenCount(void* context)
{
    auto* r = static_cast<ReleaseAll*>(context);
    if (WaitForSingleObject(r->event, INFINITE) == WAIT_OBJECT_0)
        ++r->woken;
    return 0;
}

// The test does not wait for the threads to block first. The event stays set, so a thread that
// arrives after SetEvent passes as well, and the count reaches 4 in either order.
TEST(PlatformEventConcurrency, ManualResetReleasesEveryWaiter)
{
    EventHandle ev(TRUE, FALSE);
    ReleaseAll r;
    r.event = ev.get();
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(BeginThread(WaitThenCount, &r, THREAD_PRIORITY_NORMAL, nullptr));
    SetEvent(ev.get());
    for (HANDLE h : threads) {
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(WaitForSingleObject(h, kLongWait), WAIT_OBJECT_0);
        CloseHandle(h);
    }
    EXPECT_EQ(r.woken, 4);
}

struct OneAtATime {
    HANDLE event = nullptr;
    HANDLE ack = nullptr;
    std::atomic<int> woken{0};
};

unsigned WaitCountAck(void* context)
{
    auto* s = static_cast<OneAtATime*>(context);
    if (WaitForSingleObject(s->event, INFINITE) == WAIT_OBJECT_0) {
        // Counted before the acknowledgement, so the test reads the new value as soon as its wait
        // on ack returns.
        ++s->woken;
        SetEvent(s->ack);
    }
    return 0;
}

TEST(PlatformEventConcurrency, AutoResetReleasesOneWaiterPerSignal)
{
    EventHandle ev;
    EventHandle ack;
    OneAtATime s;
    s.event = ev.get();
    s.ack = ack.get();
    constexpr int kThreads = 4;
    std::vector<HANDLE> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.push_back(BeginThread(WaitCountAck, &s, THREAD_PRIORITY_NORMAL, nullptr));
    for (int i = 1; i <= kThreads; ++i) {
        SetEvent(ev.get());
        // Waiting for the acknowledgement before the next signal keeps two signals from merging
        // into one on the auto-reset event. After signal i exactly i threads have been counted;
        // one signal that woke two could show a higher number.
        ASSERT_EQ(WaitForSingleObject(ack.get(), kLongWait), WAIT_OBJECT_0);
        EXPECT_EQ(s.woken, i);
    }
    for (HANDLE h : threads) {
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(WaitForSingleObject(h, kLongWait), WAIT_OBJECT_0);
        CloseHandle(h);
    }
    EXPECT_EQ(s.woken, kThreads);
}

// ---- auto-reset signals without acknowledgements -----------------------------------------

// A thread that waits once, on one event or (multi) on a never-signalled event and the event.
struct OnceWaiter {
    HANDLE event = nullptr;
    // Takes index 0 in a multi-object wait, so a release through event is reported as
    // WAIT_OBJECT_0 + 1 and cannot be confused with the single-object case.
    HANDLE never = nullptr;
    bool multi = false;
    // Zero means the thread has not announced itself yet; WaitUntilBlocked keeps polling until it
    // changes.
    std::atomic<long> tid{0};
    // The initial value equals neither success code, so a waiter that is still blocked is not
    // counted as released.
    std::atomic<DWORD> result{0xDEADu};
};

// Long enough for any release; short enough that a lost signal fails the test in reasonable time.
constexpr DWORD kReleaseWait = 3000;

unsigned WaitOnce(void* context)
{
    auto* w = static_cast<OnceWaiter*>(context);
    // Published just before the wait, with nothing in between that sleeps, because
    // WaitUntilBlocked takes any sleep seen after this point for the wait itself.
    w->tid = long(syscall(SYS_gettid));
    if (w->multi) {
        const HANDLE handles[] = {w->never, w->event};
        w->result = WaitForMultipleObjects(2, handles, FALSE, kReleaseWait);
    } else {
        w->result = WaitForSingleObject(w->event, kReleaseWait);
    }
    return 0;
}

// Waits until the thread has announced itself and sleeps in the kernel: it is blocked in its
// wait (the only place it can sleep after announcing itself).
bool WaitUntilBlocked(const OnceWaiter& w)
{
    for (int i = 0; i < 200000; ++i) {
        const long tid = w.tid;
        if (tid != 0) {
            std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            // The thread name stands in parentheses and may itself contain a closing one, so the
            // search runs from the end. The state letter follows after one space: in "12 (a) b) S
            // 1" the last parenthesis is found and S lies two characters further on.
            const size_t close = text.rfind(')');
            if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S')
                return true;
        }
        usleep(50);
    }
    return false;
}

// Each signal releases exactly one blocked waiter, and a signal with nobody left waiting leaves
// the event set (once: a signal while set is not counted). Signals come back to back, without
// waiting for the waiters to run, in many trials.
TEST(PlatformEventConcurrency, BackToBackSignalsReleaseBlockedWaitersThenLeaveTheEventSet)
{
    struct Case {
        const char* name;
        int waiters;
        bool multi;
        int signals;
        // True when there are more signals than waiters. With one waiter and three signals, the
        // first releases it, the second sets the event and the third changes nothing, so exactly
        // one later wait succeeds.
        bool expectSetAfter;
    };
    const Case cases[] = {
        {"one waiter, two signals", 1, false, 2, true},
        {"one waiter, three signals: the third is not counted", 1, false, 3, true},
        {"two waiters, two signals", 2, false, 2, false},
        {"three waiters, two signals", 3, false, 2, false},
        {"one multi-object waiter, two signals", 1, true, 2, true},
        {"two multi-object waiters, two signals", 2, true, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outcome depends on how signals and waking threads interleave, so each case is
        // repeated with fresh events and threads.
        for (int trial = 0; trial < 40; ++trial) {
            EventHandle ev;
            EventHandle never;
            // Created at full size and never resized: the threads keep pointers to its elements,
            // and the atomics in them cannot be moved.
            std::vector<OnceWaiter> waiters(size_t(c.waiters));
            std::vector<HANDLE> threads;
            for (OnceWaiter& w : waiters) {
                w.event = ev.get();
                w.never = never.get();
                w.multi = c.multi;
                threads.push_back(BeginThread(WaitOnce, &w, THREAD_PRIORITY_NORMAL, nullptr));
                ASSERT_NE(threads.back(), nullptr);
            }
            // All the waiters must be blocked before the first signal. If one were late, a signal
            // could find nobody waiting, stay set, and absorb the next one, which would change the
            // expected count.
            for (const OnceWaiter& w : waiters)
                ASSERT_TRUE(WaitUntilBlocked(w));
            for (int i = 0; i < c.signals; ++i)
                ASSERT_TRUE(SetEvent(ev.get()));
            // As many waiters as signals (at most) return; the others stay blocked.
            const DWORD success = c.multi ? WAIT_OBJECT_0 + 1 : WAIT_OBJECT_0;
            // Counts successful waits only, so a waiter that timed out is not taken for a released
            // one.
            auto released = [&] {
                int n = 0;
                for (const OnceWaiter& w : waiters)
                    n += w.result == success ? 1 : 0;
                return n;
            };
            // With three waiters and two signals this is 2, leaving one waiter for the extra
            // signal further down; with one waiter and two signals it is 1.
            const int expectReleased = std::min(c.waiters, c.signals);
            for (int spin = 0; released() < expectReleased && spin < 100000; ++spin)
                usleep(50);
            usleep(2000); // room for a wrong extra release to show
            ASSERT_EQ(released(), expectReleased) << "trial " << trial;
            // The first zero-time wait takes the leftover signal if one is expected. The second
            // must time out in every case, which proves that signals were not accumulated and
            // leaves the event unset for the extra signals.
            ASSERT_EQ(WaitForSingleObject(ev.get(), 0), c.expectSetAfter ? WAIT_OBJECT_0 : WAIT_TIMEOUT)
                << "trial " << trial;
            ASSERT_EQ(WaitForSingleObject(ev.get(), 0), WAIT_TIMEOUT) << "trial " << trial;
            // One more signal for each waiter still blocked, then every waiter has succeeded.
            for (int i = expectReleased; i < c.waiters; ++i)
                ASSERT_TRUE(SetEvent(ev.get()));
            for (HANDLE h : threads) {
                EXPECT_EQ(WaitForSingleObject(h, kLongWait), WAIT_OBJECT_0);
                CloseHandle(h);
            }
            // Checked after joining the threads, when no result can change any more. A waiter
            // whose signal was lost has a time-out as its result and leaves the count short.
            ASSERT_EQ(released(), c.waiters) << "trial " << trial;
        }
    }
}

TEST(PlatformEvent, WaitForMultipleReturnsTheLowestSignalledIndex)
{
    EventHandle stop;
    EventHandle work;
    // The order in the array is the priority: stop has index 0 and work index 1.
    const HANDLE both[] = {stop.get(), work.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, kShortWait), WAIT_TIMEOUT);

    SetEvent(work.get());
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);

    // Both signalled: the first wins and only its signal is taken.
    SetEvent(work.get());
    SetEvent(stop.get());
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0);
    // The earlier call left work's signal untouched, so it is still there to be taken now.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);

    // The same handle twice is allowed.
    const HANDLE twice[] = {work.get(), work.get()};
    SetEvent(work.get());
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

TEST(PlatformEvent, WaitForMultipleRejectsBadArguments)
{
    EventHandle a;
    // Signalled in advance so that a wait accepting its arguments would succeed at once;
    // WAIT_FAILED can then come only from the arguments.
    SetEvent(a.get());
    const HANDLE withNull[] = {a.get(), nullptr};
    const HANDLE withInvalid[] = {a.get(), INVALID_HANDLE_VALUE};
    const HANDLE one[] = {a.get()};
    EXPECT_EQ(WaitForMultipleObjects(0, one, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
    // The array holds a single handle, so the count has to be refused before the handles are read.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, one, FALSE, 0), WAIT_FAILED);
    // The valid, signalled handle comes first, so this also requires the later entry to be checked
    // before any signal is taken.
    EXPECT_EQ(WaitForMultipleObjects(2, withNull, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, withInvalid, FALSE, 0), WAIT_FAILED);
    // Waiting for all handles together is refused, even for a single handle.
    EXPECT_EQ(WaitForMultipleObjects(1, one, TRUE, 0), WAIT_FAILED);
    // None of the failed calls took the signal.
    EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_OBJECT_0);
}

// The shape of every engine worker: wait on its stop event and its work event, do one piece of
// work per signal, end on stop.
struct Worker {
    CCVEvent stop;
    CEventLite work;
    EventHandle ack;
    std::atomic<int> pieces{0};
};

unsigned WorkerLoop(void* context)
{
    auto* w = static_cast<Worker*>(context);
    // Stop comes first, so it wins when both events are signalled and pending work is not started
    // after a stop.
    const HANDLE handles[] = {w->stop.GetHandle(), w->work.GetHandle()};
    for (;;) {
        const DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0)
            return 0;
        // Any result other than the two events ends the loop with exit code 1, so a failing wait
        // does not spin forever and can be told apart from a normal stop.
        if (r != WAIT_OBJECT_0 + 1)
            return 1;
        ++w->pieces;
        SetEvent(w->ack.get());
    }
}

TEST(PlatformEvent, WorkerWakesForWorkAndStopsOnItsStopEvent)
{
    Worker w;
    CCVThread t;
    ASSERT_EQ(t.Start(WorkerLoop, &w, 0.2), 0);
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(SetEvent(w.work.GetHandle()));
        // Each piece is acknowledged before the next signal, since work signals given back to back
        // would merge and the count would fall behind i.
        ASSERT_EQ(WaitForSingleObject(w.ack.get(), kLongWait), WAIT_OBJECT_0);
        EXPECT_EQ(w.pieces, i);
    }
    ASSERT_TRUE(w.stop.Set());
    ASSERT_TRUE(t.WaitTimeout(kLongWait));
    // Starts at a value WorkerLoop never returns, so the final 0 has to come from the thread and
    // means that it left through its stop event.
    DWORD code = 99;
    ASSERT_TRUE(GetExitCodeThread(t.GetHandle(), &code));
    EXPECT_EQ(code, 0u);
}

TEST(PlatformEvent, WaitForMultipleWakesOnAThreadHandle)
{
    EventHandle never;
    Gate g;
    HANDLE th = BeginThread(GatedProc, &g, THREAD_PRIORITY_NORMAL, nullptr);
    ASSERT_NE(th, nullptr);
    const HANDLE handles[] = {never.get(), th};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_TIMEOUT);
    // It does not matter whether the thread has reached its wait yet, because release stays set
    // once signalled. The thread's end then wakes the wait at index 1, while never stays
    // unsignalled at index 0.
    SetEvent(g.release.get());
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, kLongWait), WAIT_OBJECT_0 + 1);
    CloseHandle(th);
}

} // namespace
