/*
 * Puts two creators into the dialog factory. Each asks for the engine object, builds its dialog
 * from the named values, runs it modally and turns the outcome into a button number.
 */
#include "TrackDialogs.h"

#include "CTrackInfoPropDlg.h"
#include "CTrackPresetDlg.h"
#include "CSmartPtr.h"
#include "ICatalog.h"
#include "Unknown.h"

void RegisterTrackDialogs(DialogFactory& factory, std::function<IUnknown*()> engine)
{
    // The getter is copied into each creator, so both can run after this function has returned.
    factory.Register(kDialogTrackSettings, [engine](QWidget* parent, const QVariantMap& values) {
        DialogResult result;
        IUnknown* object = engine ? engine() : nullptr;
        if (!object)
            return result;
        // A missing trackId becomes -1, not the 0 that an empty QVariant converts to.
        CTrackInfoPropDlg dialog(LONG(values.value(QStringLiteral("trackId"), -1).toLongLong()), object, parent);
        dialog.m_title = values.value(QStringLiteral("title")).toString();
        result.button = dialog.DoModal() == QDialog::Accepted ? 1 : 2;
        return result;
    });
    factory.Register(kDialogTweaks, [engine](QWidget* parent, const QVariantMap& values) {
        DialogResult result;
        IUnknown* object = engine ? engine() : nullptr;
        void* p = nullptr;
        // The tweaks dialog works on ICatalog, so an engine object without that interface ends
        // here like a missing one.
        if (!object || FAILED(object->QueryInterface(IID_ICatalog, &p)) || !p)
            return result;
        const CSmartPtr<ICatalog> catalog(static_cast<ICatalog*>(p));
        CTrackPresetDlg dialog(catalog.Get(), LONG(values.value(QStringLiteral("catalogId")).toLongLong()),
                               LONG(values.value(QStringLiteral("trackId"), -1).toLongLong()), parent);
        result.button = dialog.DoModal() == QDialog::Accepted ? 1 : 2;
        return result;
    });
}
