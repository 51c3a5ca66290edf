// Published vectors for the crypto primitives: the same file runs against OpenSSL on Linux and
// CNG on Windows, so both give the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace tolvane::platform::crypto {
namespace {

// Reads two digits at a time, so "530f" gives 0x53 and 0x0f. The condition i + 1 < size keeps
// substr on whole pairs: an odd last digit is dropped and an empty string gives no bytes. Long
// vectors below are split into several literals, which the compiler joins before this runs, so
// only the joined length has to be even.
std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Writes the high half of each byte first, so 0xba becomes "ba". The digits are lower case, and
// expected strings have to be lower case too because they are compared as text.
std::string to_hex(Bytes bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::vector<std::uint8_t> repeated(std::uint8_t byte, std::size_t count) {
    return std::vector<std::uint8_t>(count, byte);
}

// Consecutive byte values, as the HMAC and HKDF vectors use them: counting(0xf0, 10) gives 0xf0 to
// 0xf9. The cast would wrap past 0xff, but the longest run here, counting(0xb0, 80), ends exactly
// on 0xff.
std::vector<std::uint8_t> counting(std::uint8_t from, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(from + i);
    return out;
}

std::vector<std::uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }

// FIPS 180-2, appendix B (and the empty message).
TEST(CryptoSha256, FipsVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // The left side is a std::string, so the comparison with the digest goes by content, not by
    // pointer. Cutting the message to 10 characters keeps the million-letter case from flooding a
    // failure report.
    for (const auto& c : cases) EXPECT_EQ(to_hex(sha256(bytes_of(c.message))), c.digest) << c.message.substr(0, 10);
}

// RFC 4231, test cases 1-4, 6 and 7 (case 5 truncates the output).
TEST(CryptoHmacSha256, Rfc4231Vectors) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> key;
        std::vector<std::uint8_t> data;
        const char* mac;
    };
    const std::vector<Case> cases = {
        {"1", repeated(0x0b, 20), text("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", counting(0x01, 25), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"6 (key longer than a block)", repeated(0xaa, 131),
         text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7 (key and data longer than a block)", repeated(0xaa, 131),
         text("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
              "be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    // The 131-byte keys of cases 6 and 7 are longer than SHA-256's 64-byte block, so HMAC first
    // hashes them down to 32 bytes; the shorter keys are used directly and padded.
    for (const auto& c : cases) EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.mac) << "case " << c.name;

    // HMAC pads keys with zeros, so an empty key is the one-zero-byte key (HKDF's empty salt).
    EXPECT_EQ(hmac_sha256({}, bytes_of("m")), hmac_sha256(repeated(0, 1), bytes_of("m")));
    // 32 zero bytes is the salt HKDF assumes when none is given. Keys of 0, 1 and 32 zero bytes
    // all pad to the same 64-byte block of zeros, hence the same MAC.
    EXPECT_EQ(hmac_sha256({}, bytes_of("m")), hmac_sha256(repeated(0, 32), bytes_of("m")));
}

// RFC 5869, appendix A, test cases 1-3 (case 3: no salt, no info).
TEST(CryptoHkdfSha256, Rfc5869Vectors) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> ikm;
        std::vector<std::uint8_t> salt;
        std::vector<std::uint8_t> info;
        const char* okm;
    };
    const std::vector<Case> cases = {
        {"1", repeated(0x0b, 22), counting(0x00, 13), counting(0xf0, 10),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"2 (longer inputs, three blocks)", counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f"
         "09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"3 (empty salt and info)",
         repeated(0x0b, 22),
         {},
         {},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        // The requested length comes from the expected text, two digits to a byte: the 84 digits
        // of case 1 ask for 42 bytes, which is one full 32-byte block and 10 bytes of a second.
        // Changing an expected string therefore changes what is asked for.
        std::vector<std::uint8_t> okm(std::string_view(c.okm).size() / 2);
        // Salt comes before the input key material in this call, while the struct lists ikm first;
        // swapping two byte vectors would still compile.
        ASSERT_TRUE(hkdf_sha256(c.salt, c.ikm, c.info, okm)) << "case " << c.name;
        EXPECT_EQ(to_hex(okm), c.okm) << "case " << c.name;
    }

    // A shorter output is the start of a longer one.
    std::vector<std::uint8_t> first(5);
    // Five bytes are less than one block, so this also covers an output cut inside the first
    // block; they match the first 10 hex digits of case 1.
    ASSERT_TRUE(hkdf_sha256(cases[0].salt, cases[0].ikm, cases[0].info, first));
    EXPECT_EQ(to_hex(first), std::string(cases[0].okm).substr(0, 10));

    // 255 blocks are the limit; past it nothing is written.
    std::vector<std::uint8_t> longest(kHkdfMaxOutput);
    // The limit itself still has to work: 255 blocks of 32 bytes are 8160 bytes.
    EXPECT_TRUE(hkdf_sha256({}, bytes_of("k"), {}, longest));
    // Filled with 0x5a beforehand so that an unchanged buffer can be told from one that was
    // written or zeroed.
    std::vector<std::uint8_t> too_long(kHkdfMaxOutput + 1, 0x5a);
    EXPECT_FALSE(hkdf_sha256({}, bytes_of("k"), {}, too_long));
    EXPECT_EQ(too_long, repeated(0x5a, kHkdfMaxOutput + 1));
}

// One AES-256-GCM vector. The key has 32 bytes, the nonce 12 and the tag 16, and cipher is as long
// as plain because GCM adds no padding.
struct GcmCase {
    const char* name;
    std::vector<std::uint8_t> key, nonce, aad, plain, cipher, tag;
};

// McGrew and Viega, "The Galois/Counter Mode of Operation", test cases 13, 14 and 16.
std::vector<GcmCase> gcm_cases() {
    // The order matters, since the tamper test below picks vectors by position: index 0 is the one
    // without text and index 2 the one with AAD. The text of index 2 is 60 bytes long, three
    // 16-byte blocks and 12 bytes over.
    return {
        {"13 (empty text)", repeated(0, 32), repeated(0, 12), {}, {}, {}, hex("530f8afbc74536b9a963b4f1c4cb738b")},
        {"14 (one block)",
         repeated(0, 32),
         repeated(0, 12),
         {},
         repeated(0, 16),
         hex("cea7403d4d606b6e074ec5d3baf39d18"),
         hex("d0d1c8a799996bf0265b98b5d48ab919")},
        {"16 (with AAD, partial last block)", hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308"),
         hex("cafebabefacedbaddecaf888"), hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
         hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5a"
             "a0"
             "de657ba637b39"),
         hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e639"
             "3"
             "ba7a0abcc9f662"),
         hex("76fc6ece0f4e1768cddf8853bb2d551b")},
    };
}

