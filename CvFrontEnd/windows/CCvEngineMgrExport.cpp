// The engine manager's export commands: rendering the mix into files or onto a device, and the
// steps they share with the podcast publishing command.
#include "CCvEngineMgr.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QVariant>

#include "CCVFile.h"
#include "CTrackInfo.h"
#include "DialogFactory.h"
#include "EngineQuery.h"
#include "IMixManager.h"
#include "IPlayer.h"
#include "IProgressStatus.h"
#include "ITrackDisplayItem.h"
#include "PlayerTypes.h"
#include "SettingsStore.h"
#include "StringTable.h"
#include "WaitCursor.h"
#include "seams/UiPrompts.h"

using frontend::Query;
using frontend::ToCv;
using frontend::ToQString;

// The order matters: the assignment overwrites the whole record, so the size can only be set after
// it, and callers fill in their own fields after this call. Fields a command leaves alone stay
// zero or empty.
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
    // A one-hour mix of 3,600,000,000 microseconds gives 3,600 seconds; at 1,411,200 bit/s that is
    // 5,080,320,000 bits, more than 32 bits can hold, and 635,040,000 bytes. A negative length
    // counts as 0 and a started second is dropped.
    return ULONGLONG(seconds) * ULONGLONG(bitsPerSecond) / 8;
}

// Walks the playlist from index 0 and asks at most once, at the first track whose analysis has not
// been applied; later tracks are not looked at. Without a mix there is nothing to ask about, so
// both export commands test for the mix themselves first.
BOOL CCvEngineMgr::ConfirmExportWhileProfiling()
{
    auto mix = QueryMix();
    if (!mix)
        return TRUE;
    for (LONG index = 0;; ++index) {
        CTrackInfo* raw = nullptr;
        // The end of the playlist shows as a result other than S_OK, so no track count is needed.
        if (mix->GetPlaylistTrack(index, &raw) != S_OK || raw == nullptr)
            return TRUE;
        CSmartPtr<CTrackInfo> track(raw);
        TRACKINFO_SETTINGS settings{};
        settings.size = sizeof(settings);
        // A track whose settings cannot be read is passed over like an analysed one, so it raises
        // no question.
        if (FAILED(track->GetSettings(&settings)) || settings.analysisApplied != 0)
            continue;
        return m_prompts.MessageBox(m_promptParent, FrontEndString(IDS_EXPORT_STILL_PROFILING),
                                    FrontEndString(IDS_APP_NAME), PromptButtons::OkCancel, PromptIcon::Question) ==
                       PromptAnswer::Ok
                   ? TRUE
                   : FALSE;
    }
}

namespace {

// Files of this size or more cannot be written as wave files (32-bit chunk sizes).
constexpr ULONGLONG kLargestExport = 0xFFFFFFFFull;
// A device export's format whose bit rate is unknown counts at CD rate.
constexpr ULONG kCdBitRate = 1411200;
constexpr int kButtonOk = 1;

// What the export dialogs hand back; the names are the dialogs' value names.
const QString kValuePath = QStringLiteral("path");
const QString kValueType = QStringLiteral("type");
const QString kValueFormat = QStringLiteral("format");
const QString kValueBitRate = QStringLiteral("bitRate");
const QString kValuePerTrack = QStringLiteral("perTrack");
const QString kValueAtMarkers = QStringLiteral("atMarkers");
const QString kValueDevice = QStringLiteral("device");
const QString kValueArtist = QStringLiteral("artist");
const QString kValueTitle = QStringLiteral("title");

// These names are both read for the dialog's preset and written after an export. Changing one
// loses the choice users have stored.
const WCHAR kExportTypeSetting[] = u"Export Type";
const WCHAR kExportFormatSetting[] = u"Export Format";

}  // namespace

BOOL CCvEngineMgr::DiskSpaceLow(const QString& path, ULONGLONG bytes) const
{
    if (m_diskSpaceLow)
        return m_diskSpaceLow(path, bytes);
    // The buffer belongs to path and is valid only for this call. The signed conversion keeps
    // sizes from EstimatedExportSize intact: a product of two 32-bit numbers divided by 8 stays
    // below 2^61.
    return IsDiskSpaceLow(reinterpret_cast<const WCHAR*>(path.utf16()), INT64(bytes));
}

PromptAnswer CCvEngineMgr::Tell(int stringId, PromptButtons buttons, PromptIcon icon)
{
    return m_prompts.MessageBox(m_promptParent, FrontEndString(stringId), FrontEndString(IDS_APP_NAME), buttons, icon);
}

