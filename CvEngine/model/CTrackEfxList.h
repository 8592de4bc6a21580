// The effect chain of one track as the mix model keeps it: the kept effect list, the modified
// flag (the list has changes that the effect host has not yet received) and the copy-enabled
// flag. The effects manager of the playback library owns the effect host instances and keeps
// them in step with such a list; the model cannot link it (the playback library builds on the
// model), so the track keeps the list here and the playback side reads and applies it. Without
// a host attached, pushing the list (ApplyToHost) only clears the modified flag.
//
// Reference counted (count 1 at creation); a track creates one and releases it. Answers no
// interface of its own. Not locked: used on the UI thread.
#pragma once

#include <utility>
#include <vector>

#include "CEfxInfoCntr.h"
#include "CUnknownStandAlone.h"
#include "WinTypes.h"

class CArchive;

class CTrackEfxList : public CUnknownStandAlone {
public:
    // Empty list, not modified, copying enabled.
    CTrackEfxList();
    ~CTrackEfxList() override;

    // 1 when the list equals the kept one (nothing changes); otherwise copies it, marks the
    // list modified, pushes it (ApplyToHost) and returns 0.
    int SetEffectList(const CEfxInfoCntr& list);
    // Copies the kept list into out. S_OK; E_INVALIDARG for NULL.
    HRESULT GetEffectList(CEfxInfoCntr* out) const;
    const CEfxInfoCntr& GetList() const { return m_list; }
    void ClearEffects();
    // Only while copying is enabled: the list becomes other's, marked modified when it
    // differed.
    void CopyFrom(const CTrackEfxList& other);
    // Equal effect lists. The modified flag is not compared: it says whether the host has
    // received the list, not what the list holds.
    BOOL IsEqual(const CTrackEfxList& other) const;
    // Storing writes the kept list; loading reads a list (all or nothing, CEfxInfoCntr) and
    // applies it with SetEffectList. Archive errors pass on as exceptions, the kept list
    // unchanged.
    void Serialize(CArchive& ar);
    // When modified: hands the list to the hosts and clears the flag.
    void ApplyToHost();
    // Appends (key, previous key) of every effect whose previous key is not -2.
    void GetEffectIds(std::vector<std::pair<int, int>>& out) const;
    void CommitEffectStates() { m_list.CommitPendingStates(); }

    BOOL IsModified() const { return m_modified; }
    // Marks the list for a fresh push to the hosts (the track's recalculation).
    void MarkModified() { m_modified = TRUE; }
    // The track's suspend switch: 0 stops CopyFrom from taking another manager's list.
    void SetCopyEnabled(int enabled) { m_copyEnabled = enabled; }
    int GetCopyEnabled() const { return m_copyEnabled; }

private:
    CEfxInfoCntr m_list;
    BOOL m_modified = FALSE;
    int m_copyEnabled = 1;
};