TEST(CryptoAes256Gcm, SealsAndOpensPublishedVectors) {
    for (const auto& c : gcm_cases()) {
        std::vector<std::uint8_t> cipher(c.plain.size());
        std::vector<std::uint8_t> tag(kGcmTagSize);
        const Failure failure = aes256_gcm_seal(c.key, c.nonce, c.aad, c.plain, cipher, tag);
        // Here an empty optional means success; the message is dereferenced just when the
        // assertion fails and a value is present.
        ASSERT_FALSE(failure.has_value()) << c.name << ": " << *failure;
        EXPECT_EQ(to_hex(cipher), to_hex(c.cipher)) << c.name;
        EXPECT_EQ(to_hex(tag), to_hex(c.tag)) << c.name;

        std::vector<std::uint8_t> plain(c.cipher.size());
        // Opens the published cipher text and tag, not the ones sealed above, so a mistake shared
        // by seal and open can't cancel itself out.
        ASSERT_TRUE(aes256_gcm_open(c.key, c.nonce, c.aad, c.cipher, c.tag, plain)) << c.name;
        EXPECT_EQ(to_hex(plain), to_hex(c.plain)) << c.name;
    }
}

TEST(CryptoAes256Gcm, RefusesAnyChangeAndLeavesNoPlainText) {
    // This vector has both text and AAD, so each of its inputs can be altered.
    const GcmCase c = gcm_cases()[2];
    struct Change {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*apply)(GcmCase&);
    };
    // Single flipped bits stand for altered data, while the pop_back entries give wrong lengths: a
    // 15-byte tag, an 11-byte nonce and a 31-byte key. Each has to be refused in the same way.
    const std::vector<Change> changes = {
        {"tag", [](GcmCase& g) { g.tag.back() ^= 0x01; }},   {"cipher text", [](GcmCase& g) { g.cipher[7] ^= 0x80; }},
        {"AAD", [](GcmCase& g) { g.aad[0] ^= 0x01; }},       {"no AAD", [](GcmCase& g) { g.aad.clear(); }},
        {"nonce", [](GcmCase& g) { g.nonce[11] ^= 0x01; }},  {"key", [](GcmCase& g) { g.key[31] ^= 0x01; }},
        {"short tag", [](GcmCase& g) { g.tag.pop_back(); }}, {"short nonce", [](GcmCase& g) { g.nonce.pop_back(); }},
        {"short key", [](GcmCase& g) { g.key.pop_back(); }},
    };
    for (const auto& change : changes) {
        // Works on a copy, so that changes don't add up and each refusal has exactly one cause.
        GcmCase changed = c;
        change.apply(changed);
        // The 0x5a filling makes the zero check below meaningful: zeros can only be there if the
        // refused call cleared the buffer.
        std::vector<std::uint8_t> plain(changed.cipher.size(), 0x5a);
        EXPECT_FALSE(aes256_gcm_open(changed.key, changed.nonce, changed.aad, changed.cipher, changed.tag, plain))
            << change.what;
        EXPECT_EQ(plain, repeated(0, plain.size())) << change.what;
    }

    // With no text the tag is all there is to check.
    GcmCase empty = gcm_cases()[0];
    // With an empty output there is no buffer to inspect, so the return value alone tells a good
    // tag from a changed one.
    std::vector<std::uint8_t> nothing;
    EXPECT_TRUE(aes256_gcm_open(empty.key, empty.nonce, {}, {}, empty.tag, nothing));
    empty.tag[0] ^= 0x01;
    EXPECT_FALSE(aes256_gcm_open(empty.key, empty.nonce, {}, {}, empty.tag, nothing));
}

TEST(CryptoRandom, FillsWithFreshBytes) {
    std::vector<std::uint8_t> a(32), b(32);
    ASSERT_FALSE(random_bytes(a).has_value());
    ASSERT_FALSE(random_bytes(b).has_value());
    // Two honest 32-byte draws are equal with a chance of 1 in 2^256, so a match means the
    // generator repeats itself or wrote nothing.
    EXPECT_NE(a, b);
    EXPECT_NE(a, repeated(0, 32));
    // Asking for no bytes counts as success, not as an error.
    EXPECT_FALSE(random_bytes({}).has_value());
}

TEST(CryptoWipe, ZeroesTheBytes) {
    std::vector<std::uint8_t> secret = text("hunter2");
    wipe(secret.data(), secret.size());
    // The 7 is the length of the text above and has to change with it.
    EXPECT_EQ(secret, repeated(0, 7));
}

}  // namespace
}  // namespace tolvane::platform::crypto
