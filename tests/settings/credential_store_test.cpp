/*
 * Checks how credentials are sealed into Base64 text and opened again, and how the key is derived
 * from a machine identifier. The tests share one key for a fixed pair of adapter and processor
 * texts, and small Base64 helpers let them take a stored text apart, alter bytes and rebuild it. A
 * stored text is the Base64 form of a 12-byte nonce, the ciphertext and a 16-byte tag. Opening
 * goes through Base64, length, cipher and UTF-8 in that order, and the error cases pin the message
 * of each step.
 */
#include "settings/credential_store.h"

#include "platform/crypto.h"
#include "settings/credential_constants.h"
#include "settings/machine_fingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <set>

namespace tolvane {
namespace {

// Derived on first use and then reused. The two texts must stay the same as those in
// KeyIsHkdfSha256OverHashedInputs and in the comment on the externally sealed text, as both tests
// compare against this key.
const CredentialKey& test_key() {
    static const CredentialKey key = derive_credential_key(fingerprint_from_texts("AA:BB:CC", "CPU-1"));
    return key;
}

// Returns the detail text, or a marker if the text opened, so that an unexpected success appears
// in the comparison. The kind is checked here, which spares each caller from doing it.
std::string decrypt_error(std::string_view stored, const CredentialKey& key = test_key()) {
    auto result = decrypt_credential(stored, key);
    if (result) return "<decrypted>";
    EXPECT_EQ(result.error().kind, AppError::Kind::Crypto);
    return result.error().detail;
}

// Standard Base64 written independently of the store, to build stored texts by hand.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string b64(const std::string& bytes) {
    std::string out;
    // Takes three bytes at a time, with missing ones counted as zero. A group of n bytes gives n +
    // 1 symbols and then padding: the single byte 0x41 becomes the group 0x410000, whose first two
    // six-bit values are both 16, hence "QQ==".
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3f] : '=');
    }
    return out;
}

// Only for well-formed padded texts.
std::string unb64(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 4 <= text.size(); i += 4) {
        std::uint32_t group = 0;
        int symbols = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            group <<= 6;
            // Padding shifts the group like a symbol but is not counted, so the bytes stay aligned
            // at the top of the 24 bits. Two symbols then yield one byte, three yield two and four
            // yield three.
            if (c != '=') {
                group |= static_cast<std::uint32_t>(kAlphabet.find(c));
                ++symbols;
            }
        }
        for (int k = 0; k < symbols - 1; ++k) out.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xff));
    }
    return out;
}

TEST(CredentialStore, RoundTripsPasswords) {
    // The explicit length of 10 keeps the bytes after the embedded NUL, which a plain C string
    // would cut off. The accented text has more bytes than characters, and the sizes below count
    // bytes.
    for (std::string plain : {std::string(""), std::string("s3cret"), std::string("pâss wörd ✓ 🔑"),
                              std::string(1000, 'x'), std::string("nul\0inside", 10)}) {
        auto stored = encrypt_credential(plain, test_key());
        ASSERT_TRUE(stored.has_value());
        // 12-byte nonce + ciphertext + 16-byte tag, padded Base64.
        EXPECT_EQ(stored->size(), 4 * ((plain.size() + 28 + 2) / 3));
        EXPECT_EQ(unb64(*stored).size(), plain.size() + 28);
        auto back = decrypt_credential(*stored, test_key());
        ASSERT_TRUE(back.has_value()) << back.error().detail;
        EXPECT_EQ(*back, plain);
    }
    EXPECT_EQ(encrypt_credential("", test_key())->size(), 40u);
}

// Nonces are collected apart from the texts, so the test shows that the first 12 bytes themselves
// differ and not just the result. Reusing a nonce under one key breaks AES-GCM.
TEST(CredentialStore, FreshNonceEveryTime) {
    std::set<std::string> texts;
    std::set<std::string> nonces;
    for (int i = 0; i < 20; ++i) {
        std::string stored = encrypt_credential("same", test_key()).value();
        texts.insert(stored);
        nonces.insert(unb64(stored).substr(0, 12));
        EXPECT_EQ(decrypt_credential(stored, test_key()).value(), "same");
    }
    EXPECT_EQ(texts.size(), 20u);
    EXPECT_EQ(nonces.size(), 20u);
}

