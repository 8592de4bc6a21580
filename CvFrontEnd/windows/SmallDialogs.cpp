/*
 * Registers a factory for each small dialog, which builds the dialog on the stack, runs it through
 * the prompts service and turns its members into named result values. Each lambda holds its own
 * copy of the services record and calls the accessors in it when the dialog opens, so a later
 * change of engine is picked up. Dialogs that need an engine interface fetch it first and return
 * the untouched result if it is absent. The smart playlist entry goes further than collecting
 * input: after OK it also has the playlist generated.
 */
#include "SmallDialogs.h"

#include "CAboutDlg.h"
#include "CPlaylistSaveAsDlg.h"
#include "CPlaylistSizeWarnDlg.h"
#include "CRecordDlg.h"
#include "CTutorialHtmlFrameDlg.h"
#include "CVideoBadPerfDlg.h"
#include "ConfirmPlaylistSize.h"
#include "EngineQuery.h"
#include "GeneratePlaylist.h"
#include "ICatalog.h"
#include "ICvEngine.h"
#include "IRecorder.h"
#include "ImportFromiTunes.h"
#include "SmartPlaylistDlg.h"
#include "seams/UiPrompts.h"
#include "seams/UrlOpener.h"

using frontend::Query;
using frontend::ToQString;

namespace {

// Any code other than Accepted, such as the one from closing the window, becomes 2.
int Button(int code)
{
    return code == QDialog::Accepted ? 1 : 2;
}

// Every field goes in whether or not its box was ticked; an unticked criterion shows the record's
// default, so a reader must look at the matching flag first.
QVariantMap OptionValues(const GeneratePlaylistOptions& options)
{
    return {{QStringLiteral("limitCount"), options.limitCount},
            {QStringLiteral("count"), qulonglong(options.count)},
            {QStringLiteral("useCategory"), options.useCategory},
            {QStringLiteral("categoryId"), int(options.categoryId)},
            {QStringLiteral("useTempoRange"), options.useTempoRange},
            {QStringLiteral("tempoLow"), int(options.tempoLow)},
            {QStringLiteral("tempoHigh"), int(options.tempoHigh)},
            {QStringLiteral("useText"), options.useText},
            {QStringLiteral("textField"), int(options.textField)},
            {QStringLiteral("text"), ToQString(options.text)}};
}

} // namespace

void RegisterSmallDialogs(DialogFactory& factory, SmallDialogServices services)
{
    // This must come before the registrations: each lambda copies services, and a copy taken
    // earlier would carry an empty function that throws when called.
    if (!services.generate)
        services.generate = [](ICvEngine& engine, const GeneratePlaylistOptions& options) {
            GeneratePlaylist(engine, options);
        };
    // Answers null both when no accessor was given and when the accessor has no engine, so callers
    // need a single check.
    auto engineOf = [services]() -> ICvEngine* { return services.engine ? services.engine() : nullptr; };

    factory.Register(QStringLiteral("ImportFromITunes"), [services, engineOf](QWidget* parent, const QVariantMap&) {
        DialogResult result;
        // The smart pointer is declared before the dialog and so outlives it, since the dialog
        // gets only the raw pointer.
        CSmartPtr<ICatalog> catalog = Query<ICatalog>(engineOf(), IID_ICatalog);
        if (!catalog.Get())
            return result;
        ImportFromiTunes dialog(catalog.Get(), parent);
        result.button = Button(services.prompts().RunModal(&dialog));
        // These values are filled in after Cancel too, so the opener has to look at the button
        // before using them.
        result.values.insert(QStringLiteral("playlist"), dialog.m_playlistName);
        result.values.insert(QStringLiteral("createCategories"), dialog.m_createCategories != FALSE);
        return result;
    });

    factory.Register(QStringLiteral("SmartPlaylist"), [services, engineOf](QWidget* parent, const QVariantMap&) {
        DialogResult result;
        ICvEngine* engine = engineOf();
        if (!engine)
            return result;
        SmartPlaylistDlg dialog(engine, services.prompts(), parent);
        result.button = Button(services.prompts().RunModal(&dialog));
        // After Cancel no values go back and nothing is generated.
        if (result.button != 1)
            return result;
        result.values = OptionValues(dialog.m_options);
        // engine was fetched before the dialog ran, so it has to stay valid until the dialog
        // closes and generation ends.
        services.generate(*engine, dialog.m_options);
        return result;
    });

    factory.Register(QStringLiteral("PlaylistSaveAs"), [services](QWidget* parent, const QVariantMap& values) {
        CPlaylistSaveAsDlg dialog(values.value(QStringLiteral("title")).toString(),
                                  values.value(QStringLiteral("filter")).toString(),
                                  values.value(QStringLiteral("extension")).toString(), parent);
        DialogResult result;
        result.button = Button(services.prompts().RunModal(&dialog));
        // The path is given only after OK, while the copy flag below goes back for either button.
        if (result.button == 1)
            result.values.insert(QStringLiteral("path"), dialog.m_path);
        result.values.insert(QStringLiteral("copyFiles"), dialog.m_copyMusicFiles != FALSE);
        return result;
    });

    factory.Register(QString::fromLatin1(kDialogPlaylistSizeWarn), [services](QWidget* parent, const QVariantMap&) {
        CPlaylistSizeWarnDlg dialog(parent);
        DialogResult result;
        result.button = Button(services.prompts().RunModal(&dialog));
        // The tick counts only together with OK: ticking the box and then pressing Cancel answers
        // false, unlike the video performance dialog below.
        result.values.insert(QStringLiteral("skip"), result.button == 1 && dialog.m_dontShowAgain != FALSE);
        return result;
    });

    factory.Register(QStringLiteral("About"), [services](QWidget* parent, const QVariantMap&) {
        CAboutDlg dialog(services.programFolder, services.prompts(), parent);
        DialogResult result;
        result.button = Button(services.prompts().RunModal(&dialog));
        return result;
    });

    factory.Register(QStringLiteral("Tutorial"), [services](QWidget* parent, const QVariantMap& values) {
        CTutorialHtmlFrameDlg dialog(services.programFolder, services.urls(), parent);
        // LoadPage takes no argument, so the page name has to be set before it is called. Its
        // result is dropped, and the dialog is shown either way.
        dialog.m_pageName = values.value(QStringLiteral("page")).toString();
        (void)dialog.LoadPage();
        DialogResult result;
        result.button = Button(services.prompts().RunModal(&dialog));
        result.values.insert(QStringLiteral("showWindow"), dialog.m_showWindow != FALSE);
        return result;
    });

    factory.Register(kDialogVideoBadPerformance, [services](QWidget* parent, const QVariantMap&) {
        CVideoBadPerfDlg dialog(parent);
        DialogResult result;
        result.button = Button(services.prompts().RunModal(&dialog));
        result.values.insert(QStringLiteral("dontShowAgain"), dialog.m_dontShowAgain != FALSE);
        return result;
    });

    factory.Register(kDialogRecord, [services, engineOf](QWidget* parent, const QVariantMap&) {
        DialogResult result;
        CSmartPtr<IRecorder> recorder = Query<IRecorder>(engineOf(), IID_IRecorder);
        // One check covers both a missing engine and an engine that offers no recorder.
        if (!recorder.Get())
            return result;
        CRecordDlg dialog(recorder.Get(), services.prompts(), parent);
        result.button = Button(services.prompts().RunModal(&dialog));
        return result;
    });
}
