#pragma once
// Fixed key material of the credential store. Identical on every machine and in every run:
// changing any of these texts makes every stored password unreadable.
#include <string_view>

namespace tolvane::credential_constants {

// Appended to the adapter and processor texts before they are hashed into the machine identifier.
inline constexpr std::string_view kIdentifierSuffix = ":tolvane-setup-machine-id-v7";
// Appended to the machine identifier before it is hashed into the HKDF input key material.
inline constexpr std::string_view kDerivationLabel = ":tolvane-setup-credential-key-label-v7";
// Hashed into the HKDF salt.
inline constexpr std::string_view kDerivationSaltText = "TolvaneSetupCredentialSaltV7Machine2026Xq";
// The HKDF info.
inline constexpr std::string_view kDerivationInfo = "tolvane-setup-credentials";

static_assert(kIdentifierSuffix.size() == 28);
static_assert(kDerivationLabel.size() == 38);
static_assert(kDerivationSaltText.size() == 41);
static_assert(kDerivationInfo.size() == 25);

}  // namespace tolvane::credential_constants
