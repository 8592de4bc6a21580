// The most recent playlists (4 entries, newest first), kept in the settings key as
// "Recent File List\File1" .. "File4". The menu shows them as commands 57616.. with texts of
// at most 30 characters (GetDisplayName).
//
// Threads: the UI thread only.
#pragma once

#include <QString>
#include <QStringList>

class CRecentFileListX {
public:
    static constexpr int kFirstCommand = 57616;
    static constexpr int kLastCommand = 57631;
    static constexpr int kSize = 4;
    static constexpr int kDisplayLength = 30;

    // Reads the entries from the open settings key (missing entries are empty).
    void ReadList();
    // Writes every entry (empty ones as empty texts).
    void WriteList() const;
    // Puts path first; an entry equal to it (case-insensitive) moves up instead of repeating.
    void Add(const QString& path);
    void Remove(int index);
    int Size() const { return kSize; }
    // The entry's path; empty for an unused entry or an index out of range.
    QString Entry(int index) const;

    // The entry's menu text: the file title alone when the file lies in currentFolder
    // (case-insensitive), else the path with the file name replaced by its title, shortened
    // to kDisplayLength characters, keeping at least the title when atLeastName. false for an
    // empty entry.
    bool GetDisplayName(QString* text, int index, const QString& currentFolder, bool atLeastName) const;

private:
    QStringList m_entries = QStringList(kSize, QString());
};
