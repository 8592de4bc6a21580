/*
 * Tests the effect host through its exported entry points and its IEffectHost interface, never
 * through the class itself. The fixture has a loader create a fresh host for each test and checks
 * at the end that no reference to it is left. Fake settings records carry generated byte patterns
 * into the host, and the tests compare what comes back byte by byte, together with the order of
 * the chain. The last test runs audio processing on a second thread while the chain is being
 * edited.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <thread>
#include <vector>

#include "CCVString.h"
#include "CLocalCoCreate.h"
#include "IEffectHost.h"
#include "IEfxSettings.h"

namespace {

// A settings record as the mix model keeps one: a blob and a flags word, with the documented
// answers of each operation.
class CFakeEfxSettings final : public IEfxSettings {
public:
    CFakeEfxSettings() = default;
    CFakeEfxSettings(std::vector<BYTE> data, LONG flags) : m_data(std::move(data)), m_flags(flags) {}

    // S_OK means that bytes were copied. A null buffer, a buffer that is too small or an empty
    // blob gives S_FALSE, and the true size is reported in each of these cases. For a 4-byte blob,
    // ReadRecord first gets S_FALSE with 4, then S_OK with 4.
    HRESULT GetData(void* buffer, DWORD* size) override
    {
        if (size == nullptr)
            return E_FAIL;
        // The forced failure returns before the size is written, so the caller learns nothing
        // about the blob.
        if (m_failGetData)
            return E_UNEXPECTED;
        const DWORD have = DWORD(m_data.size());
        HRESULT hr = S_FALSE;
        if (!m_data.empty() && buffer != nullptr && *size >= have) {
            std::memcpy(buffer, m_data.data(), have);
            hr = S_OK;
        }
        *size = have;
        return hr;
    }
    HRESULT SetData(const void* data, DWORD size) override
    {
        // The resize comes before the test for 0, so a call with size 0 does empty the blob
        // although it answers E_FAIL. The host's WriteRecord relies on this when it saves an empty
        // blob.
        m_data.resize(size);
        if (size == 0)
            return E_FAIL;
        std::memcpy(m_data.data(), data, size);
        return S_OK;
    }
    HRESULT GetFlags(LONG* flags) override
    {
        *flags = m_flags;
        return S_OK;
    }
    HRESULT SetFlags(LONG flags) override
    {
        m_flags = flags;
        return S_OK;
    }

    std::vector<BYTE> m_data;
    LONG m_flags = 0;
    // When set, GetData fails with E_UNEXPECTED, a code different from the host's own E_FAIL.
    bool m_failGetData = false;
};

// A plug-in id per number (stable addresses, as AddInstance takes a pointer).
const GUID& PluginId(int n)
{
    // Built once, on first use, and not changed afterwards, so references to its elements stay
    // valid for the whole run.
    static const std::vector<GUID> ids = [] {
        std::vector<GUID> v;
        // The index goes into the first field and, split in two, into the first two bytes. Index
        // 300 gives 0x1020316C with bytes 0x2C and 1, so no two ids are equal.
        for (int i = 0; i < 512; ++i)
            v.push_back({0x10203040u + DWORD(i), 0x5060, 0x7080, {BYTE(i), BYTE(i >> 8), 2, 3, 4, 5, 6, 7}});
        return v;
    }();
    // The checked access throws for a number outside 0 to 511, so a test that needs more ids must
    // enlarge the table.
    return ids.at(size_t(n));
}

std::vector<BYTE> Pattern(size_t size, BYTE seed)
{
    std::vector<BYTE> bytes(size);
    // Each byte is the seed combined by exclusive or with the low byte of 31 times its index: size
    // 3 with seed 3 gives 3, 28, 61. Two seeds differ at every index, and neighbouring bytes
    // differ, so a shifted or mixed-up copy shows.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = BYTE(seed ^ (i * 31));
    return bytes;
}

// Each test makes its host through the loader, from EffectHost.so in the program folder.
class EffectHostTest : public ::testing::Test {
protected:
    // A failed assertion here ends the set-up and may leave m_host null, which is why TearDown
    // tests it.
    void SetUp() override
    {
        ASSERT_EQ(m_loader.CreateInstance(CLSID_EffectHost, IID_IEffectHost, reinterpret_cast<void**>(&m_host)), S_OK);
        ASSERT_NE(m_host, nullptr);
        ASSERT_EQ(m_host->Initialize(), S_OK);
    }
    void TearDown() override
    {
        if (m_host) {
            // The host must die with this release. A test that takes a further reference to it has
            // to give it back, or it fails here.
            EXPECT_EQ(m_host->Release(), 0u);
        }
    }

    // The chain as (plug-in id, instance) pairs, in order.
    std::vector<std::pair<GUID, int>> Chain()
    {
        std::vector<std::pair<GUID, int>> chain;
        // The outputs start with values that no test expects in a chain, so an output the host
        // leaves unwritten shows up in the result.
        GUID id{};
        int instance = -2;
        CCVString name(u"stale");
        // The walk ends at the first answer other than S_OK, which the host gives for the position
        // after the last instance.
        for (int position = 0; m_host->EnumInstances(position, &id, &name, &instance) == S_OK; ++position) {
            EXPECT_TRUE(name.IsEmpty());
            chain.emplace_back(id, instance);
        }
        return chain;
    }

    CLocalCoCreate m_loader;
    IEffectHost* m_host = nullptr;
};

TEST_F(EffectHostTest, ModuleIsLoadedOnceAndExportsOnlyItsEntryPoints)
{
    // The second host is released at once; the module's count below is still expected to include
    // its creation.
    IEffectHost* second = nullptr;
    ASSERT_EQ(m_loader.CreateInstance(CLSID_EffectHost, IID_IEffectHost, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_NE(second, m_host); // every creation is a chain of its own
    second->Release();

    const CVectorArray<LOCOCR_DLLREF> modules = m_loader.GetModules();
    ASSERT_EQ(modules.GetCount(), 1);
    // One reference stands for each creation through the loader: m_host and the second host.
    EXPECT_EQ(modules[0].references, 2);

    void* module = modules[0].module;
    // This call goes straight to the exported function and passes by the loader. The new host
    // carries a single reference, so its release must return 0.
    auto* create = reinterpret_cast<HRESULT (*)(void**)>(dlsym(module, "CreateEffectHostInstance"));
    ASSERT_NE(create, nullptr);
    IEffectHost* third = nullptr;
    ASSERT_EQ(create(reinterpret_cast<void**>(&third)), S_OK);
    EXPECT_EQ(third->Release(), 0u);
    EXPECT_NE(dlsym(module, "DllGetClassObject"), nullptr);
    // Neither the module's classes nor the base library it links are visible from outside.
    EXPECT_EQ(dlsym(module, "_ZN11CEffectHostC1Ev"), nullptr);
    // Both names are the mangled forms of default constructors, CEffectHost::CEffectHost() and
    // CCVString::CCVString(). They have to follow if either class is renamed, since a lookup of an
    // outdated name is null in any case.
    EXPECT_EQ(dlsym(module, "_ZN9CCVStringC1Ev"), nullptr);
}

TEST_F(EffectHostTest, AnswersOnlyItsInterfaces)
{
    IUnknown* unknown = nullptr;
    ASSERT_EQ(m_host->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // Gives back the reference that the query added; otherwise the release in TearDown would not
    // reach 0.
    unknown->Release();
    // Starts as a non-null value so that the check below proves the host cleared it when it
    // refused the interface.
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(m_host->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // A class the module does not serve and an aggregating creation are refused.
    void* object = nullptr;
    auto* getClassObject = reinterpret_cast<PFN_DllGetClassObject>(
        dlsym(m_loader.GetModules()[0].module, "DllGetClassObject"));
    ASSERT_NE(getClassObject, nullptr);
    // An interface id is used here as a class id that the module does not serve.
    EXPECT_EQ(getClassObject(IID_IUnknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_EffectHost, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    // Any non-null outer object makes this an aggregating creation, and the host itself is at
    // hand.
    EXPECT_EQ(factory->CreateInstance(m_host, IID_IEffectHost, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    factory->Release();
}

TEST_F(EffectHostTest, OffersNoPlugins)
{
    // The outputs hold known values beforehand, so the checks after the loop can tell that the
    // refused calls wrote nothing to them.
    GUID id = PluginId(9);
    CCVString name(u"kept"), text(u"kept");
    for (int index : {-1, 0, 1, 100})
        EXPECT_TRUE(FAILED(m_host->GetPlugin(index, &id, &name, &text)));
    EXPECT_EQ(id, PluginId(9));
    EXPECT_TRUE(name.Equals(u"kept"));
}

TEST_F(EffectHostTest, ProcessPassesAudioThroughUnchanged)
{
    constexpr int kFrames = 256;
    // Two channels of 32-bit floats make 8 bytes per frame, hence 44100 * 8 bytes per second.
    const WAVEFORMATEX format{WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 44100 * 8, 8, 32, 0};
    ASSERT_EQ(m_host->SetFormat(&format, kFrames), S_OK);

    std::vector<float> block(2 * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        // The right sample is the negated left one, so swapped or mixed channels would change the
        // block.
        block[2 * size_t(i)] = float(0.5 * std::sin(2.0 * 3.141592653589793 * 440.0 * i / 44100.0));
        block[2 * size_t(i) + 1] = -block[2 * size_t(i)];
    }
    // The value lies below the smallest normal float, about 1.18e-38. Index 7 is the right sample
    // of frame 3.
    block[7] = 1e-40f; // a denormal is not flushed
    const std::vector<float> original = block;

    // With and without instances (of plug-ins this host cannot run), over full, short and
    // empty blocks, at a discontinuity or not.
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            CFakeEfxSettings record(Pattern(16, 1), 0);
            ASSERT_EQ(m_host->AddInstance(&PluginId(1), -1, 1, &record, 1), S_OK);
        }
        // The comparison covers the whole block even for 1 or 0 frames, so a write past the given
        // length is found too. Being bytewise, it also tells -0.0 from 0.0, which the first frame
        // contains.
        for (int frames : {kFrames, 1, 0}) {
            for (int discontinuity : {1, 0}) {
                EXPECT_EQ(m_host->Process(block.data(), frames, discontinuity, 128.0f, 12.25), S_OK);
                EXPECT_EQ(std::memcmp(block.data(), original.data(), block.size() * sizeof(float)), 0);
            }
        }
    }
    // A null block is accepted only because there are no frames; the third call, with 4 frames, is
    // refused.
    EXPECT_EQ(m_host->Process(nullptr, 0, 0, 120.0f, 0.0), S_OK);
    EXPECT_EQ(m_host->Process(block.data(), -1, 0, 120.0f, 0.0), E_INVALIDARG);
    EXPECT_EQ(m_host->Process(nullptr, 4, 0, 120.0f, 0.0), E_POINTER);
}

TEST_F(EffectHostTest, SetFormatChecksTheFormat)
{
    const WAVEFORMATEX pcm{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
    // Each refused variant differs from the accepted PCM format in a single field, so the refusal
    // can only come from that field.
    WAVEFORMATEX noChannels = pcm;
    noChannels.nChannels = 0;
    WAVEFORMATEX unknownTag = pcm;
    unknownTag.wFormatTag = 0x55;
    EXPECT_EQ(m_host->SetFormat(&pcm, 256), S_OK);
    EXPECT_EQ(m_host->SetFormat(&pcm, 0), E_INVALIDARG);
    EXPECT_EQ(m_host->SetFormat(&noChannels, 256), E_INVALIDARG);
    EXPECT_EQ(m_host->SetFormat(&unknownTag, 256), E_INVALIDARG);
    EXPECT_EQ(m_host->SetFormat(nullptr, 256), E_POINTER);
}

// Records that must come back from the host exactly as they were given.
struct RECORD_CASE {
    const char* id;
    size_t size;
    LONG flags;
};

class EffectHostRecordTest : public EffectHostTest, public ::testing::WithParamInterface<RECORD_CASE> {};

TEST_P(EffectHostRecordTest, SettingsRoundTripUnchanged)
{
    // The instance number 41 is arbitrary, as each case runs on a host of its own with an empty
    // chain.
    const RECORD_CASE& c = GetParam();
    CFakeEfxSettings stored(Pattern(c.size, 0x5A), c.flags);
    ASSERT_EQ(m_host->AddInstance(&PluginId(2), -1, 41, &stored, 1), S_OK);

    // Read back into a record that holds something else: everything is replaced.
    CFakeEfxSettings readBack(Pattern(7, 0x01), 0x1234);
    ASSERT_EQ(m_host->SaveSettings(41, &readBack), S_OK);
    EXPECT_EQ(readBack.m_data, stored.m_data);
    EXPECT_EQ(readBack.m_flags, c.flags);

    // Loading another record replaces the instance's settings; saving gives that one back.
    CFakeEfxSettings other(Pattern(c.size / 2 + 3, 0x77), ~c.flags);
    // The other record has size / 2 + 3 bytes: 3 for the sizes 0 and 1, but 549 for 1092 and
    // 100003 for 200000. The stored blob therefore grows in two cases and shrinks in the other
    // two. The inverted flags change every bit.
    ASSERT_EQ(m_host->LoadSettings(41, &other), S_OK);
    CFakeEfxSettings readAgain;
    ASSERT_EQ(m_host->SaveSettings(41, &readAgain), S_OK);
    EXPECT_EQ(readAgain.m_data, other.m_data);
    EXPECT_EQ(readAgain.m_flags, ~c.flags);

    // And the original record once more, through LoadSettings.
    ASSERT_EQ(m_host->LoadSettings(41, &stored), S_OK);
    // The target still holds the other record, so in the empty case this save has to clear 3 bytes
    // left from before.
    ASSERT_EQ(m_host->SaveSettings(41, &readAgain), S_OK);
    EXPECT_EQ(readAgain.m_data, stored.m_data);
    EXPECT_EQ(readAgain.m_flags, c.flags);
}

// The empty case takes the path where SetData answers E_FAIL and the save must still succeed. The
// flags include -1 and a word with only the top bit set, which must not be mistaken for an error
// or altered by sign.
INSTANTIATE_TEST_SUITE_P(Cases, EffectHostRecordTest,
                         ::testing::Values(RECORD_CASE{"EmptyBlob", 0, 0}, //
                                           RECORD_CASE{"OneByte", 1, -1},
                                           RECORD_CASE{"TypicalBank", 1092, 0x40000001},
                                           RECORD_CASE{"LargeBank", 200000, LONG(0x80000000u)}),
                         [](const ::testing::TestParamInfo<RECORD_CASE>& info) { return std::string(info.param.id); });

TEST_F(EffectHostTest, ChainOfPluginsItCannotLoadIsKept)
{
    CFakeEfxSettings a(Pattern(10, 1), 1), b(Pattern(20, 2), 2), c(Pattern(30, 3), 3);
    ASSERT_EQ(m_host->AddInstance(&PluginId(1), -1, 5, &a, 1), S_OK);
    ASSERT_EQ(m_host->AddInstance(&PluginId(2), -1, 6, &b, 1), S_OK);
    ASSERT_EQ(m_host->AddInstance(&PluginId(3), 0, 7, &c, 0), S_OK); // inserted in front
    ASSERT_EQ(m_host->AddInstance(&PluginId(4), 99, 8, nullptr, 1), S_OK); // past the end appends
    using Chain_t = std::vector<std::pair<GUID, int>>;
    EXPECT_EQ(Chain(), (Chain_t{{PluginId(3), 7}, {PluginId(1), 5}, {PluginId(2), 6}, {PluginId(4), 8}}));

    // An instance number in use is refused and changes nothing.
    EXPECT_EQ(m_host->AddInstance(&PluginId(9), -1, 6, &a, 1), E_FAIL);
    EXPECT_EQ(m_host->AddInstance(nullptr, -1, 10, &a, 1), E_POINTER);

    // Taking 7 out of 7, 5, 6, 8 leaves three entries, and position 3 then puts it at the end.
    ASSERT_EQ(m_host->MoveInstance(7, 3), S_OK);
    EXPECT_EQ(Chain(), (Chain_t{{PluginId(1), 5}, {PluginId(2), 6}, {PluginId(4), 8}, {PluginId(3), 7}}));
    // With four instances the highest position is 3, so 4 is refused instead of being treated as
    // the end.
    EXPECT_EQ(m_host->MoveInstance(7, 4), E_FAIL);
    EXPECT_EQ(m_host->MoveInstance(70, 0), E_FAIL);

    ASSERT_EQ(m_host->RemoveInstance(6), S_OK);
    EXPECT_EQ(m_host->RemoveInstance(6), E_FAIL);
    EXPECT_EQ(Chain(), (Chain_t{{PluginId(1), 5}, {PluginId(4), 8}, {PluginId(3), 7}}));

    // Every record is still the one it was given; an instance made without one has none.
    for (auto [instance, expected] : {std::pair{5, &a}, std::pair{7, &c}}) {
        // A fresh record for each instance, so nothing from the previous pass can satisfy the
        // comparison.
        CFakeEfxSettings out;
        ASSERT_EQ(m_host->SaveSettings(instance, &out), S_OK);
        EXPECT_EQ(out.m_data, expected->m_data);
        EXPECT_EQ(out.m_flags, expected->m_flags);
    }
    // It starts with 3 bytes and flags 3, so the checks show that saving an instance without
    // settings clears both.
    CFakeEfxSettings none(Pattern(3, 3), 3);
    ASSERT_EQ(m_host->SaveSettings(8, &none), S_OK);
    EXPECT_TRUE(none.m_data.empty());
    EXPECT_EQ(none.m_flags, 0);
}

TEST_F(EffectHostTest, RecordFailuresLeaveTheChainUnchanged)
{
    CFakeEfxSettings broken(Pattern(4, 1), 0);
    broken.m_failGetData = true;
    // The record fails with E_UNEXPECTED, and AddInstance is expected to turn that into E_FAIL.
    EXPECT_EQ(m_host->AddInstance(&PluginId(1), -1, 1, &broken, 1), E_FAIL);
    EXPECT_TRUE(Chain().empty());

    CFakeEfxSettings good(Pattern(4, 2), 9);
    ASSERT_EQ(m_host->AddInstance(&PluginId(1), -1, 1, &good, 1), S_OK);
    // Only failure is required here, because LoadSettings returns the record's own code.
    EXPECT_TRUE(FAILED(m_host->LoadSettings(1, &broken)));
    CFakeEfxSettings out;
    ASSERT_EQ(m_host->SaveSettings(1, &out), S_OK);
    EXPECT_EQ(out.m_data, good.m_data);

    EXPECT_EQ(m_host->SaveSettings(2, &out), E_FAIL);
    EXPECT_EQ(m_host->LoadSettings(2, &good), E_FAIL);
    EXPECT_EQ(m_host->SaveSettings(1, nullptr), E_POINTER);
    EXPECT_EQ(m_host->LoadSettings(1, nullptr), E_POINTER);
}

TEST_F(EffectHostTest, InstanceStateAndValue)
{
    ASSERT_EQ(m_host->AddInstance(&PluginId(1), -1, 3, nullptr, 0), S_OK);
    // Both start at -1, so a 0 read back must have been written by GetValues.
    int state = -1, value = -1;
    ASSERT_EQ(m_host->GetValues(3, &state, &value), S_OK);
    EXPECT_EQ(state, 0); // AddInstance's active argument
    EXPECT_EQ(value, 0);
    ASSERT_EQ(m_host->SetState(3, 1), S_OK);
    ASSERT_EQ(m_host->SetInstanceValue(3, 77), S_OK);
    ASSERT_EQ(m_host->GetValues(3, &state, &value), S_OK);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(m_host->GetValues(4, &state, &value), E_FAIL);
    EXPECT_EQ(m_host->SetState(4, 1), E_FAIL);
    EXPECT_EQ(m_host->SetInstanceValue(4, 1), E_FAIL);

    // Automation reaches no plug-in: nothing is set, nothing fails.
    EXPECT_EQ(m_host->SetParameter(3, 0, 0.5f, 0, 0), S_FALSE);
    EXPECT_EQ(m_host->SetParameter(3, -1, 0.5f, 0, 0), E_INVALIDARG);
    // A null callback is a valid argument and leaves the host with none.
    EXPECT_EQ(m_host->Attach(nullptr, -1), S_OK);
    EXPECT_EQ(m_host->Commit(), S_OK);
}

// The render thread processes while the UI thread edits the chain.
TEST_F(EffectHostTest, ProcessRunsWhileTheChainIsEdited)
{
    std::atomic<bool> done{false};
    // The render thread only counts bad blocks; the expectation on the count is checked after the
    // join.
    std::atomic<int> bad{0};
    std::thread render([&] {
        std::vector<float> block(512, 0.25f);
        while (!done) {
            // 256 stereo frames fill all 512 samples, and index 511 is the last of them.
            if (m_host->Process(block.data(), 256, 0, 120.0f, 1.0) != S_OK || block[511] != 0.25f)
                ++bad;
            m_host->SetParameter(1, 0, 0.5f, 0, 0);
        }
    });
    // The 500 rounds stay within the 512 ids that PluginId can give.
    for (int i = 0; i < 500; ++i) {
        CFakeEfxSettings record(Pattern(64, BYTE(i)), i);
        ASSERT_EQ(m_host->AddInstance(&PluginId(i), -1, i, &record, 1), S_OK);
        // Each odd round removes the instance added just before it, so even numbers go and odd
        // ones stay, 250 of them at the end. Instance 1, which the render thread addresses, stays
        // once it is added.
        if (i % 2) {
            ASSERT_EQ(m_host->RemoveInstance(i - 1), S_OK);
        }
    }
    // The render loop runs until this flag is set, so it has to come before the join.
    done = true;
    render.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
