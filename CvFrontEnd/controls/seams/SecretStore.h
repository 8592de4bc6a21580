// The front end's way to the user's passwords (one per server and user name). The engine
// keeps them in the desktop's secret service; the front end only sees this interface, of the
// same shape, and is handed the engine's store at start-up. MemorySecretStore keeps secrets in
// memory for tests only.
#pragma once

#include <QString>

#include <map>
#include <utility>

#include "WinTypes.h"

class ISecretStoreUi {
public:
    virtual ~ISecretStoreUi() = default;
    // S_OK; E_INVALIDARG for an empty server; the store's failure otherwise.
    virtual HRESULT Store(const QString& server, const QString& user, const QString& secret) = 0;
    // S_OK with *secret set; S_FALSE with *secret emptied when none is kept; E_INVALIDARG for an
    // empty server or a null secret.
    virtual HRESULT Lookup(const QString& server, const QString& user, QString* secret) = 0;
    // S_OK when one was kept, S_FALSE when none was; E_INVALIDARG for an empty server.
    virtual HRESULT Clear(const QString& server, const QString& user) = 0;
};

class MemorySecretStore final : public ISecretStoreUi {
public:
    HRESULT Store(const QString& server, const QString& user, const QString& secret) override
    {
        if (server.isEmpty())
            return E_INVALIDARG;
        m_secrets[{server, user}] = secret;
        return S_OK;
    }
    HRESULT Lookup(const QString& server, const QString& user, QString* secret) override
    {
        if (server.isEmpty() || !secret)
            return E_INVALIDARG;
        const auto it = m_secrets.find({server, user});
        *secret = it == m_secrets.end() ? QString() : it->second;
        return it == m_secrets.end() ? S_FALSE : S_OK;
    }
    HRESULT Clear(const QString& server, const QString& user) override
    {
        if (server.isEmpty())
            return E_INVALIDARG;
        return m_secrets.erase({server, user}) ? S_OK : S_FALSE;
    }

private:
    std::map<std::pair<QString, QString>, QString> m_secrets;
};
