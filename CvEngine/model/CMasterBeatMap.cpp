/*
 * Adds snap settings and an interface for callers to the beat map it inherits, which does the
 * actual conversions. Setters change the member first and then save it, so the running program
 * follows the new value even if saving fails. Positions pass through a local CMusicTime on their
 * way in and out.
 */
#include "CMasterBeatMap.h"

#include "SettingsStore.h"

namespace {
constexpr WCHAR kSnapEnabledValue[] = u"Snap Enabled";
constexpr WCHAR kSnapPositionTypeValue[] = u"Snap Position Type";
constexpr int kDefaultSnapPositionType = 11; // 1/8 measure
} // namespace

CMasterBeatMap::CMasterBeatMap(IUnknown* outer) : CUnknown(outer)
{
    m_snapEnabled = ReadSettingBool(kSnapEnabledValue, true) ? 1 : 0;
    // Using the setter fills the code and m_snapUnit together (11 gives 0.125 measure); it also
    // saves 11 on every construction.
    SetSnapPositionType(kDefaultSnapPositionType);
}

CMasterBeatMap::~CMasterBeatMap() = default;

HRESULT CMasterBeatMap::NondelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (IsEqualGUID(riid, IID_IMasterBeatMap))
        return FinishQI(static_cast<IMasterBeatMap*>(this), ppv);
    return CUnknown::NondelegatingQueryInterface(riid, ppv);
}

HRESULT CMasterBeatMap::GetSnapPositionType(int* code)
{
    if (code == nullptr)
        return E_INVALIDARG;
    *code = m_snapPositionType;
    return S_OK;
}

HRESULT CMasterBeatMap::SetSnapPositionType(int code)
{
    m_snapPositionType = code;
    // A failed write only loses the remembered value; the setting still applies now.
    (void)WriteSettingDword(kSnapPositionTypeValue, DWORD(code));
    (void)m_snapUnit.SetNoteValue(code); // an unknown code keeps the previous unit
    return S_OK;
}

HRESULT CMasterBeatMap::SetSnapEnabled(BOOL on)
{
    // Any nonzero BOOL becomes 1; stored directly in the BYTE, 256 would turn into 0.
    m_snapEnabled = on ? 1 : 0;
    (void)WriteSettingDword(kSnapEnabledValue, m_snapEnabled);
    return S_OK;
}

HRESULT CMasterBeatMap::IsSnapEnabled()
{
    // S_FALSE is a success code too, so callers must compare with S_OK; SUCCEEDED is true for both
    // answers.
    return m_snapEnabled ? S_OK : S_FALSE;
}

HRESULT CMasterBeatMap::TimeToMusicTime(LONGLONG mixTime, IMusicTime* out)
{
    CMusicTime music;
    HRESULT hr = MixTimeToMusicTime(mixTime, &music);
    // A failed conversion hands out 0 measures together with the error code.
    if (FAILED(hr))
        music = CMusicTime();
    if (out != nullptr)
        music.CopyTo(out);
    return hr;
}

HRESULT CMasterBeatMap::MusicTimeToTime(IMusicTime* in, LONGLONG* mixTime)
{
    CMusicTime music;
    // A missing or unreadable position counts as 0 measures, so the caller gets the mix time of
    // the start rather than an error.
    if (in == nullptr || FAILED(music.CopyFrom(in)))
        music = CMusicTime();
    return MusicTimeToMixTime(music, mixTime);
}
