// The crash uploader's credential store over the engine's secret store (the desktop's secret
// service): the same passwords the rest of the program keeps, looked up by server and user.
#pragma once

#include "ICredentialStore.h"

class ISecretStore;

class CKeyringCredentialStore final : public ICredentialStore {
public:
    // store is borrowed and must outlive this object.
    explicit CKeyringCredentialStore(ISecretStore* store) : m_store(store) {}

    bool Store(const std::string& server, const std::string& user, const std::string& secret) override;
    bool Lookup(const std::string& server, const std::string& user, std::string* secret) override;
    bool Clear(const std::string& server, const std::string& user) override;

private:
    ISecretStore* m_store;
};