// Failures are told here, so callers add a message only for Done. NotStarted means there is no
// export to close; after the other three outcomes the caller must call EndExport.
CCvEngineMgr::ExportOutcome CCvEngineMgr::RunExport(IMixManager& mix, const QString& path,
                                                    const PLAYER_EXPORTSETTINGS& settings)
{
    IProgressStatus* raw = nullptr;
    if (FAILED(mix.ExportMix(ToCv(path), &settings, &raw)) || raw == nullptr) {
        // A start that failed is said, not swallowed: the user would otherwise look for a file
        // that was never made.
        if (raw)
            raw->Release();
        Tell(IDS_EXPORT_FAILED, PromptButtons::Ok, PromptIcon::Warning);
        return ExportOutcome::NotStarted;
    }
    CSmartPtr<IProgressStatus> progress(raw);
    QVariantMap values;
    // The dialog gets a bare pointer without a reference, so the smart pointer here must outlive
    // the dialog's run. The receiver has to cast back to exactly IProgressStatus*.
    values.insert(QStringLiteral("progress"), QVariant::fromValue(static_cast<void*>(progress.Get())));
    values.insert(QStringLiteral("title"), FrontEndString(IDS_EXPORT_PROGRESS_TITLE));
    (void)m_dialogs.Run(QStringLiteral("Progress"), m_promptParent, values);
    // Cancelling is tested before completion, since a cancelled run that did not complete with
    // S_OK would otherwise be told as a failure. The dialog's own result plays no part.
    if (progress->IsCancelRequested() == S_OK)
        return ExportOutcome::Cancelled;
    if (progress->GetCompletion() != S_OK) {
        Tell(IDS_EXPORT_FAILED, PromptButtons::Ok, PromptIcon::Warning);
        return ExportOutcome::Failed;
    }
    return ExportOutcome::Done;
}

