/*
 * Checks the reference-counted progress object that a worker, its watchers and a canceller share.
 * The single-threaded tests fix its rules: the completion state, the stored values, copying of
 * text, null arguments and the reference count. The last test then runs five threads on one
 * object: the worker publishes steps until the canceller asks it to stop, and its error ends the
 * watchers' loops. Each thread is given a counted reference before it starts and releases it as
 * its last use of the object, so the count must be back at 1 at the end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "CCVThread.h"
#include "CProgressStatus.h"
#include "ComUtil.h"

namespace {

constexpr DWORD kLongWait = 10000;

CCVString Text(const char* ascii)
{
    // Widens byte by byte, which is correct for ASCII only; a UTF-8 sequence would turn into
    // several wrong characters.
    std::u16string s;
    for (const char* p = ascii; *p; ++p)
        s.push_back(char16_t(*p));
    return CCVString(std::u16string_view(s));
}

// Releases the creator's reference at the end of a test.
struct ProgressRef {
    // A new object starts with a count of 1, and this struct owns that reference. It must not be
    // copied, since both copies would release the same one.
    CProgressStatus* p = new CProgressStatus;
    ~ProgressRef() { p->Release(); }
    CProgressStatus* operator->() const { return p; }
};

TEST(CProgressStatus, NewObjectIsRunningWithNothingSet)
{
    ProgressRef s;
    EXPECT_EQ(s->GetRefCount(), 1);
    EXPECT_EQ(s->GetCompletion(), S_FALSE);
    EXPECT_EQ(s->IsCancelRequested(), S_FALSE);
    // Each output starts with a value the object would not return, so that a getter that reports
    // S_OK without writing is caught.
    float fraction = -1.0f;
    EXPECT_EQ(s->GetProgress(&fraction), S_OK);
    EXPECT_EQ(fraction, 0.0f);
    CCVString text = Text("old");
    EXPECT_EQ(s->GetStatusText(text), S_OK);
    EXPECT_TRUE(text.IsEmpty());
    HRESULT code = E_FAIL;
    EXPECT_EQ(s->GetError(&code), S_OK);
    EXPECT_EQ(code, S_OK);
    LONG user = -1;
    EXPECT_EQ(s->GetUserValue(&user), S_OK);
    EXPECT_EQ(user, 0);
}

// A sequence of calls on a fresh object and what the two state queries must answer afterwards.
struct CompletionCase {
    const char* name;
    std::vector<char> steps; // 'c' SetComplete, 'e' SetError, 'r' Reset, 'x' RequestCancel
    HRESULT completion;
    HRESULT cancel;
};

TEST(CProgressStatus, CompletionFollowsTheStateMachine)
{
    // An error outranks completion in either order, and only Reset takes it away. The cancel
    // request is a separate flag: completing leaves it set, and Reset clears it.
    const CompletionCase cases[] = {
        {"running", {}, S_FALSE, S_FALSE},
        {"complete", {'c'}, S_OK, S_FALSE},
        {"failed", {'e'}, E_FAIL, S_FALSE},
        {"complete then failed", {'c', 'e'}, E_FAIL, S_FALSE},
        {"failed then complete", {'e', 'c'}, E_FAIL, S_FALSE},
        {"failed, complete, reset", {'c', 'e', 'r'}, S_FALSE, S_FALSE},
        {"cancel is independent", {'x'}, S_FALSE, S_OK},
        {"cancel then complete", {'x', 'c'}, S_OK, S_OK},
        {"reset clears cancel", {'x', 'r'}, S_FALSE, S_FALSE},
        {"reset then complete", {'e', 'r', 'c'}, S_OK, S_FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressRef s;
        for (char step : c.steps) {
            switch (step) {
            case 'c': EXPECT_EQ(s->SetComplete(), S_OK); break;
            // The stored code is E_ACCESSDENIED, yet the table expects E_FAIL from GetCompletion:
            // that call only tells that the operation failed, and GetError gives the code.
            case 'e': EXPECT_EQ(s->SetError(E_ACCESSDENIED), S_OK); break;
            case 'r': EXPECT_EQ(s->Reset(), S_OK); break;
            case 'x': EXPECT_EQ(s->RequestCancel(), S_OK); break;
            }
        }
        EXPECT_EQ(s->GetCompletion(), c.completion);
        EXPECT_EQ(s->IsCancelRequested(), c.cancel);
    }
}

TEST(CProgressStatus, KeepsValuesAndResetClearsEveryOne)
{
    ProgressRef s;
    ASSERT_EQ(s->SetStatusText(Text("Importing")), S_OK);
    // 0.75 has an exact float representation, so the plain equality checks below are sound.
    ASSERT_EQ(s->SetProgress(0.75f), S_OK);
    ASSERT_EQ(s->SetError(E_OUTOFMEMORY), S_OK);
    ASSERT_EQ(s->SetUserValue(-42), S_OK);
    ASSERT_EQ(s->SetComplete(), S_OK);
    ASSERT_EQ(s->RequestCancel(), S_OK);

    CCVString text;
    float fraction = 0;
    HRESULT code = S_OK;
    LONG user = 0;
    s->GetStatusText(text);
    s->GetProgress(&fraction);
    s->GetError(&code);
    s->GetUserValue(&user);
    EXPECT_TRUE(text.Equals(u"Importing"));
    EXPECT_EQ(fraction, 0.75f);
    EXPECT_EQ(code, E_OUTOFMEMORY);
    EXPECT_EQ(user, -42);

    // The variables still hold the old values, so the checks after Reset also show that the
    // getters overwrite them, the text included.
    ASSERT_EQ(s->Reset(), S_OK);
    s->GetStatusText(text);
    s->GetProgress(&fraction);
    s->GetError(&code);
    s->GetUserValue(&user);
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(fraction, 0.0f);
    EXPECT_EQ(code, S_OK);
    EXPECT_EQ(user, 0);
    EXPECT_EQ(s->GetCompletion(), S_FALSE);
    EXPECT_EQ(s->IsCancelRequested(), S_FALSE);
}

TEST(CProgressStatus, TextIsCopiedBothWays)
{
    ProgressRef s;
    CCVString mine = Text("first");
    s->SetStatusText(mine);
    // Changing the caller's string after the call must not reach the stored text. Below, the same
    // is shown for a string that was read out: neither a later SetStatusText nor an Append on it
    // affects the other side.
    mine.Append(u" changed");
    CCVString read;
    s->GetStatusText(read);
    EXPECT_TRUE(read.Equals(u"first"));
    s->SetStatusText(Text("second"));
    EXPECT_TRUE(read.Equals(u"first"));
    read.Append(u"!");
    CCVString again;
    s->GetStatusText(again);
    EXPECT_TRUE(again.Equals(u"second"));
}

TEST(CProgressStatus, NullOutPointersAreRejected)
{
    ProgressRef s;
    EXPECT_EQ(s->GetProgress(nullptr), E_INVALIDARG);
    EXPECT_EQ(s->GetError(nullptr), E_INVALIDARG);
    EXPECT_EQ(s->GetUserValue(nullptr), E_INVALIDARG);
}

TEST(CProgressStatus, QueryInterfaceAnswersNoIdAndKeepsTheCount)
{
    ProgressRef s;
    // {0C1F1D0E-7A55-4E8C-9C3B-5A6D7E8F9012}
    constexpr IID kOther = {0x0C1F1D0E, 0x7A55, 0x4E8C, {0x9C, 0x3B, 0x5A, 0x6D, 0x7E, 0x8F, 0x90, 0x12}};
    for (const IID& iid : {IID_IUnknown, IID_IProgressStatus, IID_IProgressStatus2, kOther, GUID_NULL}) {
        // Starts out non-null, so the null check shows that a refused query clears the output.
        // Even IID_IUnknown is refused, so callers have to keep the typed pointer they were given.
        void* pv = &pv;
        EXPECT_EQ(s->QueryInterface(iid, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
    }
    EXPECT_EQ(s->GetRefCount(), 1);
    EXPECT_NE(IID_IProgressStatus, IID_IProgressStatus2);
}

TEST(CProgressStatus, CountedThroughEitherInterfaceAndDeletedAtZero)
{
    auto* s = new CProgressStatus;
    // Both base pointers refer to the same object and must share one count, which runs 1, 2, 3, 2,
    // 1 and then 0. After the last release s, one and two all dangle.
    IProgressStatus2* two = s;
    IProgressStatus* one = two;
    EXPECT_EQ(one->AddRef(), 2u);
    EXPECT_EQ(two->AddRef(), 3u);
    EXPECT_EQ(one->SetUserValue(5), S_OK);
    LONG v = 0;
    EXPECT_EQ(two->GetUserValue(&v), S_OK);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(two->Release(), 2u);
    EXPECT_EQ(one->Release(), 1u);
    IProgressStatus* last = one;
    SafeRelease(&last); // to zero: the sanitizer reports a leak if this does not delete
}

// ---- one worker, several watchers, one canceller -------------------------------------------

constexpr int kMaxSteps = 1000000;

CCVString StepText(long long step)
{
    // The number is written out uncapped, so the text keeps changing after the fraction has
    // reached 1.
    return Text(("step " + std::to_string(step)).c_str());
}

// Context for all five threads. It has to outlive them; the status pointer is not counted here, as
// the test adds one reference per thread. The counters are atomic because several watchers
// increment them at once.
struct Shared {
    IProgressStatus* status = nullptr;
    std::atomic<int> badReads{0};
    std::atomic<int> finishedWatchers{0};
};

// Writes text, fraction and user value per step until cancelled (it never ends on its own, so
// the outcome does not depend on how the threads are scheduled), then reports the abort.
unsigned WorkerProc(void* context)
{
    IProgressStatus* status = static_cast<Shared*>(context)->status;
    for (long long step = 0;; ++step) {
        // SetError comes before Release, because after giving up its reference the thread may no
        // longer touch the object. The error is also what lets the watchers leave their loops.
        if (status->IsCancelRequested() == S_OK) {
            status->SetError(E_ABORT);
            status->Release();
            return 1;
        }
        // Keeps the fraction at or below 1 and the user value within LONG however long the worker
        // runs. Step 250000 gives 0.25; from step 1000000 on both stay at their maximum.
        const long long capped = step < kMaxSteps ? step : kMaxSteps;
        status->SetStatusText(StepText(step));
        status->SetProgress(float(capped) / kMaxSteps);
        status->SetUserValue(LONG(capped));
    }
}

// Reads everything until the operation ends: the fraction never goes back, the text is always
// a whole "step n" (or still empty).
unsigned WatcherProc(void* context)
{
    auto* shared = static_cast<Shared*>(context);
    IProgressStatus* status = shared->status;
    float last = 0.0f;
    while (status->GetCompletion() == S_FALSE) {
        float fraction = 0.0f;
        status->GetProgress(&fraction);
        // Each watcher compares only with its own previous reading. Equal values are fine, since
        // the worker may not have moved on between two reads.
        if (fraction < last)
            ++shared->badReads;
        last = fraction;
        CCVString text;
        status->GetStatusText(text);
        const std::string utf8 = text.ToUtf8();
        // rfind with position 0 tests only the start of the string, so it is a prefix check. An
        // empty text is allowed because the worker may not have written yet.
        if (!utf8.empty() && utf8.rfind("step ", 0) != 0)
            ++shared->badReads;
        LONG user = 0;
        status->GetUserValue(&user);
        if (user < 0 || user > kMaxSteps)
            ++shared->badReads;
    }
    // Counted only after the loop has ended, so the total shows how many watchers saw the
    // operation finish.
    ++shared->finishedWatchers;
    status->Release();
    return 0;
}

// Cancels once the worker has made some progress.
unsigned CancellerProc(void* context)
{
    IProgressStatus* status = static_cast<Shared*>(context)->status;
    LONG user = 0;
    // Spins without sleeping until the worker has published step 100, so the cancel always meets a
    // worker that is under way.
    while (status->GetUserValue(&user) == S_OK && user < 100) {
    }
    status->RequestCancel();
    status->Release();
    return 0;
}

TEST(CProgressStatus, WorkerWatchersAndCancellerRunAtOnce)
{
    // Declared before the context and the threads, so it is destroyed after them.
    ProgressRef s;
    Shared shared;
    shared.status = s.p;

    constexpr int kWatchers = 3;
    CCVThread worker;
    CCVThread canceller;
    CCVThread watchers[kWatchers];
    // Each thread holds its own reference while it runs, as a worker handed the object does.
    s->AddRef();
    // The reference is added before Start, because the new thread may run to its Release before
    // Start even returns.
    ASSERT_EQ(worker.Start(WorkerProc, &shared, 0.5), 0);
    for (auto& w : watchers) {
        s->AddRef();
        ASSERT_EQ(w.Start(WatcherProc, &shared, 0.5), 0);
    }
    s->AddRef();
    ASSERT_EQ(canceller.Start(CancellerProc, &shared, 0.5), 0);

    // The worker stops only after the canceller's request, so this wait covers both. The watchers
    // end once they see the error it has set.
    ASSERT_TRUE(worker.WaitTimeout(60000));
    ASSERT_TRUE(canceller.WaitTimeout(kLongWait));
    for (auto& w : watchers)
        ASSERT_TRUE(w.WaitTimeout(kLongWait));

    // Read only after every wait has succeeded, when no thread changes the counters any more.
    EXPECT_EQ(shared.badReads, 0);
    EXPECT_EQ(shared.finishedWatchers, kWatchers);
    EXPECT_EQ(s->GetCompletion(), E_FAIL);
    HRESULT code = S_OK;
    s->GetError(&code);
    EXPECT_EQ(code, E_ABORT);
    EXPECT_EQ(s->IsCancelRequested(), S_OK);
    // One reference from creation plus five added makes 6, and five thread releases bring it back
    // to 1. A higher count means a thread did not release its own.
    EXPECT_EQ(s->GetRefCount(), 1);
}

} // namespace
