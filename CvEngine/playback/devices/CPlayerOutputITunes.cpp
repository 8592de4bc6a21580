#include "CPlayerOutputITunes.h"

#include <chrono>
#include <thread>

#include "CCVFile.h"

CPlayerOutputITunes::CPlayerOutputITunes() = default;
CPlayerOutputITunes::~CPlayerOutputITunes() = default;

HRESULT CPlayerOutputITunes::AddTrack(ULONGLONG position, const CCVString* title, const CCVString* artist,
                                      const CCVString*)
{
    if (position != 0)
        return S_OK;
    m_artist = artist ? *artist : CCVString();
    m_title = title ? *title : CCVString();
    CCVString name;
    name.Format(u"%s - %s", m_title.GetText(), m_artist.GetText());
    // The extension is added to the whole name, so a dot in the artist keeps the text after it.
    m_fileName = MakeSafeFileName(name);
    m_fileName.Append(u".wav");
    return S_OK;
}

HRESULT CPlayerOutputITunes::OpenFile(const CCVString* path, BOOL)
{
    return CPlayerOutputWaveFile::OpenFile(path, FALSE);
}

void CPlayerOutputITunes::BeginHook()
{
    CCVString folder;
    CCVFile::GetFolderPart(folder, m_path);
    CCVFile::AppendPath(folder, m_fileName);
    m_path = folder;
}

void CPlayerOutputITunes::ProgressHook()
{
    m_callback->SetProgress(m_totalLength ? float(0.7 * double(m_bytesWritten) / double(m_totalLength)) : 0.0f);
}

HRESULT CPlayerOutputITunes::CreateApplication()
{
    return kHrClassNotRegistered;
}

void CPlayerOutputITunes::EndHook()
{
    // The importer may still hold the file for a moment: wait until it opens for writing.
    for (int attempt = 0; attempt < kOpenTries; ++attempt) {
        if (m_callback->IsCancelRequested() == S_OK)
            return;
        CCVFile probe;
        if (probe.Open(m_path, CCVFile::modeReadWrite) == 0) {
            probe.GetLength();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kOpenRetryMs));
    }
    const HRESULT hr = CreateApplication();
    CCVFile::Delete(m_path);
    if (FAILED(hr))
        m_callback->SetError(hr);
}