// Gives the 32 raw digest bytes, not hex, because the derivation feeds them on as HMAC key and
// message.
std::string sha256(std::string_view data) {
    const auto digest = platform::crypto::sha256(platform::crypto::bytes_of(data));
    return std::string(digest.begin(), digest.end());
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
    const auto mac =
        platform::crypto::hmac_sha256(platform::crypto::bytes_of(key), platform::crypto::bytes_of(message));
    return std::string(mac.begin(), mac.end());
}

TEST(CredentialStore, KeyIsHkdfSha256OverHashedInputs) {
    namespace k = credential_constants;
    // Rebuilds the derivation step by step from the hash and HMAC primitives. A change to the
    // order, the label, the salt or the info text in the store would change the key, and
    // credentials already stored would no longer open.
    const std::string identifier = fingerprint_from_texts("AA:BB:CC", "CPU-1");
    // Extract with the salt text's digest as HMAC key, then one expand block.
    const std::string ikm = sha256(identifier + std::string(k::kDerivationLabel));
    const std::string prk = hmac_sha256(sha256(k::kDerivationSaltText), ikm);
    // HKDF's first expand block is the HMAC of the info text followed by the counter byte 1. One
    // SHA-256 block is 32 bytes, exactly the key's length, so no second block is needed.
    const std::string expected = hmac_sha256(prk, std::string(k::kDerivationInfo) + '\x01');

    // The derived key is only observable through the cipher: a text sealed with the hand-made
    // key must open with the derived one.
    std::array<std::uint8_t, 32> bytes{};
    std::memcpy(bytes.data(), expected.data(), 32);
    std::string stored = encrypt_credential("hkdf", CredentialKey(bytes)).value();
    EXPECT_EQ(decrypt_credential(stored, test_key()).value(), "hkdf");
    EXPECT_TRUE(CredentialKey(bytes) == test_key());

    EXPECT_FALSE(derive_credential_key(std::string(64, 'a')) == derive_credential_key(std::string(64, 'b')));
    // A text stored under another machine's key does not open.
    std::string other = encrypt_credential("pw", derive_credential_key(std::string(64, 'a'))).value();
    EXPECT_EQ(decrypt_error(other, derive_credential_key(std::string(64, 'b'))), "Decryption failed: aead::Error");
}

// Sealed outside this program (Python's "cryptography": SHA-256, HKDF-SHA256, AES-256-GCM with
// the nonce 01..0c) under the key of the identifier of ("AA:BB:CC", "CPU-1"): stored texts keep
// opening whatever library the build uses.
TEST(CredentialStore, OpensATextStoredByAnotherImplementation) {
    const std::string stored = "AQIDBAUGBwgJCgsMlOnLis3fuDyrkKbnlChjh0cT4DUjeLPqRkeB07OuBZU=";
    auto opened = decrypt_credential(stored, test_key());
    ASSERT_TRUE(opened.has_value()) << opened.error().detail;
    // Written as byte escapes, so the expected UTF-8 does not depend on how the compiler reads
    // this source.
    EXPECT_EQ(*opened, "p\xc3\xa2ss w\xc3\xb6rd \xf0\x9f\x94\x91");
    EXPECT_EQ(decrypt_error(stored, derive_credential_key(std::string(64, 'a'))), "Decryption failed: aead::Error");
}

