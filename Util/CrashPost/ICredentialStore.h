// Where server passwords are kept: never in the settings file. Keyed by server and user name.
// The program is handed one store; tests use CMemoryCredentialStore.
//
// Threads: every function may be called from any thread; each call blocks until the store
// answers.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

class ICredentialStore {
public:
    virtual ~ICredentialStore() = default;
    // Keeps secret for user on server, replacing one kept before. FALSE when it cannot be kept.
    virtual bool Store(const std::string& server, const std::string& user, const std::string& secret) = 0;
    // TRUE with *secret filled when one is kept for user on server; FALSE (and *secret left
    // alone) when none is kept or the store cannot be asked.
    virtual bool Lookup(const std::string& server, const std::string& user, std::string* secret) = 0;
    // Forgets the secret of user on server; TRUE when none is kept afterwards.
    virtual bool Clear(const std::string& server, const std::string& user) = 0;
};

// A store that lives only in this process's memory; secrets are wiped when cleared or replaced.
class CMemoryCredentialStore final : public ICredentialStore {
public:
    CMemoryCredentialStore() = default;
    ~CMemoryCredentialStore() override;
    CMemoryCredentialStore(const CMemoryCredentialStore&) = delete;
    CMemoryCredentialStore& operator=(const CMemoryCredentialStore&) = delete;

    bool Store(const std::string& server, const std::string& user, const std::string& secret) override;
    bool Lookup(const std::string& server, const std::string& user, std::string* secret) override;
    bool Clear(const std::string& server, const std::string& user) override;

private:
    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_secrets;
};

// Overwrites text's bytes before emptying it, so a secret does not linger in freed memory.
void WipeSecret(std::string* text);
