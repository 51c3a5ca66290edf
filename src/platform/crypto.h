#pragma once
// The cryptographic primitives of the stored passwords and the machine identifier: OpenSSL on
// Linux (crypto_openssl.cpp), the system's CNG on Windows (crypto_cng.cpp). Both give the same
// bytes for the same inputs; HKDF is written once on HMAC (crypto.cpp) for both.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::platform::crypto {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

inline constexpr std::size_t kSha256Size = 32;
inline constexpr std::size_t kAes256KeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
// RFC 5869: at most 255 blocks of the hash.
inline constexpr std::size_t kHkdfMaxOutput = 255 * kSha256Size;

using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

inline Bytes bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// These two cannot fail on valid input; a crypto library that refuses them aborts the process.
Sha256Digest sha256(Bytes data);
Sha256Digest hmac_sha256(Bytes key, Bytes message);

// HKDF-SHA256 (RFC 5869) into all of `out`; an empty salt stands for 32 zero bytes. False only
// when `out` is longer than kHkdfMaxOutput (nothing is written then).
bool hkdf_sha256(Bytes salt, Bytes input_key, Bytes info, MutableBytes out);

// The failures below come back as the library's reason, for the log; std::nullopt is success.
using Failure = std::optional<std::string>;

// Fills `out` from the system's cryptographic random source.
Failure random_bytes(MutableBytes out);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. `cipher_text` has the size of
// `plain_text`. The sizes of key, nonce and tag are checked.
Failure aes256_gcm_seal(Bytes key, Bytes nonce, Bytes aad, Bytes plain_text, MutableBytes cipher_text,
                        MutableBytes tag);

// False when the tag does not match (another key, nonce, AAD or an altered text look the same)
// or a size is wrong; `plain_text` (the size of `cipher_text`) is wiped then.
bool aes256_gcm_open(Bytes key, Bytes nonce, Bytes aad, Bytes cipher_text, Bytes tag, MutableBytes plain_text);

// The sizes both ciphers check before they run: key, nonce and tag of the fixed sizes, the text
// in and the text out of one size, and that size and the AAD's at most `max_length` (what the
// library's length type holds).
bool gcm_sizes_fit(Bytes key, Bytes nonce, std::size_t tag_size, Bytes aad, std::size_t in_size, std::size_t out_size,
                   std::size_t max_length);

// Zeroes memory in a way the compiler keeps, for keys and secrets going out of use.
void wipe(void* data, std::size_t size);

}  // namespace tolvane::platform::crypto
