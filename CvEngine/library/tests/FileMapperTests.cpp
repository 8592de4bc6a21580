// The file mapper: mixes, playlists and dropped files whose music files moved are mapped again
// to library items, through every place the mapper looks, with a scripted find dialog standing
// in for the front end's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "CCVFile.h"
#include "CFileMapper.h"
#include "CTrackInfoContainer.h"
#include "LibraryServicesTestSupport.h"
#include "MixFile.h"
#include "MixGlobals.h"

namespace {

using namespace svctest;

// The front end's find dialog as a script: answers by the missing file's name; an answer
// marked "for the rest" makes its folder the answer for every later file of the batch that is
// there, without asking, until ResetChoice.
class ScriptedFindDialog final : public IFindMusicFile {
public:
    struct Answer {
        std::string path;
        bool forTheRest = false;
    };

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!IsEqualGUID(riid, IID_IUnknown)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++m_count); }
    ULONG Release() override { return ULONG(--m_count); }

    HRESULT LocateFile(const CCVString& missingPath, CCVString* second, CCVString* newPath) override
    {
        EXPECT_TRUE(second != nullptr && second->IsEmpty());
        CCVString name;
        CCVFile::GetNamePart(name, missingPath);
        if (!m_restFolder.empty() && fs::exists(m_restFolder + "/" + name.ToUtf8())) {
            *newPath = U(m_restFolder + "/" + name.ToUtf8());
            return S_OK;
        }
        m_asked.push_back(missingPath.ToUtf8());
        const auto answer = m_answers.find(name.ToUtf8());
        if (answer == m_answers.end())
            return S_FALSE; // "skip"
        if (answer->second.forTheRest)
            m_restFolder = fs::path(answer->second.path).parent_path().string();
        *newPath = U(answer->second.path);
        return S_OK;
    }
    HRESULT ResetChoice() override
    {
        ++m_resets;
        m_restFolder.clear();
        return S_OK;
    }

    LONG Count() const { return m_count; }

    std::map<std::string, Answer> m_answers;
    std::vector<std::string> m_asked;
    int m_resets = 0;

private:
    std::atomic<LONG> m_count{1};
    std::string m_restFolder;
};

struct TrackSpec {
    std::string path;
    DWORD style = TRACKSTYLE_PRIMARY_WORD;
    CMusicFileId fileId; // stored in the mix when set
};

CMusicFileId ContentIdOf(const std::string& path)
{
    CMusicFileId id;
    EXPECT_TRUE(id.ComputeFromFile(U(path))) << path;
    return id;
}

void WriteMix(const std::string& mixPath, const std::vector<TrackSpec>& specs)
{
    CTrackInfoContainer tracks;
    LONG trackId = 1;
    for (const TrackSpec& entry : specs) {
        CTrackInfo* track = new CTrackInfo;
        track->SetTrackId(trackId++);
        track->SetFilePath(U(entry.path));
        track->SetStyleFlagsWord(entry.style);
        track->SetMusicFileId(entry.fileId);
        tracks.Add(track);
    }
    MIX_GLOBALS globals;
    MIXFILE_VERSIONINFO version;
    InitMixFileVersionInfo(&version);
    ASSERT_TRUE(WriteMixFile(&version, U(mixPath), &tracks, &globals, nullptr));
}

// Opens a mix as the mix manager does: the tracks, and the container named after the file.
void ReadMix(const std::string& mixPath, CTrackInfoContainer& tracks)
{
    MIX_GLOBALS globals;
    MIXFILE_VERSIONINFO version;
    ASSERT_TRUE(ReadMixFile(&version, U(mixPath), &tracks, &globals, nullptr, nullptr));
    tracks.SetName(U(mixPath));
}

std::vector<std::string> Paths(const CVectorArray<CCVString>& list)
{
    std::vector<std::string> out;
    for (const CCVString& path : list)
        out.push_back(path.ToUtf8());
    return out;
}

CVectorArray<CCVString> List(const std::vector<std::string>& paths)
{
    CVectorArray<CCVString> list;
    for (const std::string& path : paths)
        list.Add(U(path));
    return list;
}

