/*
 * Asks before a large insertion unless a stored setting has silenced the question.
 */
#include "ConfirmPlaylistSize.h"

#include "DialogFactory.h"
#include "SettingsStore.h"

BOOL ConfirmPlaylistSize(IDialogFactory* dialogs, QWidget* parent)
{
    if (ReadSettingDword(u"Skip Playlist Size Warning", 0) != 0)
        return TRUE;
    if (dialogs == nullptr)
        return FALSE;
    const DialogResult result = dialogs->Run(QString::fromLatin1(kDialogPlaylistSizeWarn), parent, {{"skip", false}});
    // An unregistered dialog comes back with button 2, so it counts as a refusal.
    if (result.button != 1)
        return FALSE;
    (void)WriteSettingDword(u"Skip Playlist Size Warning", result.values.value("skip").toBool() ? 1 : 0);
    return TRUE;
}
