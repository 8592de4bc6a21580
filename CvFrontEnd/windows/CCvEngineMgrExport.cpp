// The engine manager's export commands: rendering the mix into files or onto a device, and the
// steps they share with the podcast publishing command.
#include "CCvEngineMgr.h"

#include "CTrackInfo.h"
#include "EngineQuery.h"
#include "IMixManager.h"
#include "ITrackDisplayItem.h"
#include "PlayerTypes.h"
#include "StringTable.h"
#include "seams/UiPrompts.h"

using frontend::Query;

void InitExportSettings(PLAYER_EXPORTSETTINGS& settings)
{
    settings = PLAYER_EXPORTSETTINGS{};
    settings.cbSize = PLAYER_EXPORTSETTINGS::kFullSize;
}

ULONGLONG EstimatedExportSize(LONGLONG mixLength, ULONG bitsPerSecond)
{
    // Whole seconds, as a 32-bit count; the product is 64-bit so that long mixes at CD rate
    // (over 25 minutes at 1,411,200 bit/s) do not wrap around.
    const auto seconds = static_cast<ULONG>(mixLength < 0 ? 0 : mixLength / 1000000);
    return ULONGLONG(seconds) * ULONGLONG(bitsPerSecond) / 8;
}

BOOL CCvEngineMgr::ConfirmExportWhileProfiling()
{
    auto mix = QueryMix();
    if (!mix)
        return TRUE;
    for (LONG index = 0;; ++index) {
        CTrackInfo* raw = nullptr;
        if (mix->GetPlaylistTrack(index, &raw) != S_OK || raw == nullptr)
            return TRUE;
        CSmartPtr<CTrackInfo> track(raw);
        TRACKINFO_SETTINGS settings{};
        settings.size = sizeof(settings);
        if (FAILED(track->GetSettings(&settings)) || settings.analysisApplied != 0)
            continue;
        return m_prompts.MessageBox(m_promptParent, FrontEndString(IDS_EXPORT_STILL_PROFILING),
                                    FrontEndString(IDS_APP_NAME), PromptButtons::OkCancel, PromptIcon::Question) ==
                       PromptAnswer::Ok
                   ? TRUE
                   : FALSE;
    }
}