class FileMapperTest : public ::testing::Test {
protected:
    FileMapperTest() : m_folders("mapper"), m_engine(m_folders.Root("program"), m_folders.Root("data"))
    {
        // A current folder longer than 260 characters.
        m_cwd = (m_folders.Path() / "cwd" / std::string(100, 'c') / std::string(100, 'd') / std::string(100, 'e'))
                    .string();
        fs::create_directories(m_cwd);
        for (const char* folder : {"music", "library2", "mixdir", "elsewhere"})
            fs::create_directories(m_folders.Path() / folder);
        char* old = getcwd(nullptr, 0);
        m_oldCwd = old;
        std::free(old);
        EXPECT_EQ(chdir(m_cwd.c_str()), 0);
        m_mapper = new CFileMapper(&m_engine, m_engine.Catalog());
        m_mapper->AttachFindMusicFile(&m_dialog);
    }
    ~FileMapperTest() override
    {
        m_mapper->NondelegatingRelease();
        EXPECT_EQ(m_dialog.Count(), 1); // the mapper's reference was released
        EXPECT_EQ(chdir(m_oldCwd.c_str()), 0);
    }

    std::string At(const std::string& relative) const { return m_folders.Root(relative); }
    std::string Wave(const std::string& path)
    {
        static int frequency = 300;
        EXPECT_TRUE(MakeWave(path, 0.5, frequency += 37)) << path; // each file its own content id
        return path;
    }
    ULONG AddToLibrary(const std::string& path)
    {
        EXPECT_TRUE(m_engine.Catalog()->AddFile(U(path), nullptr, FALSE, FALSE, FALSE)) << path;
        return IdOf(path);
    }
    ULONG IdOf(const std::string& path)
    {
        CCatItem* item = nullptr;
        if (!m_engine.Catalog()->FindItemByFileName(U(path), &item))
            return ULONG(-1);
        const ULONG id = ULONG(item->GetCatalogId());
        item->Release();
        return id;
    }

    EngineFolders m_folders;
    ServicesEngine m_engine;
    ScriptedFindDialog m_dialog;
    CFileMapper* m_mapper = nullptr;
    std::string m_cwd;
    std::string m_oldCwd;
};

// ---- mixes ----

enum class Moved {
    No,            // still where the mix says
    ToLibrary,     // moved to another library folder and added there (the old entry stays)
    BesideMix,     // moved into the mix file's folder
    ToCurrent,     // moved into the current folder
    ToElsewhere,   // moved where only the user knows (the dialog answers)
    Deleted,       // gone; the dialog skips
    NeverExisted,  // a file of a type the library does not play, not there
    GoneFromLibrary, // in the library, then deleted; the dialog answers with its old path
};

struct MixCase {
    const char* name;
    Moved moved;
    DWORD style;
    const char* foundIn; // the folder the track ends up in ("cwd" the current folder); NULL: removed
    bool asked;
};

