// The output base: buffer-size rules, the play request, input and callback keeping, the
// thread's hold on its object and the free-space test.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CCvEngineApp.h"
#include "CPlayerOutput.h"
#include "CProgressStatus.h"
#include "TestPlayerInput.h"

namespace {

// A sink whose thread grants requests and reads one block per turn until the stop event.
class CIdleOutput : public CPlayerOutput {
public:
    HRESULT Open() override
    {
        if (!m_input.load())
            return E_FAIL;
        m_open.store(1);
        return StartThread(kPriorityBelowNormal) == 0 ? S_OK : E_FAIL;
    }
    HRESULT Stop() override
    {
        m_playing.store(0);
        return S_OK;
    }
    HRESULT Close() override
    {
        m_stopEvent.Set();
        WaitThread(kCloseWaitMs);
        return S_OK;
    }
    void Run() override
    {
        IPlayerInput* input = m_input.load();
        BYTE block[64];
        while (m_stopEvent.WaitShort() != WAIT_OBJECT_0) {
            if (m_playRequest.load() && input->IsReady() == S_OK) {
                m_playRequest.store(0);
                m_playing.store(1);
            }
            if (m_playing.load())
                input->Read(block, sizeof block);
        }
    }
};

struct BufferSizeCase {
    DWORD asked;
    DWORD stored;     // SetBufferSize
    DWORD configured; // RoundBufferSize: what the player passes
};

TEST(OutputBase, BufferSizeClampsAndRounds)
{
    static constexpr BufferSizeCase kCases[] = {
        {0, 14112, 14112},           {14111, 14112, 14112},       {14112, 14112, 14112},
        {14336, 14336, 14336},       {14337, 14337, 14336},       {52480, 52480, 52480},
        {52500, 52500, 52480},       {352767, 352767, 352512},    {352768, 352768, 352768},
        {352800, 352800, 352768},    {352801, 352800, 352768},    {1000000, 352800, 352768},
        {0xFFFFFFFFu, 352800, 352768},
    };
    for (const auto& c : kCases) {
        CIdleOutput* out = new CIdleOutput;
        EXPECT_EQ(out->GetBufferSize(), 256u);
        EXPECT_EQ(out->SetBufferSize(c.asked), S_OK);
        EXPECT_EQ(out->GetBufferSize(), c.stored) << c.asked;
        const DWORD used = CPlayerOutput::RoundBufferSize(c.asked);
        EXPECT_EQ(used, c.configured) << c.asked;
        out->SetBufferSize(used);
        EXPECT_EQ(out->GetBufferSize(), c.configured) << c.asked;
        out->Release();
    }
}

TEST(OutputBase, PlayRequestInputAndCallbackRules)
{
    CTestPlayerInput input, other;
    CProgressStatus* status = new CProgressStatus;
    CIdleOutput* out = new CIdleOutput;
    EXPECT_EQ(out->Open(), E_FAIL); // no input
    EXPECT_EQ(out->SetInput(&input, 0), S_OK);
    EXPECT_EQ(input.m_refs.load(), 2);
    EXPECT_EQ(out->RemoveInput(&other), S_OK);
    EXPECT_EQ(input.m_refs.load(), 2);
    EXPECT_EQ(out->SetCallback(status), S_OK);
    EXPECT_EQ(out->SetCallback(status), E_FAIL);
    EXPECT_EQ(out->GetProfile(0, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(out->SetProfile(1), S_FALSE);
    EXPECT_EQ(out->AddTrack(10, nullptr, nullptr, nullptr), S_FALSE);
    EXPECT_EQ(out->OpenFile(nullptr, FALSE), E_NOTIMPL);
    EXPECT_EQ(out->ToggleSharedRender(), E_NOTIMPL);

    input.m_ready.store(false);
    EXPECT_EQ(out->Open(), S_OK);
    EXPECT_EQ(out->IsOpen(), S_OK);
    EXPECT_EQ(out->Play(), S_OK);
    EXPECT_EQ(out->Play(), S_FALSE); // not yet granted
    EXPECT_EQ(out->IsPlaying(), S_FALSE);
    input.m_ready.store(true);
    for (int i = 0; i < 500 && out->IsPlaying() != S_OK; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(out->IsPlaying(), S_OK);
    EXPECT_EQ(out->Play(), S_FALSE); // while playing
    EXPECT_EQ(input.m_outputRuns.load(), 1);
    EXPECT_EQ(out->Stop(), S_OK);
    EXPECT_EQ(out->Play(), S_OK); // a new request after a stop
    EXPECT_EQ(out->Close(), S_OK);
    EXPECT_EQ(input.m_outputRuns.load(), 0); // BeginOutput and EndOutput balanced
    EXPECT_EQ(out->RemoveInput(&input), S_OK);
    EXPECT_EQ(input.m_refs.load(), 1);
    out->Release();
    EXPECT_EQ(status->Release(), 0u);
}

// A sink that ends by itself, as the file exports do.
class CSelfEndingOutput : public CIdleOutput {
public:
    void Run() override
    {
        BYTE block[64];
        for (int i = 0; i < 20; ++i) {
            m_input.load()->Read(block, sizeof block);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// A running output thread counts in the engine module's live count, so the module is not
// unloaded under it; Close (which ends the thread) gives the count back.
TEST(OutputBase, OutputThreadHoldsTheModuleWhileItRuns)
{
    for (int i = 0; i < 1000 && CCvEngineApp::GetLockCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(CCvEngineApp::GetLockCount(), 0);
    CTestPlayerInput input;
    CIdleOutput* out = new CIdleOutput;
    out->SetInput(&input, 0);
    ASSERT_EQ(out->Open(), S_OK);
    ASSERT_EQ(out->Play(), S_OK);
    for (int i = 0; i < 1000 && input.m_reads.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(out->IsPlaying(), S_OK);
    EXPECT_EQ(CCvEngineApp::GetLockCount(), 1);
    out->Close();
    EXPECT_EQ(CCvEngineApp::GetLockCount(), 0);
    out->Release();
    EXPECT_EQ(CCvEngineApp::GetLockCount(), 0);
}

TEST(OutputBase, LastReleaseOnTheOutputThreadDoesNotWaitForItself)
{
    CTestPlayerInput input;
    CSelfEndingOutput* out = new CSelfEndingOutput;
    out->SetInput(&input, 0);
    ASSERT_EQ(out->Open(), S_OK);
    // The owner lets go first: the thread's reference keeps the object until the thread ends,
    // and the destructor then runs on that thread and releases the input.
    EXPECT_GT(out->Release(), 0u);
    for (int i = 0; i < 2500 && input.m_refs.load() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(input.m_refs.load(), 1);
    EXPECT_EQ(input.m_outputRuns.load(), 0);
}

struct FreeSpaceCase {
    const char16_t* path;
    ULONGLONG bytes;
    BOOL expected;
};

TEST(OutputBase, HasFreeDiskSpace)
{
    static constexpr FreeSpaceCase kCases[] = {
        {u"nofolder.wav", ~0ull >> 1, TRUE},      // no separator: always enough
        {u"/tmp/x.wav", 0, TRUE},                  // nothing needed
        {u"/tmp/x.wav", 1ull << 20, TRUE},         // 1 MiB is free on any test machine
        {u"/tmp/x.wav", 1ull << 62, FALSE},        // 4 EiB is not
        {u"/no/such/folder/x.wav", 1ull << 62, TRUE}, // space unreadable: counts as enough
    };
    for (const auto& c : kCases)
        EXPECT_EQ(HasFreeDiskSpace(CCVString(c.path), c.bytes), c.expected);
}

} // namespace
