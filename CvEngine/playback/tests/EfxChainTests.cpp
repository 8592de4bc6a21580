// Effect chains and the effects manager: the real effect-host module (EffectHost.so in the
// program folder, loaded by class id) keeps records of plug-ins it cannot load unchanged, so a
// chain's records survive the host and the archive and TKEL forms; without the module chains
// pass audio through and the manager fails as documented; a small host double that offers
// plug-ins and counts its calls checks the apply/reread algorithms; two threads calling one chain
// or one manager are serialised (run under ASan).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "CCVString.h"
#include "CEfxChain.h"
#include "CEfxManager.h"
#include "CLocalCoCreate.h"
#include "CRiffFile.h"

namespace {

using Bytes = std::vector<BYTE>;

// The real module cannot load these ids, while CTestHost below offers them as its two plug-ins, so
// the same records serve both kinds of test.
constexpr GUID kPluginA = {0x0A0A0A0A, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr GUID kPluginB = {0x0B0B0B0B, 0x3333, 0x4444, {8, 7, 6, 5, 4, 3, 2, 1}};

// Byte i is seed * 31 + i modulo 256, so different seeds give different contents: seed 1 starts at
// 31 and wraps to 0 at index 225.
Bytes Blob(size_t size, BYTE seed)
{
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = BYTE(seed * 31 + i);
    return b;
}

// The default key -2 marks a record that has no live instance in a host. An empty blob skips
// SetData, so the record stays as Init left it.
CEfxInfo* MakeRecord(const char16_t* name, const GUID& id, LONG flags, const Bytes& blob, int key = -2)
{
    CEfxInfo* r = new CEfxInfo;
    r->Init(CCVString(name), &id, key);
    r->SetFlags(flags);
    if (!blob.empty())
        r->SetData(blob.data(), DWORD(blob.size()));
    return r;
}

// Records naming plug-ins no host here can load; one with an empty blob.
void FillList(CEfxInfoCntr& list)
{
    // The three records cover a blob longer than 256 bytes, one of odd length with negative flags
    // and a name outside the basic plane (two UTF-16 units), and one without a blob.
    list.Add(MakeRecord(u"Reverb", kPluginA, 0x11, Blob(300, 1)));
    list.Add(MakeRecord(u"Delay \U0001F3B6", kPluginB, -7, Blob(5, 2)));
    list.Add(MakeRecord(u"Silent", kPluginA, 0, {}));
}

// Plug-in id, flags, blob and name of each record, in order (keys belong to the session).
void ExpectSameEffects(const CEfxInfoCntr& a, const CEfxInfoCntr& b)
{
    // A failed ASSERT here leaves only this helper, not the calling test, but it keeps the loop
    // from indexing past the shorter list.
    ASSERT_EQ(a.GetCount(), b.GetCount());
    for (unsigned i = 0; i < a.GetCount(); ++i) {
        CEfxInfo *x = nullptr, *y = nullptr;
        a.GetAt(i, &x);
        b.GetAt(i, &y);
        EXPECT_TRUE(IsEqualGUID(x->GetPluginId(), y->GetPluginId())) << i;
        EXPECT_EQ(x->GetFlagsValue(), y->GetFlagsValue()) << i;
        EXPECT_EQ(x->GetBlob(), y->GetBlob()) << i;
        EXPECT_EQ(x->GetName(), y->GetName()) << i;
    }
}

// Returns a reference that the caller must release. A failure is only recorded here and comes back
// as null, so callers check for null before they go on.
IEffectHost* RealHost(CEfxChain* chain)
{
    IEffectHost* host = nullptr;
    EXPECT_EQ(chain->GetHost(&host), S_OK) << "EffectHost.so must be in the program folder";
    return host;
}

Bytes WriteTrack(CEfxManager* m)
{
    DWORD formType = CvFourCC("TEST");
    CRiffFile riff;
    EXPECT_TRUE(riff.CreateInMemory(&formType));
    EXPECT_EQ(m->WriteTrackEffects(&riff), S_OK);
    // Ascend is repeated until it fails, which closes whatever is still open. This has to come
    // before the length is read and the bytes are copied.
    while (riff.Ascend()) {
    }
    Bytes out(size_t(riff.GetLength()));
    EXPECT_TRUE(riff.CopyTo(out.data(), UINT(out.size())));
    return out;
}

// The bytes are taken by value because the RIFF file is opened over this buffer. The copy lives
// until the read is done, and the caller's vector stays untouched.
HRESULT ReadTrack(Bytes bytes, CEfxManager* m)
{
    CRiffFile riff;
    if (!riff.OpenMemory(bytes.data(), UINT(bytes.size())))
        return E_FAIL;
    return m->ReadTrackEffects(&riff);
}

// ---- The real module ----

TEST(EfxChain, RealHostPassesAudioAndUnloads)
{
    CEfxChain* chain = new CEfxChain;
    IEffectHost* host = RealHost(chain);
    ASSERT_NE(host, nullptr);
    // Only the reference from GetHost is given back. The chain holds its own, which is why the
    // Process call below still reaches the host.
    host->Release();
    std::vector<float> block(512);
    // The ramp gives each of the 512 samples (256 stereo frames) its own value, so a gain, an
    // offset or swapped channels would all show in the exact comparison.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = float(i) / 512.0f - 0.5f;
    const std::vector<float> original = block;
    EXPECT_EQ(chain->Process(block.data(), 256, 1, 128.0f, 0.0), S_OK);
    EXPECT_EQ(block, original);
    EXPECT_EQ(chain->SetParameter(1, 0, 0.5f), S_FALSE) << "no plug-in takes the value";
    WAVEFORMATEX fmt{};
    fmt.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    fmt.nChannels = 2;
    fmt.nSamplesPerSec = 44100;
    EXPECT_EQ(chain->SetFormat(&fmt, 256), E_FAIL) << "answers E_FAIL whatever the host says";
    EXPECT_EQ(chain->Configure(nullptr, 3), S_OK);
    chain->Unload();
    EXPECT_EQ(chain->Process(block.data(), 256, 0, 128.0f, 0.0), S_FALSE);
    EXPECT_EQ(block, original);
    // Starts as a non-null dummy to prove that GetHost clears the output when it fails. The dummy
    // is never dereferenced.
    IEffectHost* none = reinterpret_cast<IEffectHost*>(1);
    EXPECT_EQ(chain->GetHost(&none), E_FAIL);
    EXPECT_EQ(none, nullptr);
    void* pv = nullptr;
    EXPECT_EQ(chain->QueryInterface(IID_IUnknown, &pv), E_NOINTERFACE);
    chain->Release();
}

TEST(EfxChain, WithoutModuleChainsPassAudioAndManagersFail)
{
    // The folder is redirected only while the chain is constructed. The later calls find no host
    // although the folder is already reset, so the chain looks for its module in the constructor.
    // The setting is global, and resetting it at once keeps other tests able to load the real
    // module.
    g_localCoCreate.SetModuleFolder("/nonexistent-effect-module-folder");
    CEfxChain* chain = new CEfxChain;
    g_localCoCreate.SetModuleFolder(nullptr);

    std::vector<float> block(64, 0.25f);
    EXPECT_EQ(chain->Process(block.data(), 32, 0, 120.0f, 1.0), S_FALSE);
    EXPECT_EQ(block, std::vector<float>(64, 0.25f));
    EXPECT_EQ(chain->SetParameter(1, 1, 1.0f), S_FALSE);
    EXPECT_EQ(chain->Configure(nullptr, -1), S_FALSE);
    IEffectHost* host = nullptr;
    EXPECT_EQ(chain->GetHost(&host), E_FAIL);
    chain->Unload();
    chain->Release();

    // A manager without hosts gives three kinds of answer: E_FAIL where a host would have to act
    // or reply, S_FALSE where there is simply nothing to do, and FALSE from MoveEffect.
    CEfxManager* m = new CEfxManager;
    int instance = 0;
    CCVString name;
    EXPECT_EQ(m->IsModified(), S_FALSE);
    EXPECT_EQ(m->AddEffect(0, nullptr, &instance), E_FAIL);
    EXPECT_EQ(m->RemoveEffect(1), E_FAIL);
    EXPECT_FALSE(m->MoveEffect(1, 0));
    EXPECT_EQ(m->SyncFromHost(), E_FAIL);
    EXPECT_EQ(m->ReapplyEffects(), S_FALSE);
    EXPECT_EQ(m->SetEffectState(1, 1), S_FALSE);
    EXPECT_EQ(m->EnumEffectInstances(0, &name, &instance, 0), E_FAIL);
    // The failed enumeration still writes its output: instance was 0 and is now -2, the value for
    // no instance.
    EXPECT_EQ(instance, -2);
    EXPECT_EQ(m->GetAvailableEffect(0, &instance, &name, &name), E_FAIL);
    // The values start non-zero to show that a failed GetEffectValues sets both to 0.
    // GetEffectParameter differs and leaves its output alone on failure.
    int a = 5, b = 6;
    EXPECT_EQ(m->GetEffectValues(1, &a, &b), E_FAIL);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    const std::vector<std::function<HRESULT()>> forwarders = {
        [&] { return m->SetEffectOption(1); },          [&] { return m->SetEffectValues(1, 2); },
        [&] { return m->CommitEffects(); },             [&] { return m->SetEffectMode(1); },
        [&] { return m->SetEffectRange(1, 2, 3, 4, 5, 6); }, [&] { return m->SetEffectParameter(1, 2, 0.5f, 0, 0); },
        [&] { return m->SetEffectParameters(1, 2, 3, 4); }, [&] { return m->CallHost(0, u"/tmp"); },
    };
    // On failure the printed index names the call in the table above, in reading order from 0 for
    // SetEffectOption to 7 for CallHost.
    for (size_t i = 0; i < forwarders.size(); ++i)
        EXPECT_EQ(forwarders[i](), E_FAIL) << i;
    // The list is still kept and stored without a host.
    CEfxInfoCntr list;
    FillList(list);
    // FALSE means the list differed from the kept one, which was empty. It does not mean that
    // storing failed, as the read below shows.
    EXPECT_FALSE(m->SetEffectList(list));
    CEfxInfoCntr back;
    EXPECT_EQ(m->GetEffectList(&back), S_OK);
    EXPECT_TRUE(CEfxInfoCntr::IsEqual(list, back));
    m->Release();
}

// One list travels through each place that stores records: manager m and its host, the TKEL form,
// manager m2 and a second host, then the archive form into m3, which has no host. The result is
// compared with the first list after each stage, so a failure shows which one lost data.
TEST(EfxManager, RecordsRoundTripThroughAHostThatCannotLoadThem)
{
    CEfxChain* chain = new CEfxChain;
    IEffectHost* host = RealHost(chain);
    ASSERT_NE(host, nullptr);
    CEfxManager* m = new CEfxManager;
    ASSERT_EQ(m->AddHost(host), S_OK);

    CEfxInfoCntr list;
    FillList(list);
    EXPECT_FALSE(m->SetEffectList(list));
    EXPECT_EQ(m->IsModified(), S_FALSE) << "the host's chain reads back equal to the kept list";
    // Rereading replaces the kept list with what the host returns. Without it the comparison below
    // would only see the manager's own copy.
    ASSERT_EQ(m->SyncFromHost(), S_OK);
    CEfxInfoCntr fromHost;
    ASSERT_EQ(m->GetEffectList(&fromHost), S_OK);
    ExpectSameEffects(list, fromHost);
    EXPECT_TRUE(m->SetEffectList(fromHost)) << "nothing changed";

    // TKEL form into a second manager on a second host.
    const Bytes track = WriteTrack(m);
    CEfxChain* chain2 = new CEfxChain;
    IEffectHost* host2 = RealHost(chain2);
    CEfxManager* m2 = new CEfxManager;
    ASSERT_EQ(m2->AddHost(host2), S_OK);
    // m2 passes the list to its own host, and the SyncFromHost that follows proves that the
    // records arrived there and not just in m2's list.
    ASSERT_EQ(ReadTrack(track, m2), S_OK);
    ASSERT_EQ(m2->SyncFromHost(), S_OK);
    CEfxInfoCntr second;
    m2->GetEffectList(&second);
    ExpectSameEffects(list, second);

    // Archive form.
    CMemFile file;
    {
        // The archive buffers its output, so it is closed before the file's bytes are read. The
        // block also ends its life before the file is used again.
        CArchive ar(&file, CArchive::store);
        m2->Serialize(ar);
        ar.Close();
    }
    Bytes bytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
    CEfxManager* m3 = new CEfxManager;
    {
        CMemFile in(bytes.data(), UINT(bytes.size()));
        CArchive ar(&in, CArchive::load);
        m3->Serialize(ar);
        ar.Close();
    }
    CEfxInfoCntr third;
    m3->GetEffectList(&third);
    ExpectSameEffects(list, third);
    EXPECT_TRUE(CEfxInfoCntr::IsEqual(second, third));

    // Copies compare equal and are independent.
    CEfxManager* copy = new CEfxManager;
    // CopyFrom takes over the host as well as the records, hence a host count of 1. It also marks
    // the copy as modified, which alone is enough to make IsEqual answer FALSE.
    copy->CopyFrom(*m2);
    EXPECT_FALSE(copy->IsEqual(*m2)) << "the copy is marked modified";
    EXPECT_EQ(copy->GetHostCount(), 1);
    copy->CopyFrom(*m2);
    // Clearing the copy must leave m2's three records in place, which shows that the two lists
    // share no storage.
    copy->ClearEffects();
    CEfxInfoCntr stillThere;
    m2->GetEffectList(&stillThere);
    EXPECT_EQ(stillThere.GetCount(), 3u);
    CEfxManager* locked = new CEfxManager;
    // With copying disabled CopyFrom does nothing, so not even the host is taken over.
    locked->SetCopyEnabled(FALSE);
    locked->CopyFrom(*m2);
    EXPECT_EQ(locked->GetHostCount(), 0);

    for (CEfxManager* p : {m, m2, m3, copy, locked})
        p->Release();
    host->Release();
    host2->Release();
    chain->Release();
    chain2->Release();
}

TEST(EfxManager, TrackEffectsAreFoundAmongOtherChunksAndDamageIsReported)
{
    CEfxManager* m = new CEfxManager;
    CEfxInfoCntr list;
    FillList(list);
    m->SetEffectList(list);
    DWORD formType = CvFourCC("TEST");
    CRiffFile riff;
    ASSERT_TRUE(riff.CreateInMemory(&formType));
    IArchive* ar = nullptr;
    ASSERT_TRUE(riff.CreateChunk(CvFourCC("OTHR"), &ar)); // other chunks are passed over
    ar->Write("abcd", 4);
    riff.CloseChunk();
    ASSERT_EQ(m->WriteTrackEffects(&riff), S_OK);
    while (riff.Ascend()) {
    }
    Bytes bytes(size_t(riff.GetLength()));
    ASSERT_TRUE(riff.CopyTo(bytes.data(), UINT(bytes.size())));

    CEfxManager* back = new CEfxManager;
    EXPECT_EQ(ReadTrack(bytes, back), S_OK);
    CEfxInfoCntr got;
    back->GetEffectList(&got);
    ExpectSameEffects(list, got);

    // No TKEL list: S_FALSE and nothing changes.
    CEfxManager* none = new CEfxManager;
    DWORD t2 = CvFourCC("TEST");
    CRiffFile empty;
    ASSERT_TRUE(empty.CreateInMemory(&t2));
    empty.Ascend();
    Bytes e(size_t(empty.GetLength()));
    empty.CopyTo(e.data(), UINT(e.size()));
    EXPECT_EQ(ReadTrack(e, none), S_FALSE);

    // A damaged blob size in the first record: it is dropped, the rest are kept, S_FALSE.
    Bytes damaged = bytes;
    const size_t efxt = size_t(std::search(damaged.begin(), damaged.end(), std::begin("EFXT"), std::begin("EFXT") + 4) - damaged.begin());
    ASSERT_LT(efxt, damaged.size());
    // Past the 8-byte chunk header and 28 bytes of record data lies the blob size, and offset 3 is
    // its highest byte in little-endian order. The size 300 (0x0000012C) becomes 0x7F00012C, over
    // two billion and far more than the file holds.
    damaged[efxt + 8 + 28 + 3] = 0x7F;
    CEfxManager* partial = new CEfxManager;
    EXPECT_EQ(ReadTrack(damaged, partial), S_FALSE);
    partial->GetEffectList(&got);
    // got still held three records from the earlier read, so a count of 2 also shows that
    // GetEffectList replaces the contents and does not append.
    EXPECT_EQ(got.GetCount(), 2u);
    for (CEfxManager* p : {m, back, none, partial})
        p->Release();
}

// ---- A host double: offers two plug-ins, keeps instances, counts calls ----

class CTestHost final : public IEffectHost, public CUnknownStandAlone {
public:
    DECLARE_CV_STANDALONE_IUNKNOWN
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override
    {
        if (IsEqualGUID(riid, IID_IEffectHost)) {
            *ppv = static_cast<IEffectHost*>(this);
            // By COM rules the pointer handed out carries its own reference, which the receiver
            // releases.
            AddRef();
            return S_OK;
        }
        return CUnknownStandAlone::InternalQueryInterface(riid, ppv);
    }
    // One plug-in instance. Its place in the vector is its position in the effect chain, while
    // number is the identity the manager uses, so a move changes the first and not the second.
    struct Inst {
        GUID id;
        int number;
        Bytes blob;
        LONG flags;
        int state;
    };
    std::vector<Inst> instances;
    // Only successful calls are counted, as the failing paths return before the increment. Tests
    // compare these counts to tell an update in place from a rebuild.
    int adds = 0, removes = 0, loads = 0;
    // SaveSettings fails for the instance with this number. The default is a number the tests do
    // not give out, so saving works until a test sets it.
    int failSaveFor = -100;

    // Turns an instance number into its index in the vector, or -1 if there is none. Do not mix
    // the two: after a move, number and index no longer run in step.
    int Find(int n) const
    {
        for (size_t i = 0; i < instances.size(); ++i)
            if (instances[i].number == n)
                return int(i);
        return -1;
    }
    HRESULT Initialize() override { return S_OK; }
    HRESULT SetPluginFolder(int, const WCHAR*) override { return S_OK; }
    HRESULT SetFormat(const WAVEFORMATEX*, int) override { return S_OK; }
    HRESULT GetPlugin(int index, GUID* id, CCVString* name, CCVString*) override
    {
        if (index < 0 || index > 1)
            return E_FAIL;
        if (id)
            *id = index == 0 ? kPluginA : kPluginB;
        if (name)
            *name = index == 0 ? u"Alpha" : u"Beta";
        return S_OK;
    }
    // Appends at the end and ignores the two unnamed-purpose details a real host might use: the
    // index argument and whether the id is on offer. A number already in use is refused, so
    // numbers stay unique and Find is unambiguous.
    HRESULT AddInstance(const GUID* id, int, int number, IEfxSettings* s, int active) override
    {
        if (Find(number) >= 0)
            return E_FAIL;
        Inst in{*id, number, {}, 0, active};
        if (s) {
            // Settings are read in two calls: the first, with a null buffer, gives the size, and
            // the second fills a buffer of that size.
            DWORD size = 0;
            s->GetData(nullptr, &size);
            in.blob.resize(size);
            s->GetData(in.blob.data(), &size);
            s->GetFlags(&in.flags);
        }
        instances.push_back(in);
        ++adds;
        return S_OK;
    }
    HRESULT RemoveInstance(int number) override
    {
        const int i = Find(number);
        if (i < 0)
            return E_FAIL;
        instances.erase(instances.begin() + i);
        ++removes;
        return S_OK;
    }
    // The position counts in the finished order. Moving a to 2 in a, b, c first leaves b, c and
    // then inserts at 2, giving b, c, a. A position equal to the count is refused, so the insert
    // cannot go past the end.
    HRESULT MoveInstance(int number, int position) override
    {
        const int i = Find(number);
        if (i < 0 || position < 0 || size_t(position) >= instances.size())
            return E_FAIL;
        Inst in = instances[size_t(i)];
        instances.erase(instances.begin() + i);
        instances.insert(instances.begin() + position, in);
        return S_OK;
    }
    // The state is what AddInstance or SetState stored last, and the value is a fixed 9.
    HRESULT GetValues(int number, int* state, int* value) override
    {
        const int i = Find(number);
        if (i < 0)
            return E_FAIL;
        *state = instances[size_t(i)].state;
        *value = 9;
        return S_OK;
    }
    HRESULT SetValues(int, int) override { return S_OK; }
    HRESULT Commit() override { return S_OK; }
    HRESULT SaveSettings(int number, IEfxSettings* s) override
    {
        const int i = Find(number);
        if (i < 0 || number == failSaveFor)
            return E_FAIL;
        s->SetData(instances[size_t(i)].blob.data(), DWORD(instances[size_t(i)].blob.size()));
        return s->SetFlags(instances[size_t(i)].flags);
    }
    // Overwrites blob and flags in place and keeps number, state and position. This is the path
    // the manager takes when a list already matches the host.
    HRESULT LoadSettings(int number, IEfxSettings* s) override
    {
        const int i = Find(number);
        if (i < 0)
            return E_FAIL;
        ++loads;
        DWORD size = 0;
        s->GetData(nullptr, &size);
        instances[size_t(i)].blob.resize(size);
        s->GetData(instances[size_t(i)].blob.data(), &size);
        return s->GetFlags(&instances[size_t(i)].flags);
    }
    // Looks up by position, not by number. E_FAIL past the last instance lets a caller walk the
    // chain from 0 until the call fails, and null outputs are skipped.
    HRESULT EnumInstances(int position, GUID* id, CCVString* name, int* number) override
    {
        if (position < 0 || size_t(position) >= instances.size())
            return E_FAIL;
        const Inst& in = instances[size_t(position)];
        if (id)
            *id = in.id;
        if (name)
            *name = IsEqualGUID(in.id, kPluginA) ? u"Alpha" : u"Beta";
        if (number)
            *number = in.number;
        return S_OK;
    }
    HRESULT Process(float*, int, int, float, double) override { return S_OK; }
    HRESULT SetState(int number, int state) override
    {
        const int i = Find(number);
        if (i < 0)
            return E_FAIL;
        instances[size_t(i)].state = state;
        return S_OK;
    }
    HRESULT SetOption(int) override { return S_OK; }
    HRESULT SetMode(int) override { return S_OK; }
    HRESULT SetInstanceValue(int, int) override { return S_OK; }
    HRESULT SetRange(int, int, int, int, int, int) override { return S_OK; }
    HRESULT SetParameter(int, int, float, int, int) override { return S_OK; }
    HRESULT Attach(IEfxCallback*, int) override { return S_OK; }
    HRESULT SetParameters(int, int, int, int) override { return S_OK; }
    // Every instance has one parameter, "Gain", at 0.5.
    HRESULT GetParameter(int instance, int index, float* value, CCVString* name, CCVString* text,
                         CCVString* label) override
    {
        if (Find(instance) < 0 || index != 0)
            return E_FAIL;
        *value = 0.5f;
        *name = CCVString(u"Gain");
        *text = CCVString(u"-6.0");
        *label = CCVString(u"dB");
        return S_OK;
    }
};

// The first host added is the primary, whose answers the manager returns, and the second has to
// follow each edit. Most checks therefore look at the follower's instances directly.
TEST(EfxManager, EditsGoToThePrimaryAndFollowOnTheOthers)
{
    CTestHost* primary = new CTestHost;
    CTestHost* follower = new CTestHost;
    CEfxManager* m = new CEfxManager;
    ASSERT_EQ(m->AddHost(primary), S_OK);
    ASSERT_EQ(m->AddHost(follower), S_OK);

    int outIndex = -1;
    CCVString name, text;
    EXPECT_EQ(m->GetAvailableEffect(1, &outIndex, &name, &text), S_OK);
    EXPECT_EQ(outIndex, 1);
    EXPECT_EQ(name, CCVString(u"Beta"));
    EXPECT_EQ(m->GetAvailableEffect(2, &outIndex, &name, &text), E_FAIL);
    GUID id{};
    EXPECT_EQ(m->GetPluginId(&id, 0), S_OK);
    EXPECT_TRUE(IsEqualGUID(id, kPluginA));

    int first = 0, second = 0;
    ASSERT_EQ(m->AddEffect(0, nullptr, &first), S_OK);
    ASSERT_EQ(m->AddEffect(1, nullptr, &second), S_OK);
    EXPECT_GT(second, first);
    // Plug-in index 5 is not on offer. The failed call must also leave second unchanged, because
    // the checks below still use it as the number of the Beta instance.
    EXPECT_EQ(m->AddEffect(5, nullptr, &second), E_FAIL);
    ASSERT_EQ(follower->instances.size(), 2u);
    // Both hosts use the same number for the same instance, so one number is enough to move,
    // change or remove it on both.
    EXPECT_EQ(follower->instances[1].number, second);

    // The order is now Beta, Alpha, which is why position 1 enumerates first further down.
    EXPECT_TRUE(m->MoveEffect(second, 0));
    EXPECT_EQ(follower->instances[0].number, second);
    EXPECT_FALSE(m->MoveEffect(12345, 0));
    EXPECT_EQ(m->SetEffectState(first, 0), S_OK);
    int state = -1, value = -1;
    EXPECT_EQ(m->GetEffectValues(first, &state, &value), S_OK);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(m->SetEffectState(12345, 0), S_FALSE);
    int enumerated = 0;
    EXPECT_EQ(m->EnumEffectInstances(1, &name, &enumerated, 0), S_OK);
    EXPECT_EQ(enumerated, first);
    EXPECT_EQ(name, CCVString(u"Alpha"));

    EXPECT_EQ(m->RemoveEffect(second), S_OK);
    EXPECT_EQ(m->RemoveEffect(second), E_FAIL);
    EXPECT_EQ(follower->instances.size(), 1u);
    CEfxInfoCntr kept;
    m->GetEffectList(&kept);
    ASSERT_EQ(kept.GetCount(), 1u);

    // A change made behind the manager's back shows as modified; ReapplyEffects brings the
    // follower back in step.
    primary->instances[0].flags = 77;
    // IsModified compares the kept list with the primary's current state, so the change shows
    // although no manager method made it.
    EXPECT_EQ(m->IsModified(), S_OK);
    EXPECT_EQ(m->ReapplyEffects(), S_OK);
    EXPECT_EQ(follower->instances[0].flags, 77);
    // Reapplying brought only the follower in step. Rereading puts the new flags into the kept
    // list, after which nothing counts as modified.
    EXPECT_EQ(m->SyncFromHost(), S_OK);
    EXPECT_EQ(m->IsModified(), S_FALSE);

    // A record the host cannot store is dropped from a reread.
    primary->failSaveFor = first;
    EXPECT_EQ(m->SyncFromHost(), S_OK);
    m->GetEffectList(&kept);
    // Only the record is gone. The instance itself still exists in the primary.
    EXPECT_EQ(kept.GetCount(), 0u);

    EXPECT_EQ(m->RemoveHost(follower), S_OK);
    EXPECT_EQ(m->RemoveHost(follower), S_FALSE);
    // With just the primary left there is no follower to update, so the answer is S_FALSE, not an
    // error.
    EXPECT_EQ(m->ReapplyEffects(), S_FALSE);
    m->Release();
    // The references from new belong to the test, so the hosts outlive the manager and are
    // released here.
    primary->Release();
    follower->Release();
}

TEST(EfxManager, ParameterReadsAreTheHostsAnswer)
{
    CEfxManager* m = new CEfxManager;
    // The -1 shows that value stays untouched when there is no host to ask.
    float value = -1.0f;
    CCVString name, text, label;
    EXPECT_EQ(m->GetEffectParameter(1, 0, &value, &name, &text, &label), E_FAIL);
    EXPECT_EQ(value, -1.0f);
    CTestHost* host = new CTestHost;
    ASSERT_EQ(m->AddHost(host), S_OK);
    int instance = 0;
    ASSERT_EQ(m->AddEffect(0, nullptr, &instance), S_OK);
    ASSERT_EQ(m->GetEffectParameter(instance, 0, &value, &name, &text, &label), S_OK);
    EXPECT_EQ(value, 0.5f);
    EXPECT_EQ(name, CCVString(u"Gain"));
    EXPECT_EQ(label, CCVString(u"dB"));
    EXPECT_EQ(m->GetEffectParameter(instance + 1, 0, &value, &name, &text, &label), E_FAIL);
    EXPECT_EQ(m->GetEffectParameter(instance, 1, &value, &name, &text, &label), E_FAIL);
    m->Release();
    host->Release();
}

// Records match the host's instances by key. The first call creates three instances, and the list
// read back carries their numbers, so applying it again with one changed blob must reuse them.
TEST(EfxManager, ApplyingAMatchingListOnlyReloadsSettings)
{
    CTestHost* host = new CTestHost;
    CEfxManager* m = new CEfxManager;
    m->AddHost(host);
    CEfxInfoCntr list;
    FillList(list);
    m->SetEffectList(list);
    ASSERT_EQ(host->instances.size(), 3u);
    EXPECT_EQ(host->removes, 0);
    EXPECT_EQ(host->adds, 3);

    CEfxInfoCntr current;
    m->GetEffectList(&current);
    CEfxInfo* r = nullptr;
    current.GetAt(1, &r);
    const Bytes changed = Blob(9, 44);
    // GetAt gives the record inside current, not a copy, so this edit is part of the list applied
    // below.
    r->SetData(changed.data(), DWORD(changed.size()));
    const int before = host->loads;
    EXPECT_FALSE(m->SetEffectList(current));
    EXPECT_EQ(host->adds, 3) << "no instance created";
    EXPECT_EQ(host->removes, 0) << "no instance removed";
    // All three records are loaded again, not just the changed one.
    EXPECT_EQ(host->loads, before + 3);
    EXPECT_EQ(host->instances[1].blob, changed);
    m->Release();
    host->Release();
}

// A record has a key, the number of its live instance, and a previous key, the number under which
// it was last committed. The test follows both through applying, committing and applying again.
TEST(EfxManager, InstanceNumbersAreNeverReusedAndKeysFollowTheLifeCycle)
{
    CTestHost* host = new CTestHost;
    CEfxManager* m = new CEfxManager;
    m->AddHost(host);
    CEfxInfoCntr list;
    FillList(list);
    CEfxInfo* r = nullptr;
    list.GetAt(0, &r);
    r->SetPrevKey(40); // as read from a file: the stored key is the previous key
    m->SetEffectList(list);
    std::vector<int> seen;
    for (const auto& in : host->instances)
        seen.push_back(in.number);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_LT(seen[0], seen[1]);
    EXPECT_LT(seen[1], seen[2]);

    CVectorArray<EFX_INSTANCE_PAIR> ids;
    m->GetEffectIds(&ids);
    // Only the first of the three records has a previous key, so only it gives a pair, which links
    // its new number to the old 40.
    ASSERT_EQ(ids.GetCount(), 1);
    EXPECT_EQ(ids[0].instance, seen[0]);
    EXPECT_EQ(ids[0].committedInstance, 40);
    m->CommitEffectStates();
    CEfxInfoCntr committed;
    m->GetEffectList(&committed);
    committed.GetAt(0, &r);
    // Committing moves the live number into the previous key, replacing the 40, and sets the key
    // to -2.
    EXPECT_EQ(r->GetKey(), -2);
    EXPECT_EQ(r->GetPrevKey(), seen[0]);

    // A committed list (keys -2) no longer matches the host: it is rebuilt with new numbers.
    m->ClearEffects();
    m->SetEffectList(committed);
    for (const auto& in : host->instances)
        for (int old : seen)
            EXPECT_NE(in.number, old);
    EXPECT_GT(CEfxManager::NextInstanceNumber(), host->instances.back().number);
    m->Release();
    host->Release();
}

// ---- Two threads ----

TEST(EfxChain, RenderAndUiThreadsAreSerialised)
{
    CEfxChain* chain = new CEfxChain;
    std::atomic<bool> stop{false};
    // The counters are atomic because both threads use them. Problems on the render thread are
    // gathered in bad and checked after the join.
    std::atomic<int> processed{0}, skipped{0}, bad{0};
    std::thread render([&] {
        std::vector<float> block(512, 0.5f);
        while (!stop.load()) {
            const HRESULT hr = chain->Process(block.data(), 256, 0, 120.0f, 0.0);
            if (hr == S_OK)
                ++processed;
            else if (hr == S_FALSE)
                ++skipped;
            else
                ++bad;
            chain->SetParameter(1, 0, 0.1f);
            // The block is constant and must pass through unchanged, so a different first or last
            // sample counts as bad.
            if (block[0] != 0.5f || block[511] != 0.5f)
                ++bad;
        }
    });
    WAVEFORMATEX fmt{};
    fmt.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    fmt.nChannels = 2;
    fmt.nSamplesPerSec = 44100;
    // Waits for the first finished block, so that the loop below really overlaps with the render
    // thread.
    while (processed.load() + skipped.load() == 0)
        std::this_thread::yield();
    for (int i = 0; i < 2000; ++i) {
        chain->Configure(nullptr, i % 7);
        chain->SetFormat(&fmt, 256);
        IEffectHost* host = nullptr;
        if (chain->GetHost(&host) == S_OK)
            host->Release();
    }
    chain->Unload(); // the host goes while the render thread runs
    const int processedBefore = processed.load();
    const int skippedBefore = skipped.load();
    // Waits for 100 more blocks to show that rendering goes on after the host is gone.
    while (skipped.load() < skippedBefore + 100)
        std::this_thread::yield();
    stop = true;
    render.join();
    EXPECT_EQ(bad.load(), 0);
    // The extra one allows for a block that finished in Process before Unload but was counted only
    // after processedBefore was read.
    EXPECT_LE(processed.load(), processedBefore + 1) << "without host every block passes through";
    chain->Release();
}

// One thread switches between a list of three records and a list of one while the other reads,
// compares and rereads. The real host is used, so its own calls are part of the overlap.
TEST(EfxManager, TwoThreadsEditingOneManagerAreSerialised)
{
    CEfxChain* chain = new CEfxChain;
    IEffectHost* host = RealHost(chain);
    ASSERT_NE(host, nullptr);
    CEfxManager* m = new CEfxManager;
    m->AddHost(host);
    CEfxInfoCntr a, b;
    FillList(a);
    b.Add(MakeRecord(u"Only", kPluginB, 3, Blob(20, 3)));
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i)
            m->SetEffectList(i % 2 ? a : b);
    });
    for (int i = 0; i < 300; ++i) {
        CEfxInfoCntr got;
        m->GetEffectList(&got);
        // The list holds 3 or 1 records, or 0 before the writer's first call. A count of 2 would
        // mean a half-applied list was seen.
        EXPECT_TRUE(got.GetCount() == 3u || got.GetCount() == 1u || got.GetCount() == 0u);
        (void)m->IsModified();
        (void)m->SyncFromHost();
    }
    writer.join();
    // Which thread finished last is open, so the list is set once more after the join to give the
    // final comparison a definite result.
    m->SetEffectList(a);
    ASSERT_EQ(m->SyncFromHost(), S_OK);
    CEfxInfoCntr final;
    m->GetEffectList(&final);
    ExpectSameEffects(a, final);
    m->Release();
    host->Release();
    chain->Release();
}

} // namespace
