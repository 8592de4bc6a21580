// The effect list of one chain (a track's or the mix's master chain), kept in step with one or
// more effect-host objects. The first host is the primary: edits through IEfxManager go to it,
// and after each successful edit its chain is read back into the kept list (ReadChain) and
// applied to the other hosts (ApplyChain). A list set from outside (SetEffectList, loading) marks
// the manager modified and is applied to every host (ApplyToHost).
//
// The records survive whatever the host can load: a host that keeps instances it cannot run
// hands back their plug-in id, blob and flags unchanged, and a name the host does not report is
// taken from the kept record of the same instance, so a list read back from the host compares
// equal to the one applied.
//
// Instance numbers come from one process-wide counter that starts at 1 and never gives a number
// twice; a record's key is its instance number (-2 none yet).
//
// Threads: UI thread. Every operation takes the manager's token, then calls the hosts (lock
// order: manager before host). CopyFrom reads the other manager under its token first and only
// then takes its own, so two managers never hold each other's tokens.
#pragma once

#include "Archive.h"
#include "CEfxInfoCntr.h"
#include "CSingleThreadToken.h"
#include "CUnknownStandAlone.h"
#include "CVectorArray.h"
#include "IEfxManager.h"
#include "IEffectHost.h"
#include "IRiffStream.h"
#include "RiffTypes.h"

constexpr DWORD kRiffIdTkel = CvFourCC("TKEL");

// An effect's instance number and the number it had when its state was last committed.
struct EFX_INSTANCE_PAIR {
    int instance;
    int committedInstance;
};

class CEfxManager : public IEfxManager, public CUnknownStandAlone {
public:
    // No host, empty list, not modified, copying enabled. One reference.
    CEfxManager();
    // Releases every host.
    ~CEfxManager() override;

    DECLARE_CV_STANDALONE_IUNKNOWN
    // IID_IEfxManager only.
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;

    // IEfxManager (see IEfxManager.h).
    HRESULT GetAvailableEffect(int index, int* outIndex, CCVString* name, CCVString* text) override;
    HRESULT EnumEffectInstances(int position, CCVString* name, int* instance, int value) override;
    HRESULT AddEffect(int pluginIndex, IEfxSettings* settings, int* instance) override;
    HRESULT RemoveEffect(int instance) override;
    BOOL MoveEffect(int instance, int position) override;
    HRESULT SyncFromHost() override;
    HRESULT ReapplyEffects() override;
    HRESULT IsModified() override;
    HRESULT SetEffectOption(int option) override;
    HRESULT SetEffectState(int instance, int state) override;
    HRESULT GetEffectValues(int instance, int* state, int* value) override;
    HRESULT SetEffectValues(int first, int second) override;
    HRESULT CommitEffects() override;
    HRESULT SetEffectMode(int mode) override;
    HRESULT SetEffectRange(int a, int b, int c, int d, int e, int f) override;
    HRESULT SetEffectParameter(int instance, int index, float value, int reserved1, int reserved2) override;
    HRESULT SetEffectParameters(int a, int b, int c, int d) override;
    HRESULT GetEffectParameter(int instance, int index, float* value, CCVString* name, CCVString* text,
                               CCVString* label) override;

    // Appends host (AddRef'd; the first becomes the primary) and applies the kept list to it.
    // S_OK, the apply's failure, E_POINTER for NULL, S_FALSE when it is already held.
    HRESULT AddHost(IEffectHost* host);
    // Releases host and drops it from the list (the next one becomes primary when it was).
    // S_OK; S_FALSE when it was not held.
    HRESULT RemoveHost(IEffectHost* host);
    LONG GetHostCount();

    // TRUE when list equals the kept list (nothing changes); otherwise copies it, marks the
    // manager modified, applies it to the hosts (ApplyToHost) and returns FALSE.
    BOOL SetEffectList(const CEfxInfoCntr& list);
    // A copy of the kept list into *out. S_OK; E_POINTER for NULL.
    HRESULT GetEffectList(CEfxInfoCntr* out);
    // Empties the kept list.
    void ClearEffects();
    // When copying is enabled: takes the other manager's hosts (released own ones first),
    // marks this one modified when the lists differ, and copies the list.
    void CopyFrom(CEfxManager& other);
    void SetCopyEnabled(BOOL enabled);
    // TRUE when both have the same modified flag, equal lists and the same hosts in order.
    BOOL IsEqual(CEfxManager& other);
    // The primary host's plug-in number index: S_OK with its id; E_FAIL past the end or
    // without host, E_POINTER for NULL.
    HRESULT GetPluginId(GUID* pluginId, int index);
    // Gives every host the plug-in folder. S_OK, the first failure, E_FAIL without host.
    HRESULT CallHost(int kind, const WCHAR* folder);
    // Loading reads a list (CEfxInfoCntr::Serialize) and applies it with SetEffectList; storing
    // writes the kept list. A damaged archive throws CArchiveException and changes nothing.
    void Serialize(CArchive& ar);
    // A LIST "TKEL" in riff's current list holding one "EFXT" chunk per effect. S_OK; E_POINTER;
    // E_FAIL when the list or a chunk cannot be written.
    HRESULT WriteTrackEffects(IRiffStream* riff);
    // The first "TKEL" child of riff's current list: its "EFXT" chunks are read and applied with
    // SetEffectList; riff's current entry is the same afterwards. S_OK; S_FALSE when there is no
    // TKEL list (nothing changes) or damaged records were dropped; E_POINTER; E_OUTOFMEMORY.
    HRESULT ReadTrackEffects(IRiffStream* riff);
    // Appends (key, previous key) of every record whose previous key is not -2.
    void GetEffectIds(CVectorArray<EFX_INSTANCE_PAIR>* ids);
    // CEfxInfoCntr::CommitPendingStates on the kept list.
    void CommitEffectStates();
    // When modified and a host is held: applies the kept list to every host (the primary first)
    // and clears the flag. S_OK when there is nothing to apply; else the first failure.
    HRESULT ApplyToHost();
    // Marks the kept list for a fresh apply to the hosts (the owning track's recalculation).
    void MarkModified();
    // TRUE when the kept lists are equal; the modified flag and the hosts are not compared.
    // The owning track's comparison uses it: what the chain holds, not where it is applied.
    BOOL HasEqualEffects(CEfxManager& other);

    // The next process-wide instance number (each call takes a new one).
    static int NextInstanceNumber();

private:
    // Reads host's chain into list: one record per instance whose settings the host stores;
    // names the host does not report come from the kept record of the same instance.
    void ReadChain(IEffectHost* host, CEfxInfoCntr* list);
    // Makes host's chain match list: settings reloaded when the instances already match, else
    // the instances rebuilt (records without an instance number get the next one).
    HRESULT ApplyChain(IEffectHost* host, CEfxInfoCntr* list);
    // Applies the kept list to the other hosts: always when force, else only to those whose
    // chain differs.
    HRESULT SyncOtherHosts(bool force);
    // After a successful edit: reread the primary, apply to the others (forced).
    void AfterEdit();
    IEffectHost* Primary() { return m_hosts.GetCount() > 0 ? m_hosts[0] : nullptr; }
    void ReleaseHosts();

    CSingleThreadToken m_token;
    CVectorArray<IEffectHost*> m_hosts; // one reference each; [0] is the primary
    CEfxInfoCntr m_effects;
    BOOL m_modified = FALSE;
    BOOL m_copyEnabled = TRUE;
};
