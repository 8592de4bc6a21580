// The webcast output: broadcasts the stream it pulls through IPlayerInput live to network
// listeners, with one or two writers (encoder and server each), the second on the next port
// at a lower rate.
//
// Use: SetProfile (WebcastProfileList number), SetPort (0: ports the system chooses; the URL
// names the real one), SetBindAddress, SetInput, then Open,
// which builds the writers, starts listening and starts the encoder thread; it sends silence
// until Play is granted (once the input is ready), the input's audio until Stop, silence again
// after it. Close ends the thread and frees the ports.
//
// Pacing: the encoder thread keeps the stream at most kLeadBytes plus one block ahead of a
// monotonic clock started by Open, sleeping until the next block is due, so it takes only the
// encoders' share of a core. A thread held up for more than kResyncBytes of stream skips ahead
// instead of bursting.
//
// Threads: the interface is called on the owner's thread; the encoder thread shares the
// delivery flags with it through atomics. Close (and the destructor) join the thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CUnknown.h"
#include "CWebcastEncoder.h"
#include "CWebcastServer.h"
#include "IPlayerOutput.h"
#include "IPlayerOutputAsfCast.h"
#include "WebcastProfileList.h"

class CPlayerOutputAsfCast final : public IPlayerOutput, public IPlayerOutputAsfCast, public CUnknown {
public:
    static constexpr unsigned kDefaultPort = 7007;
    static constexpr DWORD kBlockBytes = 0x10000;
    static constexpr DWORD kLeadBytes = 0x10000;
    // A listener further behind than this many seconds of stream is dropped.
    static constexpr DWORD kBacklogSeconds = 2;

    CPlayerOutputAsfCast();
    ~CPlayerOutputAsfCast() override;

    DECLARE_CV_IUNKNOWN
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPlayerOutput
    HRESULT IsOpen() override;
    HRESULT IsPlaying() override;
    HRESULT SetBufferSize(DWORD bytes) override;
    // E_FAIL without input, for a number whose profile is not in the table (0xFFFFFFFF), or
    // an input format that cannot be encoded; the server's failure (kHrAddressInUse for a
    // taken port) when it cannot listen. With a second stream that fails, the first keeps
    // running and its failure is returned.
    HRESULT Open() override;
    HRESULT SetProfile(DWORD profile) override;
    HRESULT AddTrack(ULONGLONG position, const CCVString* title, const CCVString* artist,
                     const CCVString* album) override;
    HRESULT Play() override;
    // The index-th offered profile: number, display name (into the caller's string) and bit
    // rate. E_FAIL past the end.
    HRESULT GetProfile(int index, DWORD* profile, CCVString* name, DWORD* extra) override;
    HRESULT OpenFile(const CCVString* path, BOOL oneFilePerTrack) override;
    HRESULT Stop() override;
    // E_FAIL when an input is already set; E_INVALIDARG for NULL.
    HRESULT SetInput(IPlayerInput* input, int channelPair) override;
    HRESULT RemoveInput(IPlayerInput* input) override;
    HRESULT SetCallback(IProgressStatus* status) override;
    HRESULT Close() override;
    HRESULT ToggleSharedRender() override;

    // IPlayerOutputAsfCast
    HRESULT SetPort(unsigned port) override;
    HRESULT GetPort(unsigned* port) override;
    HRESULT GetURL(CCVString* url) override;
    HRESULT SetBindAddress(const CCVString* address) override;

    // "mms" in place of a leading "http" (any case); other addresses unchanged.
    static std::string ListenerUrl(const std::string& hostUrl);

    // Objects alive in the process (the server may be unloaded at 0).
    static long GetLiveObjectCount() { return s_liveObjects.load(); }

    // Test hooks: the servers of the open writers, and the encoder thread's CPU time (ns).
    CWebcastServer* GetServerForTest(size_t writer);
    long long GetEncoderCpuNanosForTest();

private:
    struct WEBCAST_WRITER {
        CWebcastEncoder encoder;
        CWebcastServer server;
    };

    HRESULT SetUpWriter(const WMA_PROFILE* profile, unsigned portOffset, std::unique_ptr<WEBCAST_WRITER>* writer);
    void Run();
    void WriteBlock(std::vector<BYTE>& block, std::vector<std::string>& packets);
    void Wake();

    static std::atomic<long> s_liveObjects;

    IPlayerInput* m_input = nullptr;
    DWORD m_profile = WmaProfileTable::kNoProfile;
    unsigned m_port = kDefaultPort;
    std::string m_bindAddress = "127.0.0.1";
    std::string m_url;
    WAVEFORMATEX m_format{};
    std::vector<WEBCAST_PROFILE> m_profiles;
    bool m_profilesBuilt = false;
    std::vector<std::unique_ptr<WEBCAST_WRITER>> m_writers;

    std::thread m_thread;
    std::atomic<bool> m_inputReady{false};
    std::atomic<bool> m_delivering{false};
    std::atomic<bool> m_startRequested{false};
    std::atomic<bool> m_stop{false};
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    bool m_kicked = false; // guarded by m_wakeLock
};
