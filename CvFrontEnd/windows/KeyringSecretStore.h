// The front end's secret store over the engine's: passwords in the desktop's secret service
// (libsecret, a schema of our own keyed by server and user), never in the settings file.
// Failures pass through unchanged: ISecretStore::kHrNoSecretService when no secret service can
// be reached (nothing is kept), ISecretStore::kHrSecretServiceFailed when it refused.
//
// Threads: the UI thread only; each call blocks until the service answers.
#pragma once

#include <memory>

#include "seams/SecretStore.h"

class ISecretStore;

class KeyringSecretStore final : public ISecretStoreUi {
public:
    KeyringSecretStore();
    ~KeyringSecretStore() override;

    HRESULT Store(const QString& server, const QString& user, const QString& secret) override;
    HRESULT Lookup(const QString& server, const QString& user, QString* secret) override;
    HRESULT Clear(const QString& server, const QString& user) override;

private:
    std::unique_ptr<ISecretStore> m_store;
};
