#pragma once
// Stored passwords: Base64 of a 12-byte random nonce, the AES-256-GCM ciphertext and its 16-byte
// tag, under a key derived from the machine identifier. The key is never logged, shown or stored.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "logger/app_error.h"
#include "util/result.h"

namespace tolvane {

// 32-byte AES-256 key; wiped when it goes. Deliberately has no text form.
class CredentialKey {
public:
    static constexpr std::size_t kSize = 32;
    CredentialKey() = default;
    explicit CredentialKey(const std::array<std::uint8_t, kSize>& bytes) : m_bytes(bytes) {}
    CredentialKey(const CredentialKey&) = default;
    CredentialKey& operator=(const CredentialKey&) = default;
    ~CredentialKey();

    const std::uint8_t* data() const { return m_bytes.data(); }
    friend bool operator==(const CredentialKey& a, const CredentialKey& b) { return a.m_bytes == b.m_bytes; }

private:
    std::array<std::uint8_t, kSize> m_bytes{};
};

// HKDF-SHA256 over the hashed identifier; pure, cannot fail.
CredentialKey derive_credential_key(std::string_view machine_identifier);

// The start-up step: the machine identifier, the key derived from it, and the Debug line
// "Encryption key derived". Cannot fail.
CredentialKey credential_key_at_startup();

// Fails only when the cipher refuses: Crypto "Encryption failed: {}". Never logs.
Result<std::string, AppError> encrypt_credential(std::string_view plaintext, const CredentialKey& key);

// Crypto errors, checked in this order: "Base64 decode failed: {}", "Encrypted data too short",
// "Decryption failed: {}", "UTF-8 decode failed: {}". Never logs.
Result<std::string, AppError> decrypt_credential(std::string_view stored, const CredentialKey& key);

}  // namespace tolvane