TEST_F(FileMapperTest, MovedFilesOfAMixAreMappedAgain)
{
    const DWORD primary = TRACKSTYLE_PRIMARY_WORD;
    const MixCase cases[] = {
        {"unchanged.wav", Moved::No, primary, "music", false},
        {"byid.wav", Moved::ToLibrary, primary, "library2", false},
        {"beside.wav", Moved::BesideMix, primary, "mixdir", false},
        {"current.wav", Moved::ToCurrent, primary, "cwd", false},
        {"asked.wav", Moved::ToElsewhere, primary, "elsewhere", true},
        {"gone.wav", Moved::Deleted, primary, nullptr, true},
        {"notes.txt", Moved::NeverExisted, primary, nullptr, false}, // askUser FALSE: not a music file, not asked
        {"stale.wav", Moved::GoneFromLibrary, primary, nullptr, true},
        {"bit18.wav", Moved::No, primary | TRACKSTYLE_ANALYSIS_APPLIED, nullptr, false},
    };
    const auto folderOf = [&](const char* folder) { return std::string(folder) == "cwd" ? m_cwd : At(folder); };

    std::vector<TrackSpec> specs;
    for (const MixCase& c : cases) {
        const std::string original = At("music/") + c.name;
        if (c.moved != Moved::NeverExisted)
            Wave(original);
        // The unchanged track gets its content id from the mapper.
        const bool withId = c.moved != Moved::NeverExisted && c.moved != Moved::No;
        specs.push_back({original, c.style, withId ? ContentIdOf(original) : CMusicFileId()});
        if (c.moved == Moved::ToLibrary || c.moved == Moved::GoneFromLibrary)
            AddToLibrary(original);
        if (c.foundIn != nullptr && c.moved != Moved::No) {
            fs::rename(original, folderOf(c.foundIn) + "/" + c.name);
            if (c.moved == Moved::ToLibrary)
                AddToLibrary(folderOf(c.foundIn) + "/" + c.name);
        }
        if (c.moved == Moved::Deleted || c.moved == Moved::GoneFromLibrary)
            fs::remove(original);
    }
    m_dialog.m_answers["asked.wav"] = {At("elsewhere/asked.wav")};
    m_dialog.m_answers["notes.txt"] = {At("elsewhere/asked.wav")};
    m_dialog.m_answers["stale.wav"] = {At("music/stale.wav")};
    const std::string mixPath = At("mixdir/set.cvp");
    WriteMix(mixPath, specs);
    m_engine.View()->Refresh();
    m_engine.View()->WaitIdle();
    m_engine.DrainAll();

    CTrackInfoContainer tracks;
    ReadMix(mixPath, tracks);
    ASSERT_EQ(tracks.GetCount(), std::size(cases));
    EXPECT_EQ(m_mapper->MapTrackFiles(&tracks, FALSE), S_FALSE);
    EXPECT_EQ(m_mapper->GetPlaylistFolder().ToUtf8(), At("mixdir"));
    EXPECT_EQ(m_dialog.m_resets, 1);

    unsigned next = 0;
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string original = At("music/") + c.name;
        EXPECT_EQ(std::count(m_dialog.m_asked.begin(), m_dialog.m_asked.end(), original), c.asked ? 1 : 0);
        if (c.foundIn == nullptr)
            continue;
        CTrackInfo* track = nullptr;
        ASSERT_TRUE(tracks.GetAt(next++, &track));
        const std::string expected = folderOf(c.foundIn) + "/" + c.name;
        EXPECT_EQ(track->GetFilePath().ToUtf8(), expected);
        EXPECT_NE(IdOf(expected), ULONG(-1));
        EXPECT_EQ(ULONG(track->GetCatalogIdValue()), IdOf(expected));
        EXPECT_TRUE(track->GetMusicFileId().IsSet());
        EXPECT_GT(track->GetSampleCount(), 0); // the item's details
    }
    EXPECT_EQ(tracks.GetCount(), next);

    // The files the mapper added show in the default display list.
    m_engine.View()->WaitIdle();
    const std::vector<ULONG> visible = m_engine.View()->GetVisibleIds();
    for (const char* added : {"mixdir/beside.wav", "elsewhere/asked.wav"})
        EXPECT_NE(std::find(visible.begin(), visible.end(), IdOf(At(added))), visible.end()) << added;
    EXPECT_NE(std::find(visible.begin(), visible.end(), IdOf(m_cwd + "/current.wav")), visible.end());
}

