// The engine asks the front end through this object for a music file that is no longer where
// the playlist or library says. It asks the user with the "FindMusicFile" dialog; without that
// dialog (or when the user cancels) the file is skipped.
#pragma once

#include <atomic>

#include "IFindMusicFile.h"

class IDialogFactory;
class QWidget;

class CFindMusicFile final : public IFindMusicFile {
public:
    CFindMusicFile(IDialogFactory& dialogs, QWidget* parent) : m_dialogs(dialogs), m_parent(parent) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return ULONG(++m_refs); }
    ULONG Release() override;

    HRESULT LocateFile(const CCVString& missingPath, CCVString* second, CCVString* newPath) override;
    HRESULT ResetChoice() override { return S_OK; }

private:
    ~CFindMusicFile() = default;

    IDialogFactory& m_dialogs;
    QWidget* m_parent;
    std::atomic<long> m_refs{1};
};
