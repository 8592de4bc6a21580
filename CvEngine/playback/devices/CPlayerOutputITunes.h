// The wave export that hands its one file to the iTunes application and deletes it. The file
// is named "title - artist.wav" in the folder of the given path and rendered as by the wave
// export (the first 70 percent of the progress); the hand-over takes the rest.
//
// This platform has no iTunes automation server: the hand-over fails with
// REGDB_E_CLASSNOTREG, reported through IProgressStatus::SetError, and the rendered file is
// deleted as after every hand-over. A per-track request renders the one file all the same
// (this output records no splits).
#pragma once

#include "CPlayerOutputWaveFile.h"

class CPlayerOutputITunes : public CPlayerOutputWaveFile {
public:
    // The class is not registered: no automation server to create.
    static constexpr HRESULT kHrClassNotRegistered = static_cast<HRESULT>(0x80040154u);
    // Tries to open the finished file before the hand-over, one second apart.
    static constexpr int kOpenTries = 10;
    static constexpr DWORD kOpenRetryMs = 1000;

    CPlayerOutputITunes();
    ~CPlayerOutputITunes() override;

    // Position 0: keeps artist and title and names the file "title - artist.wav" (made safe
    // as a file name); other positions are ignored. S_OK.
    HRESULT AddTrack(ULONGLONG position, const CCVString* title, const CCVString* artist,
                     const CCVString* album) override;
    // As the wave export, always as one file.
    HRESULT OpenFile(const CCVString* path, BOOL oneFilePerTrack) override;

    const CCVString& GetFileName() const { return m_fileName; }

protected:
    void ProgressHook() override;
    void EndHook() override;
    void BeginHook() override;

private:
    // Creates the application's automation object. Here: kHrClassNotRegistered.
    static HRESULT CreateApplication();

    CCVString m_fileName;
    CCVString m_artist;
    CCVString m_title;
};
