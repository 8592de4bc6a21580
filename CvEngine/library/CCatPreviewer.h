// The library previewer: one library item auditioned on the preview stream through the mix
// manager, its position read from the transport play manager. The engine creates it (as outer
// object) on the first query for ICatPreviewer and calls Tick on every engine tick.
//
// State: idle (item -1, empty range) -> loaded (SetItem) -> playing (Play, SeekTo, SkipForward,
// Jog: the mix manager writes the item's play range; active while the transport plays normally
// inside it) -> loaded again when the preview ends by itself -> idle (Stop, Close, and
// OnItemRemoved for the loaded item).
//
// Each call asks the engine for the mix manager (IID_CMixManager), the transport play manager
// (IID_IPlayManagerTransport) and the UI queue when it needs them and releases them after use.
//
// Threads: the UI thread only (front-end commands, the engine tick and the UI queue's
// handler); nothing here is locked. Workers that remove library items never call the
// previewer: they post UIUPDATE_CATITEM_REMOVED, which the UI thread hands to OnItemRemoved.
#pragma once

#include "CUnknown.h"
#include "ICatPreviewer.h"

class CCatPreviewer : public CUnknown, public ICatPreviewer {
public:
    static constexpr float kSkipStep = 0.1f;
    static constexpr float kJogStep = 0.05f;
    static constexpr LONG kNoItem = -1;

    // engine: the outer object (NULL: stand-alone, count 1 for the caller; without an engine
    // there is no mix manager, transport or queue). Nothing loaded, empty range.
    explicit CCatPreviewer(IUnknown* engine);
    ~CCatPreviewer() override;

    DECLARE_CV_IUNKNOWN
    // IID_ICatPreviewer here; other ids go to CUnknown.
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ICatPreviewer
    HRESULT SetItem(ULONG catalogId) override;
    HRESULT Stop() override;
    HRESULT GetItem(ULONG* catalogId) override;
    HRESULT GetPosition(float* fraction) override;
    HRESULT CanPreview() override;
    HRESULT IsActive() override;
    HRESULT Play() override;
    HRESULT Close() override;
    HRESULT SkipForward() override;
    HRESULT Refresh() override;
    HRESULT Jog(LONG steps) override;
    HRESULT SeekTo(float fraction) override;

    // Every engine tick (25 ms): while the loaded item plays inside its range, posts
    // UIUPDATE_PREVIEW_STATE with it, so the library window moves its position bar.
    void Tick();
    // UI thread, for UIUPDATE_CATITEM_REMOVED (an item a worker removed from the library):
    // stops the preview when that item is loaded. S_OK when it stopped it, else S_FALSE.
    HRESULT OnItemRemoved(ULONG catalogId);

    // The play range the mix manager wrote (0, 0 when cleared).
    void GetPlayRange(LONGLONG* start, LONGLONG* end) const;

    CCatPreviewer(const CCatPreviewer&) = delete;
    CCatPreviewer& operator=(const CCatPreviewer&) = delete;

private:
    void ClearRange();
    void PostState(LONG item);
    // SkipForward and Jog: Play when not active, else SeekTo the position plus delta.
    void MoveBy(float delta, bool clamp);
    // The mix manager's PreviewCatalogItem for the loaded item; E_FAIL without the mix manager.
    HRESULT Preview(float fraction);

    LONG m_item = kNoItem;
    LONGLONG m_rangeStart = 0;
    LONGLONG m_rangeEnd = 0;
};