TEST(CredentialStore, DecryptErrorsInOrder) {
    const std::string good = encrypt_credential("password", test_key()).value();
    std::string raw = unb64(good);

    // "password" gives 12 + 8 + 16 = 36 bytes: index 13 is the second ciphertext byte, the last
    // byte belongs to the tag and index 0 to the nonce. One flipped bit in any of these parts must
    // be enough for the cipher to refuse.
    std::string flipped_cipher = raw;
    flipped_cipher[13] ^= 0x01;
    std::string flipped_tag = raw;
    flipped_tag.back() ^= 0x80;
    std::string flipped_nonce = raw;
    flipped_nonce[0] ^= 0x01;

    struct Case {
        const char* what;
        std::string stored;
        std::string error;
    };
    // Symbols in the messages are decimal character codes, such as 10 for a line feed and 61 for
    // "=". "p@ssword" would also be too short, but Base64 is checked first. In "QR==" the R is 17,
    // binary 010001, and its last four bits belong to no byte, so they must be zero. 27 bytes
    // cannot hold a nonce and a tag; 28 can, so that case gets as far as the cipher.
    const std::vector<Case> cases = {
        {"empty text", "", "Encrypted data too short"},
        {"27 bytes", b64(std::string(27, 'z')), "Encrypted data too short"},
        {"line break", good.substr(0, 20) + "\n" + good.substr(20),
         "Base64 decode failed: Invalid symbol 10, offset 20."},
        {"white space", " " + good, "Base64 decode failed: Invalid symbol 32, offset 0."},
        {"not Base64 at all", "p@ssword", "Base64 decode failed: Invalid symbol 64, offset 1."},
        {"padding removed", b64(std::string(29, 'z')).substr(0, 39), "Base64 decode failed: Invalid padding"},
        {"too much padding", "QUJD====", "Base64 decode failed: Invalid padding"},
        {"padding in the middle", "QQ==QUJD", "Base64 decode failed: Invalid symbol 61, offset 2."},
        {"one symbol too many", good + "A",
         "Base64 decode failed: Invalid input length: " + std::to_string(good.size() + 1)},
        {"non-zero spare bits", "QR==", "Base64 decode failed: Invalid last symbol 82, offset 1."},
        {"changed ciphertext", b64(flipped_cipher), "Decryption failed: aead::Error"},
        {"changed tag", b64(flipped_tag), "Decryption failed: aead::Error"},
        {"changed nonce", b64(flipped_nonce), "Decryption failed: aead::Error"},
        {"28 bytes of noise", b64(std::string(28, 'n')), "Decryption failed: aead::Error"},
    };
    for (const auto& c : cases) EXPECT_EQ(decrypt_error(c.stored), c.error) << c.what;

    // One changed symbol that still decodes fails at the cipher.
    std::string edited = good;
    // Choosing between two letters guarantees a real change whatever the random nonce put there.
    // Symbol 5 lies within the first 16, which encode the nonce.
    edited[5] = edited[5] == 'A' ? 'B' : 'A';
    EXPECT_EQ(decrypt_error(edited), "Decryption failed: aead::Error");
}

// Sealing accepts any bytes; the check comes after the cipher has accepted the text, so these
// cases need properly sealed input.
TEST(CredentialStore, DecryptedBytesMustBeUtf8) {
    struct Case {
        std::string plain;
        std::string error;
    };
    // The index counts bytes up to the start of the bad sequence. A sequence cut off by the end of
    // the text is "incomplete", while the same two bytes followed by "x" are invalid. A surrogate
    // (ed a0 80) and an overlong form (c0 af) are refused at their first byte.
    const std::vector<Case> cases = {
        {"ab\xff", "UTF-8 decode failed: invalid utf-8 sequence of 1 bytes from index 2"},
        {"a\xe2\x82", "UTF-8 decode failed: incomplete utf-8 byte sequence from index 1"},
        {"\xe2\x82x", "UTF-8 decode failed: invalid utf-8 sequence of 2 bytes from index 0"},
        {"ok\xed\xa0\x80", "UTF-8 decode failed: invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xf0\x9f\x94x", "UTF-8 decode failed: invalid utf-8 sequence of 3 bytes from index 0"},
        {"\xc0\xaf", "UTF-8 decode failed: invalid utf-8 sequence of 1 bytes from index 0"},
    };
    for (const auto& c : cases) {
        std::string stored = encrypt_credential(c.plain, test_key()).value();
        EXPECT_EQ(decrypt_error(stored), c.error);
    }
}

}  // namespace
}  // namespace tolvane
