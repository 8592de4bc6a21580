// Opens web addresses and the program's local help pages in the desktop's browser, never
// through a shell. Only absolute http and https addresses with a host, and help pages named
// by a plain file name inside the help folder, are opened; everything else is refused.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;
    // True when the address was accepted and handed to the desktop.
    virtual bool OpenUrl(const QString& text) = 0;
    // A page of the help folder by file name ("mixing.html").
    virtual bool OpenHelpPage(const QString& fileName) = 0;
};

class UrlOpener final : public IUrlOpener {
public:
    using Launcher = std::function<bool(const QUrl&)>;
    // launcher: what hands an address to the desktop (QDesktopServices::openUrl by default).
    explicit UrlOpener(QString helpFolder, Launcher launcher = {});

    // The address to open for a text, or nothing when it is refused.
    static std::optional<QUrl> CheckWebAddress(const QString& text);
    std::optional<QUrl> CheckHelpPage(const QString& fileName) const;

    bool OpenUrl(const QString& text) override;
    bool OpenHelpPage(const QString& fileName) override;

private:
    QString m_helpFolder;
    Launcher m_launcher;
};
