// The mix's master beat map: the tempo map of the whole mix timeline (music and mix axes
// only), an aggregated part of the mix manager. The owner refills it on every recalculation
// (AddSegment per tempo point, then Rebuild) through the CBeatTimeMap operations; the front
// end reads it and changes the snap settings through IMasterBeatMap.
//
// Snap settings: "Snap Enabled" is read once at construction and saved on every change;
// "Snap Position Type" is saved on every change but never read back, so every run starts
// with 1/8 measure. Used on the UI thread only.
#pragma once

#include "CBeatTimeMap.h"
#include "CUnknown.h"
#include "IMasterBeatMap.h"

class CMasterBeatMap : public CBeatTimeMap, public CUnknown, public IMasterBeatMap {
public:
    // outer: the mix manager (or NULL for a stand-alone map).
    explicit CMasterBeatMap(IUnknown* outer);
    ~CMasterBeatMap() override;

    DECLARE_CV_IUNKNOWN

    // IID_IMasterBeatMap answers the IMasterBeatMap part; everything else goes to CUnknown.
    HRESULT NondelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT GetSnapPositionType(int* code) override;
    HRESULT SetSnapPositionType(int code) override;
    HRESULT SetSnapEnabled(BOOL on) override;
    HRESULT IsSnapEnabled() override;
    HRESULT TimeToMusicTime(LONGLONG mixTime, IMusicTime* out) override;
    HRESULT MusicTimeToTime(IMusicTime* in, LONGLONG* mixTime) override;

    // The length of one snap step.
    const CMusicTime& GetSnapUnit() const { return m_snapUnit; }

private:
    CMusicTime m_snapUnit;
    BYTE m_snapEnabled = 1;
    int m_snapPositionType = 0;
};
