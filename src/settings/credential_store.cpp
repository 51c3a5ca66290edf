#include "settings/credential_store.h"

#include "logger/logger.h"
#include "settings/credential_constants.h"
#include "settings/machine_fingerprint.h"
#include "util/base64.h"

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace tolvane {
namespace {

using credential_constants::kDerivationInfo;
using credential_constants::kDerivationLabel;
using credential_constants::kDerivationSaltText;

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// The cipher gives no reason for a failed open: another key and an altered text look the same.
constexpr std::string_view kCipherError = "aead::Error";

// A byte buffer that is wiped over its whole allocation before it is released.
struct SecretBytes {
    std::vector<unsigned char> bytes;
    SecretBytes() = default;
    explicit SecretBytes(std::size_t n) : bytes(n) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() {
        if (bytes.capacity() > 0) OPENSSL_cleanse(bytes.data(), bytes.capacity());
    }
};

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

std::array<unsigned char, 32> sha256(std::string_view a, std::string_view b = {}) {
    std::array<unsigned char, 32> out{};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int len = 0;
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, a.data(), a.size());
    EVP_DigestUpdate(ctx, b.data(), b.size());
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    EVP_MD_CTX_free(ctx);
    return out;
}

// --- UTF-8 validation with the position and length of the first fault. ---

std::optional<std::string> utf8_fault(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    auto cont = [&](std::size_t k) { return (s[k] & 0xC0) == 0x80; };
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int width = 0;
        if (b >= 0xC2 && b <= 0xDF) width = 2;
        else if (b >= 0xE0 && b <= 0xEF) width = 3;
        else if (b >= 0xF0 && b <= 0xF4) width = 4;
        auto invalid = [&](int len) {
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", len, i);
        };
        auto incomplete = [&] { return fmt::format("incomplete utf-8 byte sequence from index {}", i); };
        if (width == 0) return invalid(1);
        if (i + 1 >= n) return incomplete();
        const unsigned char b1 = s[i + 1];
        bool second_ok = false;
        switch (width) {
            case 2: second_ok = cont(i + 1); break;
            case 3:
                if (b == 0xE0) second_ok = b1 >= 0xA0 && b1 <= 0xBF;
                else if (b == 0xED) second_ok = b1 >= 0x80 && b1 <= 0x9F;
                else second_ok = cont(i + 1);
                break;
            case 4:
                if (b == 0xF0) second_ok = b1 >= 0x90 && b1 <= 0xBF;
                else if (b == 0xF4) second_ok = b1 >= 0x80 && b1 <= 0x8F;
                else second_ok = cont(i + 1);
                break;
        }
        if (!second_ok) return invalid(1);
        for (int k = 2; k < width; ++k) {
            if (i + k >= n) return incomplete();
            if (!cont(i + k)) return invalid(k);
        }
        i += width;
    }
    return std::nullopt;
}

std::string openssl_error_text() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "the cipher refused the input";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

CredentialKey::~CredentialKey() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }

CredentialKey derive_credential_key(std::string_view machine_identifier) {
    auto ikm = sha256(machine_identifier, kDerivationLabel);
    auto salt = sha256(kDerivationSaltText);
    std::array<std::uint8_t, CredentialKey::kSize> key{};

    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    char digest[] = "SHA256";
    std::string info(kDerivationInfo);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    // The default provider always offers HKDF-SHA256; without it the process has no cipher either.
    if (!ctx || EVP_KDF_derive(ctx, key.data(), key.size(), params) != 1) {
        std::abort();
    }
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    OPENSSL_cleanse(ikm.data(), ikm.size());
    CredentialKey result(key);
    OPENSSL_cleanse(key.data(), key.size());
    return result;
}

CredentialKey credential_key_at_startup() {
    CredentialKey key = derive_credential_key(machine_fingerprint());
    LOG_DEBUG("tolvane_setup", "Encryption key derived");
    return key;
}

Result<std::string, AppError> encrypt_credential(std::string_view plaintext, const CredentialKey& key) {
    auto fail = [] { return unexpected(AppError::crypto(fmt::format("Encryption failed: {}", openssl_error_text()))); };
    if (plaintext.size() > static_cast<std::size_t>(INT32_MAX)) return fail();

    SecretBytes joined(kNonceSize + plaintext.size() + kTagSize);
    unsigned char* nonce = joined.bytes.data();
    unsigned char* cipher_text = nonce + kNonceSize;
    unsigned char* tag = cipher_text + plaintext.size();
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return fail();

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
        return fail();
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), cipher_text, &len, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1)
        return fail();
    int final_len = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), cipher_text + len, &final_len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1)
        return fail();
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
    if (decoded.bytes.size() < kNonceSize + kTagSize) return unexpected(AppError::crypto("Encrypted data too short"));

    const unsigned char* nonce = decoded.bytes.data();
    const unsigned char* cipher_text = nonce + kNonceSize;
    const std::size_t cipher_len = decoded.bytes.size() - kNonceSize - kTagSize;
    const unsigned char* tag = cipher_text + cipher_len;
    auto failed = [] { return unexpected(AppError::crypto(fmt::format("Decryption failed: {}", kCipherError))); };
    if (cipher_len > static_cast<std::size_t>(INT32_MAX)) return failed();

    SecretBytes plain(cipher_len);
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
        return failed();
    if (cipher_len > 0 &&
        EVP_DecryptUpdate(ctx.get(), plain.bytes.data(), &len, cipher_text, static_cast<int>(cipher_len)) != 1)
        return failed();
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            const_cast<unsigned char*>(tag)) != 1)
        return failed();
    int final_len = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), plain.bytes.data() + len, &final_len) != 1) return failed();

    if (auto fault = utf8_fault(plain.bytes.data(), plain.bytes.size())) {
        return unexpected(AppError::crypto(fmt::format("UTF-8 decode failed: {}", *fault)));
    }
    return std::string(reinterpret_cast<const char*>(plain.bytes.data()), plain.bytes.size());
}

}  // namespace tolvane