TEST_F(FileMapperTest, RememberedAnswerCoversTheRestOfItsBatchOnly)
{
    const std::vector<std::string> first = {"a1.wav", "a2.wav", "a3.wav"};
    const std::vector<std::string> second = {"b1.wav", "b2.wav"};
    const auto writeMovedMix = [&](const std::string& mixPath, const std::vector<std::string>& names) {
        std::vector<TrackSpec> specs;
        for (const std::string& name : names)
            specs.push_back({Wave(At("music/" + name)), TRACKSTYLE_PRIMARY_WORD, ContentIdOf(At("music/" + name))});
        WriteMix(mixPath, specs);
        for (const std::string& name : names)
            fs::rename(At("music/" + name), At("elsewhere/" + name));
    };
    writeMovedMix(At("mixdir/first.cvp"), first);
    writeMovedMix(At("mixdir/second.cvp"), second);
    m_dialog.m_answers["a1.wav"] = {At("elsewhere/a1.wav"), true};

    CTrackInfoContainer tracks;
    ReadMix(At("mixdir/first.cvp"), tracks);
    EXPECT_EQ(m_mapper->MapTrackFiles(&tracks, TRUE), S_OK);
    EXPECT_EQ(m_dialog.m_asked, std::vector<std::string>{At("music/a1.wav")});
    ASSERT_EQ(tracks.GetCount(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        CTrackInfo* track = nullptr;
        tracks.GetAt(i, &track);
        EXPECT_EQ(track->GetFilePath().ToUtf8(), At("elsewhere/" + first[i]));
        EXPECT_EQ(ULONG(track->GetCatalogIdValue()), IdOf(At("elsewhere/" + first[i])));
    }

    // The next batch starts afresh: the user is asked about each file again (and skips them).
    CTrackInfoContainer next;
    ReadMix(At("mixdir/second.cvp"), next);
    EXPECT_EQ(m_mapper->MapTrackFiles(&next, TRUE), S_FALSE);
    EXPECT_EQ(m_dialog.m_resets, 2);
    EXPECT_EQ(m_dialog.m_asked.size(), 3u);
    EXPECT_EQ(next.GetCount(), 0u);
}

// ---- lists of paths ----

TEST_F(FileMapperTest, DroppedFilesAreMadeAbsoluteAddedOrRemoved)
{
    Wave(At("music/kept.wav"));
    Wave(m_cwd + "/relative.wav");
    Wave(m_cwd + "/moved.wav");
    Wave(m_cwd + "/windows.wav");
    Wave(At("elsewhere/missing.wav"));
    std::ofstream(At("music/readme.txt")) << "not music";
    struct Drop {
        std::string entry;
        std::string result; // empty: removed
    };
    const Drop drops[] = {
        {At("music/kept.wav"), At("music/kept.wav")},
        {"relative.wav", m_cwd + "/relative.wav"}, // joined to the (long) current folder
        {At("music/moved.wav"), m_cwd + "/moved.wav"}, // the same name in the current folder
        {"D:\\Music\\windows.wav", m_cwd + "/windows.wav"}, // a path from another machine
        {At("music/missing.wav"), ""}, // askUser FALSE: the dialog's answer is never asked for
        {At("music/notes.txt"), ""},
        {At("music/readme.txt"), ""}, // there, but no music file
    };
    m_dialog.m_answers["missing.wav"] = {At("elsewhere/missing.wav")};
    m_dialog.m_answers["notes.txt"] = {At("elsewhere/missing.wav")};

    CVectorArray<CCVString> paths;
    std::vector<std::string> expected;
    for (const Drop& drop : drops) {
        paths.Add(U(drop.entry));
        if (!drop.result.empty())
            expected.push_back(drop.result);
    }
    EXPECT_EQ(m_mapper->MapFiles(paths, FALSE), S_FALSE);
    EXPECT_EQ(Paths(paths), expected);
    EXPECT_TRUE(m_dialog.m_asked.empty());
    EXPECT_EQ(m_dialog.m_resets, 1);
    for (const std::string& path : expected)
        EXPECT_NE(IdOf(path), ULONG(-1)) << path;
    EXPECT_EQ(IdOf(At("music/readme.txt")), ULONG(-1));

    // A playlist (askUser TRUE) asks for what it cannot find.
    CVectorArray<CCVString> playlist = List({At("music/missing.wav")});
    EXPECT_EQ(m_mapper->MapFiles(playlist, TRUE), S_OK);
    EXPECT_EQ(Paths(playlist), std::vector<std::string>{At("elsewhere/missing.wav")});
    EXPECT_EQ(m_dialog.m_resets, 2);
    EXPECT_NE(IdOf(At("elsewhere/missing.wav")), ULONG(-1));
}

TEST_F(FileMapperTest, ScanFoldersAppendsTheMusicFilesOfAFolderTree)
{
    fs::create_directories(At("scan/sub"));
    Wave(At("scan/a.wav"));
    Wave(At("scan/sub/b.wav"));
    std::ofstream(At("scan/sub/c.txt")) << "not music";
    fs::create_directory_symlink("..", At("scan/sub/loop")); // a link loop ends the branch

    CVectorArray<CCVString> paths = List({At("scan")});
    EXPECT_EQ(m_mapper->ScanFolders(paths), S_OK);
    EXPECT_EQ(Paths(paths), (std::vector<std::string>{At("scan"), At("scan/a.wav"), At("scan/sub/b.wav")}));
    EXPECT_EQ(m_mapper->GetFoundFiles().GetCount(), 2);

    // The folder entry goes the way of every dropped path that is no music file.
    EXPECT_EQ(m_mapper->MapFiles(paths, FALSE), S_FALSE);
    EXPECT_EQ(Paths(paths), (std::vector<std::string>{At("scan/a.wav"), At("scan/sub/b.wav")}));
    EXPECT_NE(IdOf(At("scan/sub/b.wav")), ULONG(-1));

    // Every scan starts with an empty list of found files.
    fs::create_directories(At("other"));
    Wave(At("other/x.wav"));
    CVectorArray<CCVString> other = List({At("other")});
    EXPECT_EQ(m_mapper->ScanFolders(other), S_OK);
    EXPECT_EQ(m_mapper->GetFoundFiles().GetCount(), 1);
}

// ---- the interface ----

TEST_F(FileMapperTest, MapFileResolvesThroughItsInterface)
{
    void* object = nullptr;
    ASSERT_EQ(m_mapper->NondelegatingQueryInterface(IID_CFileMapper, &object), S_OK);
    EXPECT_EQ(static_cast<CFileMapper*>(static_cast<IFileMapper*>(object)), m_mapper);
    ASSERT_EQ(m_mapper->NondelegatingQueryInterface(IID_IFileMapper, &object), S_OK);
    IFileMapper* mapper = static_cast<IFileMapper*>(object);

    // A moved file the library knows by its content id.
    const std::string old = Wave(At("music/m.wav"));
    CMusicFileId id;
    ASSERT_TRUE(id.ComputeFromFile(U(old)));
    AddToLibrary(old);
    fs::rename(old, At("library2/m.wav"));
    const ULONG moved = AddToLibrary(At("library2/m.wav"));
    ULONG catalogId = 0;
    EXPECT_EQ(mapper->MapFile(U(old), &id, &catalogId), S_OK);
    EXPECT_EQ(catalogId, moved);
    EXPECT_TRUE(m_dialog.m_asked.empty());

    // Without the id only the user could tell (and skips).
    catalogId = 0;
    EXPECT_EQ(mapper->MapFile(U(old), nullptr, &catalogId), E_FAIL);
    EXPECT_EQ(catalogId, 0u);
    EXPECT_EQ(m_dialog.m_asked, std::vector<std::string>{old});

    // The playlist folder is the folder of the last mix mapped.
    CTrackInfoContainer empty;
    empty.SetName(U(At("mixdir/set.cvp")));
    EXPECT_EQ(m_mapper->MapTrackFiles(&empty, TRUE), S_OK);
    Wave(At("mixdir/p.wav"));
    EXPECT_EQ(mapper->MapFile(U("C:\\Users\\dj\\p.wav"), nullptr, &catalogId), S_OK);
    EXPECT_EQ(catalogId, IdOf(At("mixdir/p.wav")));

    const int resets = m_dialog.m_resets;
    EXPECT_EQ(mapper->ResetFindChoice(), S_OK);
    EXPECT_EQ(m_dialog.m_resets, resets + 1);
    EXPECT_EQ(mapper->MapFile(U(old), nullptr, nullptr), E_INVALIDARG);
}

TEST(FileMapperStandAlone, WithoutACatalogNothingIsAdded)
{
    ScratchFolder folder("mapper_alone");
    const std::string there = folder.File("there.wav");
    std::ofstream(there) << "bytes";
    CFileMapper* mapper = new CFileMapper(nullptr, nullptr);
    ScriptedFindDialog dialog;

    EXPECT_EQ(mapper->DetachFindMusicFile(), S_FALSE);
    mapper->AttachFindMusicFile(&dialog);
    mapper->AttachFindMusicFile(&dialog); // again: still one reference
    EXPECT_EQ(dialog.Count(), 2);

    ULONG catalogId = 7;
    EXPECT_EQ(mapper->MapFile(U(there), nullptr, &catalogId), E_FAIL);
    EXPECT_EQ(catalogId, 7u);
    CTrackInfoContainer tracks;
    CTrackInfo* track = new CTrackInfo;
    track->SetFilePath(U(folder.File("gone.wav")));
    tracks.Add(track);
    EXPECT_EQ(mapper->MapTrackFiles(&tracks, TRUE), E_FAIL);
    EXPECT_EQ(tracks.GetCount(), 1u);
    CVectorArray<CCVString> paths = List({there, folder.File("gone.wav")});
    EXPECT_EQ(mapper->MapFiles(paths, TRUE), S_FALSE);
    EXPECT_EQ(Paths(paths), std::vector<std::string>{there});
    EXPECT_EQ(mapper->ScanFolders(paths), E_FAIL);
    EXPECT_TRUE(dialog.m_asked.empty());

    EXPECT_EQ(mapper->DetachFindMusicFile(), S_OK);
    EXPECT_EQ(dialog.Count(), 1);
    mapper->NondelegatingRelease();
}

} // namespace