void CCvEngineMgr::ExportToFile()
{
    auto mix = QueryMix();
    if (!mix || !ConfirmExportWhileProfiling())
        return;

    QVariantMap preset;
    // The default of -1 survives the trip through DWORD and back to int, and tells the dialog that
    // no choice is stored.
    preset.insert(kValueType, int(ReadSettingDword(kExportTypeSetting, DWORD(-1))));
    preset.insert(kValueFormat, int(ReadSettingDword(kExportFormatSetting, DWORD(-1))));
    const DialogResult chosen = m_dialogs.Run(QStringLiteral("ExportToFile"), m_promptParent, preset);
    if (chosen.button != kButtonOk)
        return;
    const QString path = chosen.values.value(kValuePath).toString();
    const int type = chosen.values.value(kValueType, -1).toInt();
    const int format = chosen.values.value(kValueFormat, -1).toInt();
    const bool perTrack = chosen.values.value(kValuePerTrack).toBool();
    const bool atMarkers = chosen.values.value(kValueAtMarkers).toBool();
    if (path.isEmpty())
        return;

    LONGLONG length = 0;
    // An unknown length does not stop the export; it is estimated as 0 bytes.
    if (FAILED(mix->GetMixLength(&length)))
        length = 0;
    const ULONGLONG size = EstimatedExportSize(length, chosen.values.value(kValueBitRate).toUInt());
    if (DiskSpaceLow(path, size)) {
        Tell(IDS_EXPORT_DISK_SPACE_LOW, PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    // The limit holds for every format chosen. At 1,411,200 bit/s, or 176,400 bytes a second, it
    // is reached at 24,348 seconds, about 6 hours 45 minutes.
    if (size >= kLargestExport) {
        Tell(IDS_EXPORT_TOO_LARGE, PromptButtons::Ok, PromptIcon::None);
        return;
    }

    PLAYER_EXPORTSETTINGS settings;
    InitExportSettings(settings);
    settings.typeId = type;
    settings.formatId = format;
    settings.perTrack = perTrack ? 1 : 0;
    settings.splitAtMarkers = atMarkers ? 1 : 0;
    const ExportOutcome outcome = RunExport(*mix, path, settings);
    // Leaving here also skips the two settings below, so type and format are remembered only from
    // an export that started, even if it was then cancelled or failed.
    if (outcome == ExportOutcome::NotStarted)
        return;
    if (outcome == ExportOutcome::Done)
        Tell(perTrack || atMarkers ? IDS_EXPORT_DONE_SPLIT : IDS_EXPORT_DONE, PromptButtons::Ok,
             PromptIcon::Information);
    mix->EndExport();
    (void)WriteSettingDword(kExportTypeSetting, DWORD(type));
    (void)WriteSettingDword(kExportFormatSetting, DWORD(format));
}

void CCvEngineMgr::ExportToDevice()
{
    auto mix = QueryMix();
    if (!mix || !ConfirmExportWhileProfiling())
        return;
    auto player = Query<IPlayer>(m_engine.Get(), IID_IPlayer);
    int firstId = 0;
    // Asking for index 0 alone tells whether any device is listed; the null arguments are details
    // not needed yet.
    if (!player || player->GetExportDevice(0, &firstId, nullptr, nullptr, nullptr, nullptr) != S_OK) {
        Tell(IDS_EXPORT_NO_DEVICES, PromptButtons::Ok, PromptIcon::None);
        return;
    }
    const DialogResult chosen = m_dialogs.Run(QStringLiteral("ExportToDevice"), m_promptParent, {});
    if (chosen.button != kButtonOk)
        return;
    const int deviceId = chosen.values.value(kValueDevice).toInt();
    const int format = chosen.values.value(kValueFormat).toInt();
    const ULONG bitRate = chosen.values.value(kValueBitRate, uint(kCdBitRate)).toUInt();

    WaitCursor wait;
    for (int index = 0;; ++index) {
        int id = 0;
        int subId = 0;
        ULONGLONG capacity = 0;
        ULONGLONG freeSpace = 0;
        // The devices are listed afresh after the dialog. If the chosen one is gone by now, the
        // list ends here and nothing is exported.
        if (player->GetExportDevice(index, &id, &subId, nullptr, &capacity, &freeSpace) != S_OK)
            return;
        if (id != deviceId)
            continue;

        LONGLONG length = 0;
        if (FAILED(mix->GetMixLength(&length)))
            length = 0;
        const ULONGLONG size = EstimatedExportSize(length, bitRate);
        bool deleteFiles = false;
        // A capacity of 0: the device does not report its space, so there is nothing to compare.
        if (capacity != 0 && capacity < size) {
            // Total capacity is compared before free space, because deleting files cannot help a
            // device that is too small even when empty.
            Tell(IDS_EXPORT_DEVICE_TOO_SMALL, PromptButtons::Ok, PromptIcon::None);
            return;
        }
        // With a capacity of 2,000,000,000 bytes, 100,000,000 free and an export of 635,040,000,
        // the user is asked; any answer but Yes ends the command before anything is rendered.
        if (capacity != 0 && freeSpace < size) {
            if (Tell(IDS_EXPORT_DEVICE_DELETE_FILES, PromptButtons::YesNo, PromptIcon::Question) != PromptAnswer::Yes)
                return;
            deleteFiles = true;
        }
        CCVString folder;
        (void)mix->GetEngineDataFolder(&folder);
        CCVString target = folder;
        CCVFile::AppendPath(target, ToCv(FrontEndString(IDS_EXPORT_DEVICE_TEMP_NAME)));
        const QString path = ToQString(target);
        // The mix is rendered to a file in the engine's data folder, so that disk needs room for
        // the whole export too, besides the device.
        if (DiskSpaceLow(path, size)) {
            Tell(IDS_EXPORT_DEVICE_TEMP_SPACE, PromptButtons::Ok, PromptIcon::None);
            return;
        }
        if (size >= kLargestExport) {
            Tell(IDS_EXPORT_TOO_LARGE, PromptButtons::Ok, PromptIcon::None);
            return;
        }

        PLAYER_EXPORTSETTINGS settings;
        InitExportSettings(settings);
        // The type and both split options keep their zeros from InitExportSettings: a device
        // export is one undivided file.
        settings.formatId = format;
        settings.title = ToCv(chosen.values.value(kValueTitle).toString());
        settings.artist = ToCv(chosen.values.value(kValueArtist).toString());
        settings.exportFlags = DWORD(id);
        // The engine reads any bit besides the device marker as "empty the device first".
        settings.deviceSubId = deleteFiles ? 1u : 0u;
        const ExportOutcome outcome = RunExport(*mix, path, settings);
        if (outcome == ExportOutcome::NotStarted)
            return;
        if (outcome == ExportOutcome::Done)
            Tell(IDS_EXPORT_DEVICE_DONE, PromptButtons::Ok, PromptIcon::Information);
        // Reached after Done, Cancelled and Failed alike, so every export that started is closed.
        mix->EndExport();
        return;
    }
}
