/*
 * Hashes with SHA-256, plain or keyed, seals and opens AES-256-GCM texts and draws random bytes
 * through Windows CNG. Both hashes run through digest, which is told them apart by the algorithm
 * handle and the key pointer. Sealing and opening check the sizes first, then make a short-lived
 * Key and point a gcm_info block at the caller's buffers. The algorithm handles are function-local
 * statics shared by later calls; one that could not be opened stays null, and digest and Key test
 * for that.
 */
#include "platform/crypto.h"

#include <windows.h>

#include <bcrypt.h>

#include <fmt/format.h>

#include <climits>
#include <cstdlib>

namespace tolvane::platform::crypto {
namespace {

// Opened once and kept for the life of the process; CNG lets threads share algorithm handles.
BCRYPT_ALG_HANDLE open_algorithm(const wchar_t* name, ULONG flags) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, name, nullptr, flags))) return nullptr;
    return handle;
}

BCRYPT_ALG_HANDLE sha256_algorithm() {
    static const BCRYPT_ALG_HANDLE handle = open_algorithm(BCRYPT_SHA256_ALGORITHM, 0);
    return handle;
}

// Needs its own handle because keying is chosen when the provider is opened: the secret digest
// passes to BCryptCreateHash counts only with the HMAC flag set here.
BCRYPT_ALG_HANDLE hmac_sha256_algorithm() {
    static const BCRYPT_ALG_HANDLE handle = open_algorithm(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return handle;
}

// The mode is set before the handle is given out, because keys generated from it take over its
// chaining mode. If that fails the provider is closed and null is remembered, so later keys fail
// instead of running in another mode.
BCRYPT_ALG_HANDLE aes_gcm_algorithm() {
    static const BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE aes = open_algorithm(BCRYPT_AES_ALGORITHM, 0);
        if (aes && !BCRYPT_SUCCESS(BCryptSetProperty(
                       aes, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                       sizeof(BCRYPT_CHAIN_MODE_GCM), 0))) {
            BCryptCloseAlgorithmProvider(aes, 0);
            aes = nullptr;
        }
        return aes;
    }();
    return handle;
}

// NTSTATUS is signed, and failures have the top bit set: without the cast 0xC0000225 would print
// as a negative number.
std::string status_text(const char* call, NTSTATUS status) {
    return fmt::format("{} failed with status 0x{:08X}", call, static_cast<std::uint32_t>(status));
}

// The longest text or key the library takes (its length type is ULONG).
constexpr std::size_t kMaxLength = static_cast<std::size_t>(ULONG_MAX);
// Guards the casts to ULONG, which would drop the high bits: a size of 4294967301 would turn into
// 5.
bool fits_ulong(std::size_t n) { return n <= kMaxLength; }

// CNG takes non-const pointers for inputs it only reads.
PUCHAR in(Bytes bytes) { return const_cast<PUCHAR>(reinterpret_cast<const UCHAR*>(bytes.data())); }

// One hash (keyed when `key` is given) over `message`.
bool digest(BCRYPT_ALG_HANDLE algorithm, const Bytes* key, Bytes message, Sha256Digest& out) {
    if (!algorithm || !fits_ulong(message.size()) || (key && !fits_ulong(key->size()))) return false;
    // HMAC pads the key with zeros: an empty key and one zero byte are the same key.
    static constexpr std::uint8_t kNoKey[1] = {0};
    // A null `key` asks for a plain hash, while an empty one still asks for HMAC, so the two must
    // not be merged.
    Bytes secret = key ? (key->empty() ? Bytes(kNoKey) : *key) : Bytes();
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, secret.empty() ? nullptr : in(secret),
                                         static_cast<ULONG>(secret.size()), 0)))
        return false;
    // With an empty message nothing is fed in, and finishing at once gives the hash of zero bytes.
    // The outcome is stored rather than returned so that the hash object is destroyed on failure
    // as well.
    bool done =
        (message.empty() || BCRYPT_SUCCESS(BCryptHashData(hash, in(message), static_cast<ULONG>(message.size()), 0))) &&
        BCRYPT_SUCCESS(BCryptFinishHash(hash, out.data(), static_cast<ULONG>(out.size()), 0));
    BCryptDestroyHash(hash);
    return done;
}

// Owns one CNG key for the length of a single seal or open. `handle` is null exactly when making
// the key failed, and `status` then says why. Copying is barred because two owners would destroy
// the same handle. The secret's size is narrowed here unchecked, so callers run gcm_sizes_fit
// first.
struct Key {
    BCRYPT_KEY_HANDLE handle = nullptr;
    NTSTATUS status = 0;
    explicit Key(Bytes secret) {
        BCRYPT_ALG_HANDLE aes = aes_gcm_algorithm();
        status =
            aes ? BCryptGenerateSymmetricKey(aes, &handle, nullptr, 0, in(secret), static_cast<ULONG>(secret.size()), 0)
                : static_cast<NTSTATUS>(0xC0000225);  // STATUS_NOT_FOUND
        if (!BCRYPT_SUCCESS(status)) handle = nullptr;
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (handle) BCryptDestroyKey(handle);
    }
};

