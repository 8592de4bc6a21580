// The engine asks the front end through this object for a music file that is no longer where
// the playlist or library says. It asks the user with the kDialogFindMusicFile prompt (skip
// the file or point to its new location), then, for a new location, with an open-file dialog.
// A choice made with "Do this again next time" answers the rest of the batch without a prompt
// until ResetChoice. The folder of the last file chosen is where the next open-file dialog
// starts.
//
// LocateFile runs inside an engine call on the UI thread; while it asks (IsAsking), the frame
// leaves the engine alone, since the prompt's modal loop keeps dispatching the frame's timer.
#pragma once

#include <QString>

#include <atomic>

#include "IFindMusicFile.h"

class IDialogFactory;
class IUiPrompts;
class QWidget;

class CFindMusicFile final : public IFindMusicFile {
public:
    // The remembered choice: ask, or the prompt's option button (LibraryDialogs.h).
    static constexpr int kChoiceAsk = 0;

    // dialogs and prompts must outlive the object; parent owns the prompts it shows.
    CFindMusicFile(IDialogFactory& dialogs, IUiPrompts& prompts, QWidget* parent)
        : m_dialogs(dialogs), m_prompts(prompts), m_parent(parent)
    {
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override;

    // S_OK with *newPath set to an existing file the user chose; S_FALSE when the file is
    // skipped (by choice, a remembered skip, Cancel, or a chosen path that does not exist);
    // E_POINTER without newPath.
    HRESULT LocateFile(const CCVString& missingPath, CCVString* second, CCVString* newPath) override;
    HRESULT ResetChoice() override;

    // True while LocateFile shows its prompt or its open-file dialog.
    bool IsAsking() const { return m_asking; }
    int RememberedChoice() const { return m_choice; }
    const QString& RememberedFolder() const { return m_folder; }

    // The open-file dialog for missingPath: the chosen file when it exists, else empty.
    QString BrowseForFile(const QString& missingPath);

private:
    ~CFindMusicFile() = default;

    IDialogFactory& m_dialogs;
    IUiPrompts& m_prompts;
    QWidget* m_parent;
    int m_choice = kChoiceAsk;
    QString m_folder;
    bool m_asking = false;
    std::atomic<long> m_refs{1};
};
