/*
 * Connects the export and CD dialogs to callers that know them only by name. Each runner builds
 * its dialog on the stack and runs it modally; the export runners then copy the dialog's members
 * into the result map, so callers need none of the dialog classes. RunCdBurn is such a caller: it
 * gets a writer from the mix manager, sends the pointer through the value map to the "CdrWrite"
 * runner and shuts the writer down afterwards.
 */
#include "ExportDialogs.h"

#include <QVariant>

#include "CCdrWriteDlg.h"
#include "CCvFrontEndApp.h"
#include "CExpToDevOptionsDlg.h"
#include "CExportOptionsDlg.h"
#include "CExtSaveAsDlg.h"
#include "FrameStrings.h"
#include "IMixManager.h"
#include "StringTable.h"
#include "seams/UiPrompts.h"

// The two callbacks are copied into the runners, but "CdrWrite" holds factory by reference, so
// that object must still exist when the runner is called.
void RegisterExportDialogs(DialogFactory& factory, std::function<IUnknown*()> engine,
                           std::function<IUiPrompts&()> prompts)
{
    factory.Register(QStringLiteral("ExportOptions"), [](QWidget* parent, const QVariantMap&) {
        DialogResult result;
        CExportOptionsDlg dialog(parent);
        result.button = dialog.DoModal();
        // The values are filled in after Cancel too; callers must look at the button first.
        result.values.insert(QStringLiteral("file"), dialog.m_toFile);
        result.values.insert(QStringLiteral("device"), dialog.m_toDevice);
        return result;
    });
    factory.Register(QStringLiteral("ExportToFile"), [engine](QWidget* parent, const QVariantMap& values) {
        DialogResult result;
        IUnknown* object = engine ? engine() : nullptr;
        // The untouched result still has button 2, which is Cancel.
        if (!object)
            return result;
        CExtSaveAsDlg dialog(object, parent);
        dialog.setWindowTitle(FrontEndString(IDS_EXPORT_SAVE_TITLE));
        // A caller that gives no type or format gets -1, meaning none chosen.
        dialog.m_typeId = values.value(QStringLiteral("type"), -1).toInt();
        dialog.m_formatId = values.value(QStringLiteral("format"), -1).toInt();
        // The user's documents, not the folder the program happens to run in.
        dialog.m_folder = GetMyDocumentsFolder();
        dialog.BuildFilter();
        result.button = dialog.DoModal();
        result.values.insert(QStringLiteral("path"), dialog.m_path);
        result.values.insert(QStringLiteral("type"), dialog.m_typeId);
        result.values.insert(QStringLiteral("format"), dialog.m_formatId);
        result.values.insert(QStringLiteral("bitRate"), uint(dialog.m_bitRate));
        result.values.insert(QStringLiteral("perTrack"), dialog.m_perSong);
        result.values.insert(QStringLiteral("atMarkers"), dialog.m_atMarkers);
        return result;
    });
    factory.Register(QStringLiteral("ExportToDevice"), [engine](QWidget* parent, const QVariantMap&) {
        DialogResult result;
        IUnknown* object = engine ? engine() : nullptr;
        if (!object)
            return result;
        CExpToDevOptionsDlg dialog(object, parent);
        result.button = dialog.DoModal();
        result.values.insert(QStringLiteral("device"), dialog.m_deviceId);
        result.values.insert(QStringLiteral("format"), dialog.m_formatId);
        result.values.insert(QStringLiteral("bitRate"), uint(dialog.m_bitRate));
        result.values.insert(QStringLiteral("artist"), dialog.m_artist);
        result.values.insert(QStringLiteral("title"), dialog.m_title);
        return result;
    });
    factory.Register(QStringLiteral("CdrWrite"), [prompts, &factory](QWidget* parent, const QVariantMap& values) {
        DialogResult result;
        // The pointer must have been stored as an IBurnCdr* turned into void*, as RunCdBurn does,
        // because the cast back adjusts nothing. A missing entry yields null and ends in Cancel.
        auto* burner = static_cast<IBurnCdr*>(values.value(QStringLiteral("burner")).value<void*>());
        if (!burner || !prompts)
            return result;
        CCdrWriteDlg dialog(burner, prompts(), factory, parent);
        result.button = dialog.DoModal();
        return result;
    });
}

void RunCdBurn(IMixManager& mix, IDialogFactory& dialogs, IUiPrompts& prompts, QWidget* parent)
{
    IBurnCdr* output = nullptr;
    // Success without a writer is treated like a failure, and a writer handed out despite a
    // failure code is released.
    if (FAILED(mix.BurnCd(&output)) || output == nullptr) {
        if (output)
            output->Release();
        (void)prompts.MessageBox(parent, FrontEndString(IDS_CDR_ENGINE_MISSING), FrontEndString(IDS_APP_NAME),
                                 PromptButtons::Ok, PromptIcon::Error);
        return;
    }
    const CSmartPtr<IBurnCdr> burner(output);
    (void)dialogs.Run(QStringLiteral("CdrWrite"), parent,
                      {{QStringLiteral("burner"), QVariant::fromValue(static_cast<void*>(output))}});
    // Only S_OK means already aborted; with other answers Abort is called. The dialog's result
    // plays no part, so this also covers a dialog that never ran.
    if (burner->IsAborted() != S_OK)
        (void)burner->Abort();
    mix.EndExport();
}
