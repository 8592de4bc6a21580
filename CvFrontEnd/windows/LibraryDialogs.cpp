/*
 * Connects dialog names to handlers that build, run and read the library's dialogs. A handler
 * takes its inputs from the value map, creates the dialog on the stack, runs it through the
 * prompts object and copies the answers into the result before the dialog is destroyed. Answers
 * are added only after OK, or not at all for dialogs that report just a button. Handlers that need
 * the engine ask for it when they run, so registration can come before the engine exists.
 */
#include "LibraryDialogs.h"

#include <QFileDialog>

#include "CCatAddFilesDlg.h"
#include "CCatCleanUpDlg.h"
#include "CCatFileError.h"
#include "CCatItemDelDlg.h"
#include "CCatItemPropDlg.h"
#include "CCategAddDlg.h"
#include "CCategAddToDlg.h"
#include "CCategDeleteDlg.h"
#include "CMusicFileNoAccessDlg.h"
#include "EngineQuery.h"
#include "ICatDisplayItem.h"
#include "ICatPreviewer.h"
#include "ICategoryManager.h"
#include "seams/UiPrompts.h"

namespace {

constexpr int kOk = 1;
constexpr int kCancel = 2;

// Turns Qt's end codes (Accepted 1, Rejected 0) into button numbers 1 and 2. Any other code also
// becomes Cancel, so a dialog with an extra button must test its code before calling this.
int Button(int code)
{
    return code == QDialog::Accepted ? kOk : kCancel;
}

// Asks for the engine object afresh on each use instead of keeping a pointer that could go stale.
// An empty engine function counts as no engine.
template <typename T>
CSmartPtr<T> EngineInterface(const std::function<IUnknown*()>& engine, const IID& iid)
{
    return frontend::Query<T>(engine ? engine() : nullptr, iid);
}

}  // namespace

