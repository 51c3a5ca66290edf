/*
 * Encrypts and decrypts stored passwords with AES-256-GCM under a key derived from the machine
 * identifier. The key is derived at start-up and then passed to encrypt_credential and
 * decrypt_credential, which share no other state. Both rely on one layout, nonce then ciphertext
 * then tag, so a change to one must be made in the other. Buffers that hold key material or
 * plaintext here are wiped when they go.
 */
#include "settings/credential_store.h"

#include "logger/logger.h"
#include "platform/crypto.h"
#include "settings/credential_constants.h"
#include "settings/machine_fingerprint.h"
#include "util/base64.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

namespace tolvane {
namespace {

using credential_constants::kDerivationInfo;
using credential_constants::kDerivationLabel;
using credential_constants::kDerivationSaltText;

namespace crypto = platform::crypto;

constexpr std::size_t kNonceSize = crypto::kGcmNonceSize;
constexpr std::size_t kTagSize = crypto::kGcmTagSize;
// The cipher gives no reason for a failed open: another key and an altered text look the same.
constexpr std::string_view kCipherError = "aead::Error";

// A byte buffer that is wiped over its whole allocation before it is released.
struct SecretBytes {
    // Must not grow once it holds a secret: a reallocation would release the old block without
    // wiping it. Each use sizes the vector first or moves a finished one in.
    std::vector<unsigned char> bytes;
    SecretBytes() = default;
    explicit SecretBytes(std::size_t n) : bytes(n) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() {
        // An empty vector may have a null data pointer, hence the test.
        if (bytes.capacity() > 0) crypto::wipe(bytes.data(), bytes.capacity());
    }
};

// Hashes `a` directly followed by `b`, with no separator. The joined text sits in a wiped buffer
// because it can hold the machine identifier.
crypto::Sha256Digest sha256(std::string_view a, std::string_view b = {}) {
    SecretBytes joined(a.size() + b.size());
    std::copy(a.begin(), a.end(), joined.bytes.begin());
    std::copy(b.begin(), b.end(), joined.bytes.begin() + static_cast<std::ptrdiff_t>(a.size()));
    return crypto::sha256(joined.bytes);
}

// --- UTF-8 validation with the position and length of the first fault. ---

std::optional<std::string> utf8_fault(const unsigned char* s, std::size_t n) {
    // `i` stands at the first byte of a sequence whenever the loop starts again, so the index
    // reported is where the faulty sequence begins, not where the bad byte lies.
    std::size_t i = 0;
    auto cont = [&](std::size_t k) { return (s[k] & 0xC0) == 0x80; };
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Stays 0 for bytes that cannot start a sequence: continuation bytes 0x80 to 0xBF, 0xC0
        // and 0xC1 (overlong forms only), and 0xF5 upwards (beyond U+10FFFF).
        int width = 0;
        if (b >= 0xC2 && b <= 0xDF)
            width = 2;
        else if (b >= 0xE0 && b <= 0xEF)
            width = 3;
        else if (b >= 0xF0 && b <= 0xF4)
            width = 4;
        auto invalid = [&](int len) { return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, i); };
        auto incomplete = [&] { return fmt::format("incomplete utf-8 byte sequence from index {}", i); };
        if (width == 0) return invalid(1);
        if (i + 1 >= n) return incomplete();
        const unsigned char b1 = s[i + 1];
        bool second_ok = false;
        // Four lead bytes narrow the second byte: 0xE0 and 0xF0 to shut out overlong forms, 0xED
        // to shut out surrogates, 0xF4 to stay within U+10FFFF.
        switch (width) {
            case 2:
                second_ok = cont(i + 1);
                break;
            case 3:
                if (b == 0xE0)
                    second_ok = b1 >= 0xA0 && b1 <= 0xBF;
                else if (b == 0xED)
                    second_ok = b1 >= 0x80 && b1 <= 0x9F;
                else
                    second_ok = cont(i + 1);
                break;
            case 4:
                if (b == 0xF0)
                    second_ok = b1 >= 0x90 && b1 <= 0xBF;
                else if (b == 0xF4)
                    second_ok = b1 >= 0x80 && b1 <= 0x8F;
                else
                    second_ok = cont(i + 1);
                break;
        }
        if (!second_ok) return invalid(1);
        // `k` is also the number of good bytes so far. E2 82 41 fails at k = 2 and reports an
        // invalid sequence of 2 bytes; E2 82 at the end of the text is reported as incomplete.
        for (int k = 2; k < width; ++k) {
            if (i + k >= n) return incomplete();
            if (!cont(i + k)) return invalid(k);
        }
        i += width;
    }
    return std::nullopt;
}

}  // namespace

