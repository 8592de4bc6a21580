/*
 * Passes each request to the engine's secret store, converting between Qt and engine strings on
 * the way and returning the store's result code.
 */
#include "KeyringSecretStore.h"

#include "CSecretStore.h"
#include "EngineQuery.h"

using frontend::ToCv;
using frontend::ToQString;

KeyringSecretStore::KeyringSecretStore() : m_store(std::make_unique<CSecretStore>()) {}

// Defined here because the header only forward-declares ISecretStore, and unique_ptr needs the
// complete type to delete it.
KeyringSecretStore::~KeyringSecretStore() = default;

HRESULT KeyringSecretStore::Store(const QString& server, const QString& user, const QString& secret)
{
    return m_store->Store(ToCv(server), ToCv(user), ToCv(secret));
}

// Overwrites *secret on failure too, so an earlier password cannot remain there.
HRESULT KeyringSecretStore::Lookup(const QString& server, const QString& user, QString* secret)
{
    if (!secret)
        return E_INVALIDARG;
    CCVString text;
    const HRESULT hr = m_store->Lookup(ToCv(server), ToCv(user), &text);
    *secret = hr == S_OK ? ToQString(text) : QString();
    return hr;
}

HRESULT KeyringSecretStore::Clear(const QString& server, const QString& user)
{
    return m_store->Clear(ToCv(server), ToCv(user));
}
