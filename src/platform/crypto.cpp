#include "platform/crypto.h"

#include <algorithm>
#include <vector>

namespace tolvane::platform::crypto {

// RFC 5869 on the platform's HMAC: Windows' CNG offers no HKDF everywhere the program runs, and
// one implementation keeps the derived keys equal on both platforms.
bool hkdf_sha256(Bytes salt, Bytes input_key, Bytes info, MutableBytes out) {
    if (out.size() > kHkdfMaxOutput) return false;
    const Sha256Digest zero_salt{};
    Sha256Digest prk = hmac_sha256(salt.empty() ? Bytes(zero_salt) : salt, input_key);

    // T(i) = HMAC(PRK, T(i-1) | info | i), T(0) empty.
    std::vector<std::uint8_t> block;
    block.reserve(kSha256Size + info.size() + 1);
    Sha256Digest t{};
    std::size_t written = 0;
    for (std::uint8_t counter = 1; written < out.size(); ++counter) {
        block.clear();
        if (counter > 1) block.insert(block.end(), t.begin(), t.end());
        block.insert(block.end(), info.begin(), info.end());
        block.push_back(counter);
        t = hmac_sha256(prk, Bytes(block.data(), block.size()));
        const std::size_t n = std::min(t.size(), out.size() - written);
        std::copy_n(t.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(written));
        written += n;
    }
    if (!block.empty()) wipe(block.data(), block.size());
    wipe(t.data(), t.size());
    wipe(prk.data(), prk.size());
    return true;
}

bool gcm_sizes_fit(Bytes key, Bytes nonce, std::size_t tag_size, Bytes aad, std::size_t in_size, std::size_t out_size,
                   std::size_t max_length) {
    return key.size() == kAes256KeySize && nonce.size() == kGcmNonceSize && tag_size == kGcmTagSize &&
           in_size == out_size && in_size <= max_length && aad.size() <= max_length;
}

}  // namespace tolvane::platform::crypto
