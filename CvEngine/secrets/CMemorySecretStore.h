// A secret store held in memory, for tests of the store's callers: the same results as the
// real one, and a switch that makes it behave as if no secret service ran.
#pragma once

#include <map>
#include <utility>

#include "ISecretStore.h"

// Keeps secrets in a map keyed by the server and user pair. Store, Lookup and Clear pass through
// Check before they touch the map, so an empty server or a store switched off ends the call with
// the map unchanged. Switching availability off keeps the entries, and they are found again once
// it is back on.
class CMemorySecretStore final : public ISecretStore {
public:
    void SetAvailable(bool available) { m_available = available; }
    size_t GetCount() const { return m_secrets.size(); }

    HRESULT Store(const CCVString& server, const CCVString& user, const CCVString& secret) override
    {
        const HRESULT hr = Check(server);
        if (hr != S_OK)
            return hr;
        // A second Store for the same pair replaces the secret, so GetCount does not grow.
        m_secrets[Key(server, user)] = std::u16string(secret.View());
        return S_OK;
    }
    HRESULT Lookup(const CCVString& server, const CCVString& user, CCVString* secret) override
    {
        if (secret == nullptr)
            return E_INVALIDARG;
        *secret = CCVString();
        // The output is already emptied here, so a failed or fruitless lookup leaves no old secret
        // in it.
        const HRESULT hr = Check(server);
        if (hr != S_OK)
            return hr;
        const auto it = m_secrets.find(Key(server, user));
        if (it == m_secrets.end())
            return S_FALSE;
        *secret = CCVString(it->second.c_str());
        return S_OK;
    }
    HRESULT Clear(const CCVString& server, const CCVString& user) override
    {
        const HRESULT hr = Check(server);
        if (hr != S_OK)
            return hr;
        return m_secrets.erase(Key(server, user)) ? S_OK : S_FALSE;
    }

private:
    using KeyPair = std::pair<std::u16string, std::u16string>;
    static KeyPair Key(const CCVString& server, const CCVString& user)
    {
        return {std::u16string(server.View()), std::u16string(user.View())};
    }
    HRESULT Check(const CCVString& server) const
    {
        // Tested before availability: an empty server gives E_INVALIDARG even when switched off.
        if (server.IsEmpty())
            return E_INVALIDARG;
        return m_available ? S_OK : kHrNoSecretService;
    }

    bool m_available = true;
    std::map<KeyPair, std::u16string> m_secrets;
};
