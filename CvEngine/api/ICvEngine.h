// The engine object as the front end reaches it. The front end creates the engine
// (CCvEngineMain) in-process, calls Initialize once, calls UpdateEngine every 25 ms on the UI
// thread (then drains its UI update queue), reaches every engine part only through
// QueryInterface on the engine, and ends with ShutDown and the final Release.
//
// Every operation runs on the UI thread. The order of the operations is the interface's
// layout: new operations are only ever added at the end.
#pragma once

#include "CCVString.h"
#include "Unknown.h"
#include "WinTypes.h"

class ICatDisplayItemMgr;
class IFindMusicFile;

// {814BE767-5ACF-499C-9568-69BEE55EC291}
constexpr IID IID_ICvEngine = {0x814BE767, 0x5ACF, 0x499C, {0x95, 0x68, 0x69, 0xBE, 0xE5, 0x5E, 0xC2, 0x91}};

class ICvEngine : public IUnknown {
public:
    // Builds the engine. frame: the front end's frame window, handed to the player only (NULL
    // without a front end). video: the outside video module's object, or NULL (the engine then
    // runs without video). logging non-zero: "corvantide.log" is created in the program folder.
    // S_OK; S_FALSE when already initialised (nothing happens); E_FAIL when the settings key
    // cannot be opened (nothing is made); the library's failure when it cannot start. After a
    // failure everything made so far is stopped and released: ShutDown, Release or another
    // Initialize are safe.
    virtual HRESULT Initialize(HWND frame, IUnknown* video, int logging) = 0;
    // Stops the parts (recorder, previewer, video module, mix manager, library; each joins its
    // own workers with its own bound), then waits a bounded time until no engine worker thread
    // is left. S_OK; the first part's failure, or the wait's time-out code when workers remain.
    // The parts stay held until the final Release. Safe before or after a failed Initialize.
    virtual HRESULT ShutDown() = 0;
    // Opens a playlist (format by extension, CPlaylistFiles.h; empty path: the default
    // playlist). append zero replaces the mix, non-zero adds the playlist's primary tracks at
    // the end. *version and *warnings (may be NULL) start at 0; *version receives a mix file's
    // version (below 0x60009 the file was converted), bit 0 of *warnings an effect that is not
    // available. S_OK when tracks were loaded, S_FALSE when none (the mix unchanged), E_FAIL
    // without mix manager.
    virtual HRESULT OpenPlayList(const CCVString& path, int append, ULONG* version, ULONG* warnings) = 0;
    // Saves the mix (format by extension; empty path: the default playlist). S_OK; E_FAIL when
    // it could not be written (an existing file is kept as it was; the modified flag stays);
    // CPlaylistFiles::kHrMusicFilesNotCopied (a success code) when copyMusicFiles left some
    // music files out.
    virtual HRESULT SavePlayList(const CCVString& path, int copyMusicFiles) = 0;
    // Restores the mix of the last session: S_OK when restored, S_FALSE when there was none.
    virtual HRESULT RecoverPreviousSession() = 0;
    // Replaces the mix with an empty one.
    virtual HRESULT ClearPlayList() = 0;
    // Hands the front end's missing-file dialog to the file mapper (one reference kept) / takes
    // it back. E_FAIL without a file mapper; detaching answers S_FALSE when none was attached.
    virtual HRESULT AttachIFindMusicFile(IFindMusicFile* callback) = 0;
    virtual HRESULT DetachIFindMusicFile() = 0;
    // A further library view with a UI queue of its own (a member of the engine's queue group),
    // chained behind the default view and refreshed. *view: the caller's reference. E_POINTER;
    // E_FAIL when it cannot be made (before Initialize, or after ShutDown).
    virtual HRESULT CreateCatDisplayItemMgr(ICatDisplayItemMgr** view) = 0;
    // Asks the outside publishing module to test the FTP settings; its result, E_FAIL when the
    // module cannot be loaded.
    virtual HRESULT TestFtpConnection(const CCVString& server, const CCVString& folder, const CCVString& user,
                                      const CCVString& password, ULONG* result) = 0;
    // The 25 ms tick: advances the play managers, extends looping tracks, counts down a
    // deferred recalculation and ticks the library previewer. Always S_OK (nothing is done
    // before Initialize or after ShutDown).
    virtual HRESULT UpdateEngine() = 0;

protected:
    ~ICvEngine() = default;
};
