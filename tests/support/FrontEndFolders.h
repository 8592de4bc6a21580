// A front-end test's own HOME, XDG_CONFIG_HOME and XDG_DATA_HOME below one scratch folder, so
// that the settings key and the data folders the windows read and write are the test's own.
// The previous environment is restored and the folder removed at the end.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "SettingsStore.h"

class FrontEndFolders {
public:
    explicit FrontEndFolders(const std::string& name)
    {
        namespace fs = std::filesystem;
        static std::atomic<int> counter{0};
        const char* base = std::getenv("CV_TEST_TMP");
        const fs::path root = base != nullptr && base[0] != 0 ? fs::path(base) : fs::temp_directory_path();
        m_root = root / ("FrontEnd-" + std::to_string(getpid()) + "-" + name + "-" + std::to_string(counter++));
        fs::remove_all(m_root);
        for (const char* sub : {"home", "config", "share"})
            fs::create_directories(m_root / sub);
        Set("HOME", Home());
        Set("XDG_CONFIG_HOME", Config());
        Set("XDG_DATA_HOME", Data());
    }
    ~FrontEndFolders()
    {
        CloseSettingsKey();
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    FrontEndFolders(const FrontEndFolders&) = delete;
    FrontEndFolders& operator=(const FrontEndFolders&) = delete;

    std::string Root() const { return m_root.string(); }
    std::string Home() const { return (m_root / "home").string(); }
    std::string Config() const { return (m_root / "config").string(); }
    std::string Data() const { return (m_root / "share").string(); }

private:
    void Set(const char* name, const std::string& value)
    {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }

    std::filesystem::path m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};
