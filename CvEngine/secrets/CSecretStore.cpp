/*
 * Keeps secrets in the desktop's secret service through libsecret, found again by their server and
 * user attributes. Each public call clears the last error text, refuses an empty server, converts
 * its arguments to UTF-8 and then blocks in one synchronous libsecret call. A GError goes through
 * Failure, which turns it into a result code and leaves its message in m_lastError.
 */
#include "CSecretStore.h"

#include <libsecret/secret.h>

#include <cstring>

#include "Utf.h"

namespace {

const SecretSchema* Schema()
{
    // Static because callers receive its address. The entry with a null name ends the attribute
    // list.
    static const SecretSchema schema = {
        CSecretStore::kSchemaName,
        SECRET_SCHEMA_NONE,
        {
            {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

std::string Utf8Of(const CCVString& text)
{
    return Utf16ToUtf8(text.View());
}

// A UTF-8 copy of a secret that is wiped when it goes.
class SecretText {
public:
    explicit SecretText(const CCVString& text) : m_text(Utf8Of(text)) {}
    // explicit_bzero is used because a plain memset just before destruction may be optimised away.
    ~SecretText() { explicit_bzero(m_text.data(), m_text.size()); }
    const char* c_str() const { return m_text.c_str(); }

private:
    std::string m_text;
};

// The result for a GError, its message kept in *text; the error is freed.
HRESULT Failure(GError* error, std::string* text)
{
    *text = error->message ? error->message : "the secret service failed";
    // No bus, or no secret service on it: nothing could be asked at all.
    const bool noService = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR ||
                           error->domain == G_SPAWN_ERROR;
    // Freed only now: the message and the domain are both read from the error above.
    g_error_free(error);
    return noService ? ISecretStore::kHrNoSecretService : ISecretStore::kHrSecretServiceFailed;
}

} // namespace

HRESULT CSecretStore::Store(const CCVString& server, const CCVString& user, const CCVString& secret)
{
    m_lastError.clear();
    if (server.IsEmpty())
        return E_INVALIDARG;
    const std::string s = Utf8Of(server), u = Utf8Of(user);
    // Only a display text, such as "...: u1@srv" for user u1 on server srv; lookups go by the
    // attributes.
    const std::string label = "Corvantide Mix: " + u + "@" + s;
    const SecretText password(secret);
    GError* error = nullptr;
    // An item with the same attributes is updated rather than duplicated. The closing nullptr ends
    // the variadic name and value pairs, whose names must be those in the schema.
    const gboolean stored = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                       password.c_str(), nullptr, &error, "server", s.c_str(),
                                                       "user", u.c_str(), nullptr);
    if (error)
        return Failure(error, &m_lastError);
    return stored ? S_OK : kHrSecretServiceFailed;
}

HRESULT CSecretStore::Lookup(const CCVString& server, const CCVString& user, CCVString* secret)
{
    m_lastError.clear();
    if (server.IsEmpty() || secret == nullptr)
        return E_INVALIDARG;
    *secret = CCVString();
    const std::string s = Utf8Of(server), u = Utf8Of(user);
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(Schema(), nullptr, &error, "server", s.c_str(), "user", u.c_str(), nullptr);
    // Checked before the null test, since libsecret returns null both for a failure and for no
    // match.
    if (error) {
        secret_password_free(found);
        return Failure(error, &m_lastError);
    }
    // S_FALSE also passes SUCCEEDED, so callers must compare with S_OK to know a secret was found.
    if (!found)
        return S_FALSE;
    std::u16string text = Utf8ToUtf16(found);
    // libsecret's own free function clears the password's memory before releasing it.
    secret_password_free(found);
    *secret = CCVString(text.c_str());
    std::fill(text.begin(), text.end(), u'\0');
    return S_OK;
}

HRESULT CSecretStore::Clear(const CCVString& server, const CCVString& user)
{
    m_lastError.clear();
    if (server.IsEmpty())
        return E_INVALIDARG;
    const std::string s = Utf8Of(server), u = Utf8Of(user);
    GError* error = nullptr;
    const gboolean removed =
        secret_password_clear_sync(Schema(), nullptr, &error, "server", s.c_str(), "user", u.c_str(), nullptr);
    if (error)
        return Failure(error, &m_lastError);
    // FALSE without an error means nothing matched.
    return removed ? S_OK : S_FALSE;
}
