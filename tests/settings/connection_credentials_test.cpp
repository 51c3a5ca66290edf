/*
 * Checks how stored secrets are turned into usable values and back, for connections and for the
 * proxy form. The connection tests encrypt passwords with a test key, look a connection up by id
 * and check the decrypted result, the error texts and what reaches the log. The proxy tests take a
 * stored proxy to a form and back, where an empty password means that the stored one is kept. The
 * tests share one key, derived from fixed texts, so they do not depend on the machine they run on.
 */
#include "settings/connection_credentials.h"

#include "settings/machine_fingerprint.h"
#include "settings_test_util.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::LogMark;

// Derived once, on first use, and then shared, so that what encrypted() produces can be opened by
// the calls under test.
const CredentialKey& key() {
    static const CredentialKey k = derive_credential_key(fingerprint_from_texts("AA:BB", "CPU"));
    return k;
}

std::string encrypted(std::string_view plain, const CredentialKey& k = key()) {
    // value() throws if encryption fails, so a test cannot go on with an empty secret.
    return encrypt_credential(plain, k).value();
}

TEST(ConnectionCredentials, DecryptsTheFirstConnectionWithTheId) {
    const std::string password = "Tr1cky-Pa55word";
    // Two connections have id 5 and differ in address, user and password, so taking the later one
    // would show in each check below.
    std::vector<Connection> connections = {
        {1, "Other", "https://other/", BasicAuth{"nobody", encrypted("x")}, {}, {}, false},
        {5, "Dev", "  https://dev.example.com//  ", BasicAuth{"alice", encrypted(password)}, {}, {}, false},
        {5, "Shadow", "https://shadow/", BasicAuth{"mallory", encrypted("y")}, {}, {}, false},
    };
    LogMark mark;
    auto creds = connection_credentials(connections, 5, key());
    ASSERT_TRUE(creds.has_value()) << creds.error();
    // The surrounding spaces are removed and the two closing slashes become one.
    EXPECT_EQ(creds->base_url, "https://dev.example.com/");
    EXPECT_EQ(creds->username, "alice");
    EXPECT_EQ(creds->password, password);

    // The user name is logged; neither the password nor its length is.
    const auto lines = mark.lines();
    // Exactly one line is expected, so any further log line on this path has to be added here.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" [INFO] Decrypted credentials: user=alice")) << lines[0];
    EXPECT_EQ(lines[0].find(password), std::string::npos);
}

TEST(ConnectionCredentials, ErrorTexts) {
    // Differs from key() in the first text alone, which is enough to make its data unreadable with
    // key().
    const CredentialKey other = derive_credential_key(fingerprint_from_texts("CC:DD", "CPU"));
    // Each entry stops at a different condition. "AAAA" is valid Base64 but gives just three
    // bytes, and in "not base64!" the character at offset 3 is the space, code 32, as the expected
    // message says.
    std::vector<Connection> connections = {
        {1, "OAuth", "https://o/", OAuth2{"client", encrypted("secret"), "https://token"}, {}, {}, false},
        {2, "SSO", "https://s/", Sso{"https://idp"}, {}, {}, false},
        {3, "Empty", "https://e/", BasicAuth{"u", ""}, {}, {}, false},
        {4, "Short", "https://t/", BasicAuth{"u", "AAAA"}, {}, {}, false},
        {5, "Mangled", "https://m/", BasicAuth{"u", "not base64!"}, {}, {}, false},
        {6, "Elsewhere", "https://x/", BasicAuth{"u", encrypted("pw", other)}, {}, {}, false},
    };
    struct Case {
        std::uint32_t id;
        std::string error;
    };
    // An unknown id is reported without the decryption prefix, since no credential has been
    // touched at that point.
    const std::vector<Case> cases = {
        {9, "Connection not found"},
        {1, "Failed to decrypt: Cryptography error: Unsupported auth method"},
        {2, "Failed to decrypt: Cryptography error: Unsupported auth method"},
        {3, "Failed to decrypt: Cryptography error: No password stored for this connection"},
        {4, "Failed to decrypt: Cryptography error: Encrypted data too short"},
        {5, "Failed to decrypt: Cryptography error: Base64 decode failed: Invalid symbol 32, offset 3."},
        {6, "Failed to decrypt: Cryptography error: Decryption failed: aead::Error"},
    };
    LogMark mark;
    for (const auto& c : cases) {
        auto result = connection_credentials(connections, c.id, key());
        ASSERT_FALSE(result.has_value()) << c.id;
        EXPECT_EQ(result.error(), c.error) << c.id;
    }
    // Failures are returned to the caller and leave no log line.
    EXPECT_TRUE(mark.lines().empty()) << mark.joined();
}

