/*
 * Opens the options sheet and the output dialog on request, each over the engine object fetched at
 * that moment. Without an engine, or without its player for the output dialog, the handler returns
 * the default result and shows nothing.
 */
#include "OptionsDialogs.h"

#include "COptionsDlgOutput.h"
#include "COptionsDlgSheet.h"
#include "EngineQuery.h"
#include "IPlayer.h"

void RegisterOptionsDialogs(DialogFactory& factory, std::function<IUnknown*()> engine)
{
    // The factory is captured by reference because the sheet opens further dialogs through it; the
    // engine function is copied, since the parameter ends with this call.
    factory.Register(kDialogOptions, [&factory, engine](QWidget* parent, const QVariantMap& values) {
        DialogResult result;
        IUnknown* object = engine ? engine() : nullptr;
        if (!object)
            return result;
        // A missing "page" value opens page 0.
        COptionsDlgSheet sheet(object, factory, values.value(QStringLiteral("page"), 0).toInt(), parent);
        result.button = sheet.exec() == QDialog::Accepted ? 1 : 2;
        return result;
    });
    factory.Register(kDialogOptionsOutput, [engine](QWidget* parent, const QVariantMap&) {
        DialogResult result;
        IUnknown* object = engine ? engine() : nullptr;
        const CSmartPtr<IPlayer> player = frontend::Query<IPlayer>(object, IID_IPlayer);
        if (!player)
            return result;
        COptionsDlgOutput dialog(player.Get(), parent);
        result.button = dialog.exec() == QDialog::Accepted ? 1 : 2;
        return result;
    });
}
