// The secret store over libsecret (the freedesktop Secret Service: GNOME Keyring, KeePassXC and
// the like). Secrets go into the default collection under a schema of our own,
// "com.corvantide.Mix.ServerPassword", with the attributes "server" and "user", labelled so
// that the user recognises them in the keyring's manager.
#pragma once

#include <string>

#include "ISecretStore.h"

class CSecretStore final : public ISecretStore {
public:
    static constexpr const char* kSchemaName = "com.corvantide.Mix.ServerPassword";

    HRESULT Store(const CCVString& server, const CCVString& user, const CCVString& secret) override;
    HRESULT Lookup(const CCVString& server, const CCVString& user, CCVString* secret) override;
    HRESULT Clear(const CCVString& server, const CCVString& user) override;

    // The service's message for the last failure ("" after a success): for the user.
    const std::string& GetLastErrorText() const { return m_lastError; }

private:
    std::string m_lastError;
};