// The block holds pointers, not copies: nonce, aad and tag must outlive the cipher call that uses
// it. `tag` is writable because sealing fills it, while opening only has it read.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO gcm_info(Bytes nonce, Bytes aad, std::uint8_t* tag) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = in(nonce);
    info.cbNonce = static_cast<ULONG>(nonce.size());
    info.pbAuthData = aad.empty() ? nullptr : in(aad);
    info.cbAuthData = static_cast<ULONG>(aad.size());
    info.pbTag = tag;
    info.cbTag = static_cast<ULONG>(kGcmTagSize);
    return info;
}

}  // namespace

// The return type has no room for an error, so a failed hash ends the process rather than passing
// on a digest of zeros.
Sha256Digest sha256(Bytes data) {
    Sha256Digest out{};
    if (!digest(sha256_algorithm(), nullptr, data, out)) std::abort();
    return out;
}

// The key's address is passed even when the key is empty, which keeps digest on its keyed path.
Sha256Digest hmac_sha256(Bytes key, Bytes message) {
    Sha256Digest out{};
    if (!digest(hmac_sha256_algorithm(), &key, message, out)) std::abort();
    return out;
}

Failure random_bytes(MutableBytes out) {
    if (!fits_ulong(out.size())) return "too many random bytes asked for";
    if (out.empty()) return std::nullopt;
    // The system-preferred generator is used without an algorithm handle, hence the null first
    // argument.
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) return status_text("BCryptGenRandom", status);
    return std::nullopt;
}

Failure aes256_gcm_seal(Bytes key, Bytes nonce, Bytes aad, Bytes plain_text, MutableBytes cipher_text,
                        MutableBytes tag) {
    if (!gcm_sizes_fit(key, nonce, tag.size(), aad, plain_text.size(), cipher_text.size(), kMaxLength))
        return "the cipher refused the input";
    Key sealing(key);
    if (!sealing.handle) return status_text("BCryptGenerateSymmetricKey", sealing.status);
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = gcm_info(nonce, aad, tag.data());
    ULONG written = 0;
    // A null output asks CNG for the size alone, and then no tag is made or checked: an empty
    // text still passes real (unused) buffers.
    UCHAR spare = 0;
    // The nonce travels in `info`, so the separate IV arguments stay null and zero. Flags of 0
    // mean no padding: the cipher text is as long as the plain text, which the check on `written`
    // relies on.
    const NTSTATUS status = BCryptEncrypt(sealing.handle, plain_text.empty() ? &spare : in(plain_text),
                                          static_cast<ULONG>(plain_text.size()), &info, nullptr, 0,
                                          cipher_text.empty() ? &spare : cipher_text.data(),
                                          static_cast<ULONG>(cipher_text.size()), &written, 0);
    if (!BCRYPT_SUCCESS(status)) return status_text("BCryptEncrypt", status);
    if (written != cipher_text.size()) return "the cipher wrote a short text";
    return std::nullopt;
}

// Returns one plain false for a size mismatch, a key that could not be made and a tag that does
// not match. In each case the output is wiped, so a caller that ignores the result finds no
// unauthenticated text in it.
bool aes256_gcm_open(Bytes key, Bytes nonce, Bytes aad, Bytes cipher_text, Bytes tag, MutableBytes plain_text) {
    if (!gcm_sizes_fit(key, nonce, tag.size(), aad, cipher_text.size(), plain_text.size(), kMaxLength)) {
        if (!plain_text.empty()) wipe(plain_text.data(), plain_text.size());
        return false;
    }
    Key opening(key);
    bool opened = false;
    if (opening.handle) {
        BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = gcm_info(nonce, aad, const_cast<std::uint8_t*>(tag.data()));
        ULONG written = 0;
        UCHAR spare = 0;  // as in the seal: never a null output
        opened = BCRYPT_SUCCESS(BCryptDecrypt(opening.handle, cipher_text.empty() ? &spare : in(cipher_text),
                                              static_cast<ULONG>(cipher_text.size()), &info, nullptr, 0,
                                              plain_text.empty() ? &spare : plain_text.data(),
                                              static_cast<ULONG>(plain_text.size()), &written, 0)) &&
                 written == plain_text.size();
    }
    // An empty output has nothing to wipe, and its pointer may be null.
    if (!opened && !plain_text.empty()) wipe(plain_text.data(), plain_text.size());
    return opened;
}

// SecureZeroMemory is used because a plain memset on a buffer that is not read again may be
// optimised away.
void wipe(void* data, std::size_t size) { SecureZeroMemory(data, size); }

}  // namespace tolvane::platform::crypto
