// The secret store against a real secret service (a private GNOME keyring, see
// run-with-keyring.sh), without one, and the memory store that the callers' tests use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CMemorySecretStore.h"
#include "CSecretStore.h"
#include "Utf.h"

namespace {

// The tests compare texts as UTF-8 strings, which EXPECT_EQ can print in readable form when they
// differ.
std::string Utf8Of(const CCVString& s)
{
    return Utf16ToUtf8(s.View());
}

// The store's contract, the same for the memory store and the real one.
void ExpectStoreContract(ISecretStore& store)
{
    // The store must hold nothing for these pairs at the start, as the first Lookup expects
    // S_FALSE. Both stored pairs are cleared again below, so the function can run repeatedly
    // against a keyring that persists.
    const CCVString server(u"ftp.example.test"), other(u"ftp2.example.test"), user(u"dj"), user2(u"d\u00e9j");
    // An accented letter, a character that needs a surrogate pair and a space: a conversion that
    // loses any of them fails the comparison below.
    const CCVString secret(u"p\u00e4ss \U0001F511 word"), replaced(u"second");
    // The preset text shows that a miss empties the output instead of leaving it untouched.
    CCVString out(u"junk");
    EXPECT_EQ(store.Lookup(server, user, &out), S_FALSE);
    EXPECT_TRUE(out.IsEmpty());
    ASSERT_EQ(store.Store(server, user, secret), S_OK);
    // The same server under a second user. A store that keyed its entries by server alone would
    // overwrite the first secret here.
    ASSERT_EQ(store.Store(server, user2, CCVString(u"of the other user")), S_OK);
    EXPECT_EQ(store.Lookup(server, user, &out), S_OK);
    EXPECT_EQ(Utf8Of(out), Utf8Of(secret));
    EXPECT_EQ(store.Lookup(other, user, &out), S_FALSE);
    ASSERT_EQ(store.Store(server, user, replaced), S_OK);
    EXPECT_EQ(store.Lookup(server, user, &out), S_OK);
    EXPECT_EQ(Utf8Of(out), "second");
    EXPECT_EQ(store.Lookup(server, user2, &out), S_OK);
    EXPECT_EQ(Utf8Of(out), "of the other user");
    EXPECT_EQ(store.Clear(server, user), S_OK);
    // The second Clear finding nothing also shows that the replacing Store above left no duplicate
    // entry behind.
    EXPECT_EQ(store.Clear(server, user), S_FALSE);
    EXPECT_EQ(store.Lookup(server, user, &out), S_FALSE);
    EXPECT_EQ(store.Lookup(server, user2, &out), S_OK);
    EXPECT_EQ(store.Clear(server, user2), S_OK);
    EXPECT_EQ(store.Store(CCVString(), user, secret), E_INVALIDARG);
    // The pair is gone by now, so E_INVALIDARG instead of S_FALSE shows that the null pointer is
    // what gets reported.
    EXPECT_EQ(store.Lookup(server, user, nullptr), E_INVALIDARG);
}

TEST(MemorySecretStore, KeepsTheStoresContract)
{
    CMemorySecretStore store;
    ExpectStoreContract(store);
    // Zero means that both pairs were cleared and that the Store rejected for its empty server
    // added nothing.
    EXPECT_EQ(store.GetCount(), 0u);
    store.SetAvailable(false);
    CCVString out;
    EXPECT_EQ(store.Store(CCVString(u"s"), CCVString(u"u"), CCVString(u"p")), ISecretStore::kHrNoSecretService);
    EXPECT_EQ(store.Lookup(CCVString(u"s"), CCVString(u"u"), &out), ISecretStore::kHrNoSecretService);
    EXPECT_EQ(store.GetCount(), 0u);
}

// Every byte of the files under folder.
std::vector<std::string> FileContents(const std::filesystem::path& folder)
{
    std::vector<std::string> contents;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception. The caller therefore has to treat an empty result as a failure.
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec)) {
        if (!e.is_regular_file())
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        contents.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return contents;
}

