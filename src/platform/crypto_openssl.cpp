/*
 * Does the hashing, AES-256-GCM sealing and opening, and random bytes through OpenSSL's EVP, HMAC
 * and RAND calls. The cipher functions check sizes, then drive one context through a fixed order:
 * cipher, nonce length, key and nonce, additional data, text, tag. Sealing and random bytes report
 * failure as text taken from OpenSSL's error queue, opening reports only false and empties that
 * queue, and the hashes abort.
 */
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace tolvane::platform::crypto {
namespace {

// Lets the early returns in sealing and opening free the context, along with the key material it
// holds.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Takes the oldest queued error, usually nearest the cause, and drops the rest so that a later
// failure on this thread does not report them. A failure that queued nothing gets the fixed text.
std::string openssl_error_text() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "the cipher refused the input";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

// The longest text or key the library takes (its length type is int).
constexpr std::size_t kMaxLength = static_cast<std::size_t>(INT_MAX);
// Guards the casts to int: 2147483648 bytes would turn into a negative length.
bool fits_int(std::size_t n) { return n <= kMaxLength; }

}  // namespace

// EVP_Digest takes a size_t length, so no fits_int check is needed.
Sha256Digest sha256(Bytes data) {
    Sha256Digest out{};
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
        std::abort();
    }
    return out;
}

Sha256Digest hmac_sha256(Bytes key, Bytes message) {
    Sha256Digest out{};
    unsigned int len = 0;
    static constexpr unsigned char kNoKey = 0;
    // HMAC pads the key with zeros: an empty key and one zero byte are the same key.
    const void* key_data = key.empty() ? &kNoKey : key.data();
    // Only the key length is an int here; the message length is a size_t. The check comes first so
    // that HMAC never runs with a narrowed length.
    if (!fits_int(key.size()) ||
        HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), message.data(), message.size(), out.data(), &len) ==
            nullptr ||
        len != out.size()) {
        std::abort();
    }
    return out;
}

Failure random_bytes(MutableBytes out) {
    if (!fits_int(out.size())) return "too many random bytes asked for";
    if (out.empty()) return std::nullopt;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return openssl_error_text();
    return std::nullopt;
}

Failure aes256_gcm_seal(Bytes key, Bytes nonce, Bytes aad, Bytes plain_text, MutableBytes cipher_text,
                        MutableBytes tag) {
    if (!gcm_sizes_fit(key, nonce, tag.size(), aad, plain_text.size(), cipher_text.size(), kMaxLength))
        return "the cipher refused the input";
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // Three steps in this order: the cipher must be set before its nonce length can be, and the
    // length must be known before the nonce is read.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        return openssl_error_text();
    // A null output marks these bytes as additional data: authenticated but not encrypted. They
    // must go in before any text.
    if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return openssl_error_text();
    // The additional data also set `len`. With 20 such bytes and an empty text, the final call
    // would otherwise be given a pointer 20 bytes past the start of the output.
    len = 0;
    if (!plain_text.empty() && EVP_EncryptUpdate(ctx.get(), cipher_text.data(), &len, plain_text.data(),
                                                 static_cast<int>(plain_text.size())) != 1)
        return openssl_error_text();
    int final_len = 0;
    // The tag exists only once the final call has run, so the order of these two matters.
    if (EVP_EncryptFinal_ex(ctx.get(), cipher_text.data() + len, &final_len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize), tag.data()) != 1)
        return openssl_error_text();
    return std::nullopt;
}

bool aes256_gcm_open(Bytes key, Bytes nonce, Bytes aad, Bytes cipher_text, Bytes tag, MutableBytes plain_text) {
    if (!gcm_sizes_fit(key, nonce, tag.size(), aad, cipher_text.size(), plain_text.size(), kMaxLength)) {
        if (!plain_text.empty()) wipe(plain_text.data(), plain_text.size());
        return false;
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The chain stops at the first step that fails, and `opened` then skips the later stages and
    // leads to the wipe.
    bool opened =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
        (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1);
    len = 0;
    opened = opened && (cipher_text.empty() || EVP_DecryptUpdate(ctx.get(), plain_text.data(), &len, cipher_text.data(),
                                                                 static_cast<int>(cipher_text.size())) == 1);
    int final_len = 0;
    // The expected tag must be set before the final call, which is where it is compared. Until
    // that succeeds the decrypted bytes in `plain_text` are unauthenticated.
    opened = opened &&
             EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize),
                                 const_cast<std::uint8_t*>(tag.data())) == 1 &&
             EVP_DecryptFinal_ex(ctx.get(), plain_text.data() + len, &final_len) == 1;
    if (!opened) {
        // Errors left in the queue would be the oldest ones there and would show up in the text of
        // a later, unrelated failure.
        ERR_clear_error();
        if (!plain_text.empty()) wipe(plain_text.data(), plain_text.size());
    }
    return opened;
}

// OPENSSL_cleanse is not optimised away, as a memset before a buffer's release may be.
void wipe(void* data, std::size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace tolvane::platform::crypto
