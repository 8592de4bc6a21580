// The "Options" sheet: the "Music Files", "Library" and "Audio Output" pages in one tab widget.
// A page reads its values when it is first shown; OK lets each shown page write its values
// back, in page order; a page never shown writes nothing, and Cancel writes nothing.
#pragma once

#include <QDialog>

#include <vector>

class COptionsDlgAudioOutput;
class COptionsDlgCatalog;
class COptionsDlgCatUpdate;
class COptionsPage;
class IDialogFactory;
class IUnknown;
class QTabWidget;

class COptionsDlgSheet final : public QDialog {
    Q_OBJECT
public:
    enum Page : int { kPageMusicFiles = 0, kPageLibrary = 1, kPageAudioOutput = 2, kPageCount = 3 };

    // engine: the engine object the pages ask for the library and the player (may be null:
    // the pages then show nothing to change). startPage out of range opens the first page.
    COptionsDlgSheet(IUnknown* engine, IDialogFactory& dialogs, int startPage, QWidget* parent = nullptr);

    // Shows page index (initialising it the first time).
    void ShowPage(int index);
    bool WasShown(int index) const;
    void accept() override;

    QTabWidget* Tabs() const { return m_tabs; }
    COptionsDlgCatalog* MusicFilesPage() const { return m_musicFiles; }
    COptionsDlgCatUpdate* LibraryPage() const { return m_library; }
    COptionsDlgAudioOutput* AudioOutputPage() const { return m_audioOutput; }

private:
    void OnCurrentChanged(int index);

    QTabWidget* m_tabs;
    COptionsDlgCatalog* m_musicFiles;
    COptionsDlgCatUpdate* m_library;
    COptionsDlgAudioOutput* m_audioOutput;
    std::vector<COptionsPage*> m_pages;
    std::vector<bool> m_shown;
};