// Low byte first, so U+00E9 becomes E9 00. This is how the secret would look in a file that held
// it as little-endian UTF-16.
std::string Utf16Bytes(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s) {
        out.push_back(char(c & 0xFF));
        out.push_back(char(c >> 8));
    }
    return out;
}

class SecretStoreService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the variable's presence counts, not its value. A skip in SetUp also keeps the test
        // body from running.
        if (std::getenv("CV_TEST_SECRET_SERVICE") == nullptr)
            GTEST_SKIP() << "no private secret service: run through run-with-keyring.sh (CTest does), which "
                            "needs dbus-run-session and gnome-keyring-daemon";
    }
};

TEST_F(SecretStoreService, KeepsTheStoresContract)
{
    CSecretStore store;
    ExpectStoreContract(store);
    // The contract ends with two rejected calls, so this also expects E_INVALIDARG to leave no
    // message.
    EXPECT_TRUE(store.GetLastErrorText().empty());
}

// The keyring keeps the secret, the keyring's files never show it in clear text, and a second
// store object (as a later start of the program) finds it.
TEST_F(SecretStoreService, SecretIsNeverInTheClearOnDisk)
{
    const char* keyrings = std::getenv("CV_TEST_KEYRING_DIR");
    ASSERT_NE(keyrings, nullptr);
    // Long and distinctive, so that a match in a file cannot be chance.
    const std::u16string secret = u"Unguessable-\u00e9-Secret-4711";
    {
        // The scope destroys the first store before the lookup, so nothing held in that object can
        // supply the answer.
        CSecretStore store;
        ASSERT_EQ(store.Store(CCVString(u"ftp.example.test"), CCVString(u"dj"), CCVString(secret.c_str())), S_OK);
    }
    CSecretStore later;
    CCVString out;
    ASSERT_EQ(later.Lookup(CCVString(u"ftp.example.test"), CCVString(u"dj"), &out), S_OK);
    EXPECT_EQ(std::u16string(out.View()), secret);
    const std::vector<std::string> files = FileContents(keyrings);
    // Without files the loop below would check nothing and the test would pass without proof.
    ASSERT_FALSE(files.empty()) << "the keyring wrote no file";
    for (const std::string& bytes : files) {
        EXPECT_EQ(bytes.find(Utf16ToUtf8(secret)), std::string::npos);
        EXPECT_EQ(bytes.find(Utf16Bytes(secret)), std::string::npos);
    }
    // KeepsTheStoresContract uses the same server and user and expects to find nothing at first,
    // so the entry must not stay in a shared keyring.
    EXPECT_EQ(later.Clear(CCVString(u"ftp.example.test"), CCVString(u"dj")), S_OK);
}

// Without a secret service nothing is kept anywhere and the caller is told.
TEST(SecretStoreNoService, NothingIsStoredAndTheCallerIsTold)
{
    if (std::getenv("CV_TEST_NO_SECRET_SERVICE") == nullptr)
        GTEST_SKIP() << "runs only with a bus address where nothing listens (CTest's SecretsTests.WithoutService), "
                        "never against the user's session";
    CSecretStore store;
    EXPECT_EQ(store.Store(CCVString(u"ftp.example.test"), CCVString(u"dj"), CCVString(u"pw")),
              ISecretStore::kHrNoSecretService);
    EXPECT_FALSE(store.GetLastErrorText().empty());
    // The preset text shows that Lookup empties the output on this failure too, not only on a
    // miss.
    CCVString out(u"junk");
    EXPECT_EQ(store.Lookup(CCVString(u"ftp.example.test"), CCVString(u"dj"), &out), ISecretStore::kHrNoSecretService);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(store.Clear(CCVString(u"ftp.example.test"), CCVString(u"dj")), ISecretStore::kHrNoSecretService);
}

} // namespace