TEST(ProxyForm, SwitchedOffProxyIsStoredSwitchedOff) {
    const ProxyConfig stored{true, "proxy.corp", "3128", "me", encrypted("proxy-pw")};

    // The form shows the stored proxy without its password.
    ProxyForm form = proxy_form_from(stored);
    EXPECT_TRUE(form.enabled);
    EXPECT_EQ(form.address, "proxy.corp");
    EXPECT_EQ(form.password, "");

    // Unchanged form: same proxy, same stored password.
    auto same = proxy_from_form(form, stored, key());
    ASSERT_TRUE(same.has_value());
    // Compares the whole record, so the encrypted password must be carried over unchanged although
    // the form shows it as empty.
    EXPECT_EQ(*same, stored);

    // Switched off with the address cleared: stored switched off, not left enabled.
    form.enabled = false;
    form.address = "";
    auto off = proxy_from_form(form, stored, key());
    ASSERT_TRUE(off.has_value());
    // The result has two layers: the outer one says whether building succeeded, the inner one
    // whether there is a proxy at all. Clearing the address of a stored proxy must still give a
    // record, since an empty inner value would lose its password.
    ASSERT_TRUE(off->has_value());
    EXPECT_FALSE((*off)->enabled);
    EXPECT_EQ((*off)->encrypted_password, stored.encrypted_password);

    // Switched off, address kept.
    ProxyForm kept = proxy_form_from(stored);
    kept.enabled = false;
    auto off_kept = proxy_from_form(kept, stored, key());
    ASSERT_TRUE(off_kept.has_value() && off_kept->has_value());
    EXPECT_FALSE((*off_kept)->enabled);
    EXPECT_EQ((*off_kept)->address, "proxy.corp");

    // Nothing stored and nothing entered: still no proxy.
    auto none = proxy_from_form(ProxyForm{}, std::nullopt, key());
    ASSERT_TRUE(none.has_value());
    // Success with an empty inner value, not an error.
    EXPECT_EQ(*none, std::nullopt);
}

TEST(ProxyForm, TypedPasswordIsStoredEncrypted) {
    ProxyForm form{"proxy", "8080", "me", "new-secret", true};
    auto built = proxy_from_form(form, std::nullopt, key());
    ASSERT_TRUE(built.has_value() && built->has_value());
    const ProxyConfig& proxy = **built;
    // The stored text must not contain what was typed; the next check shows that the same key
    // brings it back.
    EXPECT_EQ(proxy.encrypted_password.find("new-secret"), std::string::npos);
    EXPECT_EQ(decrypt_credential(proxy.encrypted_password, key()).value(), "new-secret");

    // An empty password text keeps the earlier stored one; none stored before gives empty.
    form.password.clear();
    // Passes the proxy just built as the stored one, so its password must survive a save with the
    // field left blank.
    auto keep = proxy_from_form(form, proxy, key());
    ASSERT_TRUE(keep.has_value() && keep->has_value());
    EXPECT_EQ((*keep)->encrypted_password, proxy.encrypted_password);
    auto empty = proxy_from_form(form, std::nullopt, key());
    ASSERT_TRUE(empty.has_value() && empty->has_value());
    EXPECT_EQ((*empty)->encrypted_password, "");
}

}  // namespace
}  // namespace tolvane