void RegisterLibraryDialogs(DialogFactory& factory, std::function<IUnknown*()> engine, IUiPrompts& prompts,
                            const IClock& clock)
{
    // The handlers run after this function has returned, so they hold copies of these pointers and
    // of the engine function; a reference to the engine parameter would dangle.
    IUiPrompts* p = &prompts;
    const IClock* c = &clock;

    factory.Register(kDialogCatAddFiles, [p](QWidget* parent, const QVariantMap&) {
        CCatAddFilesDlg dialog(parent);
        DialogResult result;
        result.button = Button(p->RunModal(&dialog));
        if (result.button != kOk)
            return result;
        // One file before a folder before the watched folders, should more than one be set.
        const char* choice = dialog.m_addFile ? "files" : dialog.m_addFolder ? "folder"
                                                    : dialog.m_monitorFolders ? "monitored"
                                                                              : "";
        // An OK with no option set still inserts "choice", as an empty text.
        result.values.insert(QStringLiteral("choice"), QString::fromLatin1(choice));
        return result;
    });

    factory.Register(kDialogCategoryNew, [p](QWidget* parent, const QVariantMap&) {
        CCategAddDlg dialog(parent);
        DialogResult result;
        result.button = Button(p->RunModal(&dialog));
        if (result.button == kOk)
            result.values.insert(QStringLiteral("name"), dialog.m_name);
        return result;
    });

    factory.Register(kDialogCategoryAddTo, [p, engine](QWidget* parent, const QVariantMap& values) {
        DialogResult result;
        // Declared before the dialog and so destroyed after it: the raw pointer given to the
        // dialog stays valid throughout.
        CSmartPtr<ICategoryManager> categories = EngineInterface<ICategoryManager>(engine, IID_ICategoryManager);
        if (!categories)
            return result;
        std::vector<LONG> items;
        // A missing "items" value gives an empty list, and the dialog still opens.
        for (const QVariant& id : values.value(QStringLiteral("items")).toList())
            items.push_back(LONG(id.toLongLong()));
        CCategAddToDlg dialog(categories.Get(), std::move(items), *p, parent);
        result.button = Button(p->RunModal(&dialog));
        if (result.button == kOk)
            result.values.insert(QStringLiteral("categoryId"), qulonglong(dialog.m_categoryId));
        return result;
    });

    factory.Register(kDialogCategoryDelete, [p, engine](QWidget* parent, const QVariantMap&) {
        DialogResult result;
        CSmartPtr<ICategoryManager> categories = EngineInterface<ICategoryManager>(engine, IID_ICategoryManager);
        if (!categories)
            return result;
        CCategDeleteDlg dialog(categories.Get(), parent);
        result.button = Button(p->RunModal(&dialog));
        return result;
    });

    // Reports only the button; this handler starts no clean-up itself.
    factory.Register(kDialogCleanUpLibrary, [p](QWidget* parent, const QVariantMap&) {
        CCatCleanUpDlg dialog(parent);
        DialogResult result;
        result.button = Button(p->RunModal(&dialog));
        return result;
    });

    factory.Register(kDialogDeleteOptions, [p](QWidget* parent, const QVariantMap& values) {
        CCatItemDelDlg dialog(parent);
        // The stored choice must be set before the dialog runs, so that the user sees it; a
        // missing value counts as false.
        dialog.Preset(values.value(QStringLiteral("deleteFile")).toBool());
        DialogResult result;
        result.button = Button(p->RunModal(&dialog));
        if (result.button == kOk) {
            result.values.insert(QStringLiteral("deleteFile"), dialog.m_deleteFile);
            result.values.insert(QStringLiteral("keepFile"), dialog.m_keepFile);
            result.values.insert(QStringLiteral("dontAsk"), dialog.m_dontAsk);
        }
        return result;
    });

    factory.Register(kDialogFindMusicFile, [p](QWidget* parent, const QVariantMap& values) {
        CCatFileError dialog(values.value(QStringLiteral("path")).toString(), parent);
        DialogResult result;
        result.button = Button(p->RunModal(&dialog));
        if (result.button == kOk) {
            result.values.insert(QStringLiteral("option"), dialog.m_option);
            result.values.insert(QStringLiteral("again"), dialog.m_again);
        }
        return result;
    });

    factory.Register(kDialogMusicFileNoAccess, [p](QWidget* parent, const QVariantMap& values) {
        CMusicFileNoAccessDlg dialog(values.value(QStringLiteral("files")).toStringList(), parent);
        const int code = p->RunModal(&dialog);
        DialogResult result;
        // Retry is tested first because Button would turn 40072 into Cancel. "giveUp" is reported
        // for OK alone, not for Retry.
        result.button = code == kMusicFileRetry ? kMusicFileRetry : Button(code);
        if (result.button == kOk)
            result.values.insert(QStringLiteral("giveUp"), dialog.m_dontTryAgain);
        return result;
    });

    factory.Register(kDialogEditTag, [p, c, engine](QWidget* parent, const QVariantMap& values) {
        DialogResult result;
        // The pointer travels as void*, so the caller must store exactly an ICatDisplayItem*. A
        // pointer to a derived class put in directly could come back with the wrong address.
        auto* item = static_cast<ICatDisplayItem*>(values.value(QStringLiteral("item")).value<void*>());
        if (!item)
            return result;
        CSmartPtr<ICatPreviewer> previewer;
        previewer.AssignRaw(static_cast<ICatPreviewer*>(values.value(QStringLiteral("previewer")).value<void*>()));
        // The engine is asked only when the caller passed no previewer. Unlike a missing item, a
        // missing previewer does not stop the dialog: it is opened with a null one.
        if (!previewer)
            previewer = EngineInterface<ICatPreviewer>(engine, IID_ICatPreviewer);
        CCatItemPropDlg dialog(item, previewer.Get(), *c, parent);
        // QDialog has no hook of this name, so the set-up has to be called by hand before the
        // dialog is shown.
        dialog.OnInitDialog();
        result.button = Button(p->RunModal(&dialog));
        return result;
    });

    factory.Register(kDialogFolderBrowser, [p](QWidget* parent, const QVariantMap& values) {
        // Qt's own folder dialog, so that it looks and behaves the same on every desktop.
        QFileDialog dialog(parent, values.value(QStringLiteral("title")).toString(),
                           values.value(QStringLiteral("folder")).toString());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        // ShowDirsOnly takes effect only in Directory mode, which is why the two are set together.
        dialog.setOption(QFileDialog::ShowDirsOnly);
        DialogResult result;
        result.button = Button(p->RunModal(&dialog));
        // Qt's dialog can name a current folder even after Cancel, so the button is checked as
        // well as the list.
        const QStringList chosen = dialog.selectedFiles();
        if (result.button == kOk && !chosen.isEmpty())
            result.values.insert(QStringLiteral("folder"), chosen.first());
        return result;
    });
}
