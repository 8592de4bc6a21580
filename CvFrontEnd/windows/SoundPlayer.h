// Plays a short sound file of the program folder (the start-up sound). The program ships no
// player: the default one plays nothing, and tests log what would have played.
#pragma once

#include <QString>
#include <QStringList>

class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // Starts playing path without waiting; false when it cannot.
    virtual bool PlayAsync(const QString& path) = 0;
};

class SilentSoundPlayer final : public ISoundPlayer {
public:
    bool PlayAsync(const QString&) override { return false; }
};

class LoggingSoundPlayer final : public ISoundPlayer {
public:
    bool PlayAsync(const QString& path) override
    {
        m_played.append(path);
        return true;
    }
    const QStringList& Played() const { return m_played; }

private:
    QStringList m_played;
};