CredentialKey::~CredentialKey() { crypto::wipe(m_bytes.data(), m_bytes.size()); }

// The same identifier gives the same key on every call, which is what lets a later run read
// earlier passwords. The input key material is wiped because it comes from the identifier; the
// salt is a hash of a constant and needs no wiping.
CredentialKey derive_credential_key(std::string_view machine_identifier) {
    auto ikm = sha256(machine_identifier, kDerivationLabel);
    const auto salt = sha256(kDerivationSaltText);
    std::array<std::uint8_t, CredentialKey::kSize> key{};
    // A 32-byte output is always within HKDF's limit.
    if (!crypto::hkdf_sha256(salt, ikm, crypto::bytes_of(kDerivationInfo), key)) std::abort();
    crypto::wipe(ikm.data(), ikm.size());
    CredentialKey result(key);
    // The result holds its own copy by now, so the local array can be cleared.
    crypto::wipe(key.data(), key.size());
    return result;
}

// On Windows the fingerprint runs external commands, so keep the key rather than derive it again
// for each password.
CredentialKey credential_key_at_startup() {
    CredentialKey key = derive_credential_key(machine_fingerprint());
    LOG_DEBUG("tolvane_setup", "Encryption key derived");
    return key;
}

// A fresh nonce is drawn on each call, so the same password encrypts to a different text each
// time. Compare passwords after decryption, not as stored. An 8-byte password takes 12 + 8 + 16 =
// 36 bytes, which is 48 Base64 characters.
Result<std::string, AppError> encrypt_credential(std::string_view plaintext, const CredentialKey& key) {
    auto fail = [](std::string_view why) {
        return unexpected(AppError::crypto(fmt::format("Encryption failed: {}", why)));
    };
    if (plaintext.size() > static_cast<std::size_t>(INT32_MAX)) return fail("the cipher refused the input");

    SecretBytes joined(kNonceSize + plaintext.size() + kTagSize);
    // The three spans are views into `joined`, so the cipher writes straight into the final
    // layout. The nonce must be filled before sealing, which takes it as input.
    const std::span<std::uint8_t> all(joined.bytes);
    const auto nonce = all.first(kNonceSize);
    const auto cipher_text = all.subspan(kNonceSize, plaintext.size());
    const auto tag = all.last(kTagSize);
    if (auto why = crypto::random_bytes(nonce)) return fail(*why);
    if (auto why = crypto::aes256_gcm_seal({key.data(), CredentialKey::kSize}, nonce, {}, crypto::bytes_of(plaintext),
                                           cipher_text, tag))
        return fail(*why);
    return base64::encode(std::string_view(reinterpret_cast<const char*>(joined.bytes.data()), joined.bytes.size()));
}

Result<std::string, AppError> decrypt_credential(std::string_view stored, const CredentialKey& key) {
    auto decoded_bytes = base64::decode_bytes(stored);
    if (!decoded_bytes) {
        return unexpected(AppError::crypto(fmt::format("Base64 decode failed: {}", decoded_bytes.error())));
    }
    // The buffer moves into a wiped holder: no unwiped copy of the ciphertext is left behind.
    SecretBytes decoded;
    decoded.bytes = std::move(decoded_bytes).value();
    // Has to precede the subtraction below, which would wrap round for fewer than 28 bytes.
    // Exactly 28 bytes is valid and stands for an empty password.
    if (decoded.bytes.size() < kNonceSize + kTagSize) return unexpected(AppError::crypto("Encrypted data too short"));

    const std::span<const std::uint8_t> all(decoded.bytes);
    const std::size_t cipher_len = all.size() - kNonceSize - kTagSize;
    auto failed = [] { return unexpected(AppError::crypto(fmt::format("Decryption failed: {}", kCipherError))); };
    if (cipher_len > static_cast<std::size_t>(INT32_MAX)) return failed();

    SecretBytes plain(cipher_len);
    if (!crypto::aes256_gcm_open({key.data(), CredentialKey::kSize}, all.first(kNonceSize), {},
                                 all.subspan(kNonceSize, cipher_len), all.last(kTagSize), plain.bytes))
        return failed();

    // The tag has matched by now, so a fault here means that the encrypted text itself was not
    // UTF-8; encrypt_credential does not check that. The message gives a position and a length,
    // never the bytes.
    if (auto fault = utf8_fault(plain.bytes.data(), plain.bytes.size())) {
        return unexpected(AppError::crypto(fmt::format("UTF-8 decode failed: {}", *fault)));
    }
    return std::string(reinterpret_cast<const char*>(plain.bytes.data()), plain.bytes.size());
}

}  // namespace tolvane
