/*
 * Checks signature verification, base64 decoding, digests and key creation against values computed
 * directly with libsodium, known digests and exact error texts. TestKey turns one seed byte into a
 * key pair and signs with it; the signature tests hand its output, intact or altered, to
 * verify_signature with a list of public keys, and message_of reduces the outcome to one string.
 * The file tests write into a TempDir and read back through sha256_file and verify_download. Key
 * generation is tested with fresh seeds and with a random source that fails.
 */
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "core/src/crypto.hpp"
#include "sys/src/random.hpp"
#include "testing/temp_dir.hpp"

namespace kvx {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using Bytes = std::vector<std::uint8_t>;

// These texts are compared for equality, so a reworded message in the verifier has to be repeated
// here. They stand in the order in which the checks are expected to run: keys, text, base64,
// length, match.
constexpr const char* kNoKey = "no trusted signing key configured";
constexpr const char* kNotText = "signature is not text";
constexpr const char* kNotBase64 = "signature is not valid base64";
constexpr const char* kWrongLength = "signature must be 64 bytes";
constexpr const char* kNoMatch = "signature does not match any trusted Tarnwick key";

Bytes bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Success becomes "ok", so one comparison serves both outcomes: a signature accepted by mistake
// shows up as "ok" against the expected message, and error() is not called on a success.
std::string message_of(const Status& s) {
  return s ? std::string("ok") : s.error().message();
}

// A signing key made in the test from a fixed seed, so that no secret key is
// ever kept in the sources.
struct TestKey {
  PublicKey public_key{};
  // In libsodium this is the 32-byte seed followed by the public key. The small-order test below
  // relies on that when it hashes the first 32 bytes.
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};

  // The same seed byte gives the same key pair on every run, so tests may build a key again from
  // its number, while different numbers stand for different signers.
  explicit TestKey(std::uint8_t seed_byte) {
    std::array<std::uint8_t, 32> seed;
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data());
  }
  // Returns R in bytes 0 to 31 and S in bytes 32 to 63, without the data. Ed25519 signing is
  // deterministic, so a second call with the same data gives the same bytes; the S + L case
  // compares against such a second signature.
  Bytes sign_raw(std::string_view data) const {
    Bytes sig(crypto_sign_BYTES);
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                         data.size(), secret.data());
    return sig;
  }
  std::string sign(std::string_view data) const { return base64_encode(sign_raw(data)); }
};

// An input that breaks several rules must get the message of the earliest check. The first case
// has neither a key nor readable text and expects kNoKey; the third is neither UTF-8 nor base64
// and expects kNotText.
TEST(SignatureCheck, EachRefusalGivesItsMessageInOrder) {
  const TestKey trusted(1), stranger(2);
  const std::vector<PublicKey> keys = {trusted.public_key};
  const std::string data = "{\"format\": 1}\n";
  const std::string good = trusted.sign(data);
  // 64 bytes are 21 groups of three and one byte over, so 22 groups of four characters, the last
  // ending in "==". The data characters are therefore 0 to 85, and the edits below count on that.
  ASSERT_EQ(good.size(), 88u);
  ASSERT_EQ(good.substr(86), "==");

  // The last data character carries 4 bits of the final byte and 2 bits that
  // must be zero; setting one of those keeps the alphabet but not the form.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string trailing_bits = good;
  // A single left-over byte puts its low two bits at the top of this character and leaves four
  // bits unused, so the index is 0, 16, 32 or 48. Setting the lowest bit turns 'Q' (16), for
  // example, into 'R' (17).
  trailing_bits[85] = kAlphabet[kAlphabet.find(good[85]) | 1];
  ASSERT_NE(trailing_bits, good);
  std::string stray = good;
  stray[40] = '*';
  std::string inner_space = good;
  // Replaces a character instead of inserting one, so the text stays 88 long. White space is
  // accepted around a signature but not within it.
  inner_space[44] = ' ';

  // An empty or blank signature decodes to no bytes and is refused for its length, not its form.
  // The 65-byte case also encodes to 88 characters, so the length has to be checked after decoding
  // and not on the text.
  struct Case {
    std::string name;
    std::vector<PublicKey> keys;
    std::string signature, message;
  } cases[] = {
      {"no key, signature not text", {}, "\xff\xfe", kNoKey},
      {"no key, good signature", {}, good, kNoKey},
      {"not UTF-8", keys, "\xff" + good, kNotText},
      {"stray character", keys, stray, kNotBase64},
      {"URL-safe alphabet", keys, std::string(86, '-') + "==", kNotBase64},
      {"padding missing", keys, good.substr(0, 86), kNotBase64},
      {"padding short", keys, good.substr(0, 87), kNotBase64},
      {"non-zero trailing bits", keys, trailing_bits, kNotBase64},
      {"space inside", keys, inner_space, kNotBase64},
      {"two signatures", keys, good + "\n" + good, kNotBase64},
      {"empty", keys, "", kWrongLength},
      {"only white space", keys, " \r\n\t", kWrongLength},
      {"63 bytes", keys, base64_encode(Bytes(63, 7)), kWrongLength},
      {"65 bytes", keys, base64_encode(Bytes(65, 7)), kWrongLength},
      {"untrusted key", keys, stranger.sign(data), kNoMatch},
      {"signature of other data", keys, trusted.sign(data + " "), kNoMatch},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of(verify_signature(c.keys, data, c.signature)), c.message) << c.name;
}

TEST(SignatureCheck, WhiteSpaceAroundAndAnyTrustedKeyPass) {
  const TestKey first(1), second(2), third(3);
  const std::vector<PublicKey> keys = {first.public_key, second.public_key};
  // The signed data is taken by its length and as it stands: empty data, mixed line ends and zero
  // bytes must all verify. A verifier that stopped at a zero byte or changed line ends would fail
  // here.
  for (const std::string& data : {std::string(), std::string("a"), std::string("line\r\nline\n"),
                                  std::string(100'000, '\0')}) {
    // The signer is second in the list, so each acceptance below needs the search to go on after
    // the first key has not matched.
    const std::string sig = second.sign(data);
    for (const std::string& text : {sig, sig + "\n", sig + "\r\n", "  " + sig + "  ", "\t" + sig})
      EXPECT_TRUE(verify_signature(keys, data, text)) << data.size() << " '" << text << "'";
    EXPECT_EQ(message_of(verify_signature(keys, data, third.sign(data))), kNoMatch);
  }
  // Keys are tried in order: the second passes even when the first does not.
  EXPECT_TRUE(verify_signature(keys, "x", second.sign("x")));
  EXPECT_TRUE(verify_signature(std::vector<PublicKey>{third.public_key, first.public_key}, "x",
                               first.sign("x")));
}

TEST(SignatureCheck, AnyChangedByteOfTheSignedDataFails) {
  const TestKey key(9);
  const std::vector<PublicKey> keys = {key.public_key};
  const std::string data = "{\r\n  \"format\": 1,\r\n  \"apps\": []\r\n}\r\n";
  const std::string sig = key.sign(data);
  // The untouched data has to pass first; otherwise the refusals below would prove nothing about
  // the changes.
  ASSERT_TRUE(verify_signature(keys, data, sig));
  for (size_t i = 0; i < data.size(); ++i) {
    std::string changed = data;
    // Flipping the lowest bit gives a different byte whatever it was, for example 0x0D becomes
    // 0x0C, so no round of the loop can test unchanged data.
    changed[i] ^= 0x01;
    EXPECT_EQ(message_of(verify_signature(keys, changed, sig)), kNoMatch) << i;
  }
  std::string unix_lines = data;
  // A conversion of line ends must break the signature, because it covers the exact bytes and not
  // the meaning of the JSON.
  std::erase(unix_lines, '\r');
  EXPECT_EQ(message_of(verify_signature(keys, unix_lines, sig)), kNoMatch);
  EXPECT_EQ(message_of(verify_signature(keys, data + "\n", sig)), kNoMatch);
  EXPECT_EQ(message_of(verify_signature(keys, data.substr(1), sig)), kNoMatch);
  // A changed byte of the signature fails too.
  Bytes raw = key.sign_raw(data);
  // Byte 10 lies in R, and S stays as signed. Encoding the result again keeps the base64 valid, so
  // the refusal comes from the match and not from the form.
  raw[10] ^= 0x80;
  EXPECT_EQ(message_of(verify_signature(keys, data, base64_encode(raw))), kNoMatch);
}

// Signatures that satisfy [S]B = R + [k]A, so that a lenient verifier takes
// them, but that break one rule of the strict form each.
TEST(SignatureCheck, StrictFormRefusesMalleableAndDegenerateSignatures) {
  // libsodium returns 0 on first use, 1 when it is already initialised and -1 on failure, so both
  // 0 and 1 are fine here.
  ASSERT_GE(sodium_init(), 0);
  const std::string data = "releases.json";
  const auto* msg = reinterpret_cast<const std::uint8_t*>(data.data());
  const TestKey key(5);
  const std::vector<PublicKey> keys = {key.public_key};

  // S + L: the same scalar modulo the group order, but not canonical.
  {
    Bytes sig = key.sign_raw(data);
    // Little-endian, like S in the signature, so equal indices have equal weight and the addition
    // can run upward from index 0.
    static constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                                0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                                0,    0,    0,    0,    0,    0,    0,    0,
                                                0,    0,    0,    0,    0,    0,    0,    0x10};
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      // The sum is at most 255 + 255 + 1 = 511, so the carry is 0 or 1. For example 0x20 + 0xed is
      // 0x10d: 0x0d is stored and 1 goes on to the next byte.
      unsigned sum = sig[32 + i] + kOrder[i] + carry;
      sig[32 + i] = static_cast<std::uint8_t>(sum);
      carry = sum >> 8;
    }
    // S is below L and 2L is below 2^254, so the sum fits in 32 bytes. A carry here would mean
    // that the stored value is no longer S + L.
    ASSERT_EQ(carry, 0u);
    // The reduction reads 64 bytes, so the 32-byte scalar goes into the low half and the upper
    // half stays zero.
    std::array<std::uint8_t, 64> wide{};
    std::copy(sig.begin() + 32, sig.end(), wide.begin());
    std::array<std::uint8_t, 32> reduced{};
    crypto_core_ed25519_scalar_reduce(reduced.data(), wide.data());
    // Proves that the altered scalar still reduces to the original S, which leaves its
    // non-canonical size as the reason for refusal.
    ASSERT_TRUE(std::equal(reduced.begin(), reduced.end(), key.sign_raw(data).begin() + 32));
    EXPECT_EQ(message_of(verify_signature(keys, data, base64_encode(sig))), kNoMatch);
  }

  // R of small order (the neutral point) with S = k·a, for the real key.
  {
    std::array<std::uint8_t, 64> h{};
    // Ed25519 does not use the seed as the scalar: the first half of its SHA-512 hash, after the
    // bit changes below, is a.
    crypto_hash_sha512(h.data(), key.secret.data(), 32);  // the seed
    std::array<std::uint8_t, 64> a_wide{};
    std::copy(h.begin(), h.begin() + 32, a_wide.begin());
    // The standard clamping: the low three bits and bit 255 are cleared and bit 254 is set.
    // Without it a would not belong to the public key, and the equality asserted below would fail.
    a_wide[0] &= 248;
    a_wide[31] &= 127;
    a_wide[31] |= 64;
    std::array<std::uint8_t, 32> a{};
    // Reducing a modulo L does not change [a]B, because the base point has order L, and it brings
    // a into the range of the scalar arithmetic.
    crypto_core_ed25519_scalar_reduce(a.data(), a_wide.data());

    std::array<std::uint8_t, 32> r{};
    r[0] = 1;  // encoding of the neutral point
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    // k is the hash of R, the public key and the message in this order, as a verifier computes it.
    // Another order would give another k, and the signature would fail for an ordinary reason.
    crypto_hash_sha512_update(&st, r.data(), r.size());
    crypto_hash_sha512_update(&st, key.public_key.data(), key.public_key.size());
    crypto_hash_sha512_update(&st, msg, data.size());
    std::array<std::uint8_t, 64> k_wide{};
    crypto_hash_sha512_final(&st, k_wide.data());
    std::array<std::uint8_t, 32> k{}, s{};
    crypto_core_ed25519_scalar_reduce(k.data(), k_wide.data());
    // S is normally r + k·a. The neutral point is [0]B, so r is 0 and k·a is left.
    crypto_core_ed25519_scalar_mul(s.data(), k.data(), a.data());

    // [S]B equals [k]A, so [S]B - [k]A is the neutral point R.
    std::array<std::uint8_t, 32> sb{}, ka{};
    // The noclamp variants use the scalars as given; clamping would change s and k and spoil the
    // comparison. Equality shows that the signature equation holds, so the refusal below has to
    // rest on the order of R.
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sb.data(), s.data()), 0);
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), key.public_key.data()), 0);
    ASSERT_EQ(sb, ka);

    Bytes sig(r.begin(), r.end());
    sig.insert(sig.end(), s.begin(), s.end());
    EXPECT_EQ(message_of(verify_signature(keys, data, base64_encode(sig))), kNoMatch);
  }

  // A key of small order (the neutral point): R = [r]B with S = r satisfies
  // the equation for every message.
  {
    PublicKey neutral{};
    // The neutral point is encoded as a 1 followed by zeros. Any multiple of it is itself, so [k]A
    // drops out of the equation whatever k the message gives.
    neutral[0] = 1;
    std::array<std::uint8_t, 32> r{}, big_r{};
    // The scalar is drawn below L, so S is canonical and R is an ordinary point; the key is the
    // degenerate part.
    crypto_core_ed25519_scalar_random(r.data());
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(big_r.data(), r.data()), 0);
    Bytes sig(big_r.begin(), big_r.end());
    sig.insert(sig.end(), r.begin(), r.end());
    EXPECT_EQ(
        message_of(verify_signature(std::vector<PublicKey>{neutral}, data, base64_encode(sig))),
        kNoMatch);
    // The same key list with a real key after it still works.
    EXPECT_TRUE(
        verify_signature(std::vector<PublicKey>{neutral, key.public_key}, data, key.sign(data)));
  }
}

TEST(Base64, LeftOverBitsOfTheLastCharacterMustBeZero) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The index of a character is its 6-bit value, so the masks below pick out exactly the unused
  // bits.
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    // One byte at the end: 4 bits of the second character are left over.
    const std::string one = std::string("Zm9vZ") + kAlphabet[i] + "==";
    // Four characters pass: indices 0, 16, 32 and 48. With 'g' (32) the last group "Zg==" is the
    // byte 'f'; with 'h' (33) a left-over bit is set and decoding must fail.
    EXPECT_EQ(base64_decode(one).has_value(), (i & 0x0F) == 0) << one;
    // Two bytes: 2 bits of the third character.
    const std::string two = std::string("Zm9vZm") + kAlphabet[i] + "=";
    // Indices divisible by four pass: 'I' (8) completes "ZmI=" to "fb", while 'J' (9) is refused.
    EXPECT_EQ(base64_decode(two).has_value(), (i & 0x03) == 0) << two;
  }
}

TEST(Digest, KnownValues) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The byte and the text overload must agree on the same content.
  EXPECT_EQ(sha256_hex(bytes("abc")), sha256_hex("abc"));

  TempDir dir;
  testing::write_file(dir / "million", std::string(1'000'000, 'a'));
  auto d = sha256_file(dir / "million");
  // The streamed text is evaluated only when the assertion fails, so error() is not reached on a
  // success. The other checks of this shape rely on the same thing.
  ASSERT_TRUE(d.has_value()) << d.error().chain_text();
  EXPECT_EQ(d->sha256, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(d->size, 1'000'000u);
}

TEST(Digest, FilesAcrossBlockBoundariesMatchTheDigestOfTheirBytes) {
  TempDir dir;
  // Sizes of nothing, one byte, one below, at and above 262,144, and three times that with a short
  // rest, to catch a piece that is lost, doubled or hashed at its full length.
  for (size_t size : {size_t{0}, size_t{1}, size_t{262'143}, size_t{262'144}, size_t{262'145},
                      size_t{3 * 262'144 + 7}}) {
    std::string content(size, '\0');
    // i * 31 alone would repeat every 256 bytes. Adding i / 256 shifts each further row by one, so
    // byte 256 is 1 where byte 0 is 0.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 31 + i / 256) & 0xFF);
    const fs::path p = dir / fmt::format("f{}", size);
    testing::write_file(p, content);
    auto d = sha256_file(p);
    ASSERT_TRUE(d.has_value()) << d.error().chain_text();
    EXPECT_EQ(d->sha256, sha256_hex(content)) << size;
    EXPECT_EQ(d->size, size);
  }
}

TEST(Digest, UnreadableFiles) {
  TempDir dir;
  const fs::path missing = dir / "missing.exe";
  auto r = sha256_file(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cannot open " + missing.string());
  // A failed open has two levels: the outer message names the path, and the cause carries the
  // system error, 2 for a missing file on Linux.
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_NE(r.error().cause()->message().find("os error 2"), std::string::npos);

  // A read error is the system's error alone.
  r = sha256_file(dir.path());
  // On Linux a directory can be opened for reading, but the read then fails with error 21, so this
  // reaches the read step and not the open step.
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("os error 21"), std::string::npos) << r.error().message();
  EXPECT_EQ(r.error().cause(), nullptr);
}

TEST(DownloadCheck, SizeIsReportedBeforeDigest) {
  TempDir dir;
  const fs::path file = dir / "setup.exe";
  const std::string content = "MZ installer bytes";
  testing::write_file(file, content);
  const std::string digest = sha256_hex(content);
  std::string upper = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string other = sha256_hex("other");
  const std::string p = file.string();

  // The content has 18 bytes, hence the numbers in the reasons. With both values wrong only the
  // size is reported, and the digest is compared exactly, so upper-case hex does not match.
  struct Case {
    std::string name, sha256;
    std::uint64_t size;
    std::string reason;  // empty: passes
  } cases[] = {
      {"match", digest, content.size(), ""},
      {"right digest, wrong size", digest, content.size() + 1, p + " has 18 bytes, expected 19"},
      {"both wrong", other, 0, p + " has 18 bytes, expected 0"},
      {"wrong digest", other, content.size(), p + " has a wrong SHA-256"},
      {"upper-case digest", upper, content.size(), p + " has a wrong SHA-256"},
      {"empty digest", "", content.size(), p + " has a wrong SHA-256"},
  };
  for (const auto& c : cases) {
    Status s = verify_download(file, c.sha256, c.size);
    if (c.reason.empty()) {
      EXPECT_TRUE(s.has_value()) << c.name << ": " << s.error().chain_text();
      continue;
    }
    ASSERT_FALSE(s.has_value()) << c.name;
    // The typed error must be found in the chain and not just its text, since that is how a caller
    // tells a bad file from a failed read.
    const IntegrityError* e = s.error().find<IntegrityError>();
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->reason, c.reason) << c.name;
    EXPECT_EQ(s.error().message(), "integrity check failed: " + c.reason);
  }

  testing::write_file(dir / "empty", "");
  EXPECT_TRUE(verify_download(dir / "empty", sha256_hex(""), 0));

  Status missing = verify_download(dir / "gone", digest, 1);
  ASSERT_FALSE(missing.has_value());
  // A file that cannot be opened says nothing about its content, so it must not count as an
  // integrity failure.
  EXPECT_FALSE(missing.error().has<IntegrityError>());
  EXPECT_EQ(missing.error().message(), "cannot open " + (dir / "gone").string());
}

TEST(Digest, DigestTextRule) {
  const std::string good = sha256_hex("x");
  EXPECT_TRUE(is_sha256_hex(good));
  EXPECT_TRUE(is_sha256_hex(std::string(64, '0')));
  EXPECT_TRUE(is_sha256_hex(std::string(64, 'f')));
  std::string upper = good;
  // Subtracting 32 makes an ASCII letter upper-case. This needs at least one letter in the digest
  // of "x"; without one the search would return npos.
  upper[upper.find_first_of("abcdef")] -= 32;
  for (const std::string& bad : {good.substr(1), good + "0", upper, std::string(64, 'g'),
                                 std::string(), good.substr(0, 63) + " "})
    EXPECT_FALSE(is_sha256_hex(bad)) << bad;
}

// A fingerprint is the first 16 hex digits of the key's SHA-256 in groups of four, so 16 digits
// and 3 colons make the 19 characters checked below. The list form keeps the order of the keys.
TEST(KeyFingerprint, FourGroupsOfTheKeysDigest) {
  PublicKey counting{};
  for (int i = 0; i < 32; ++i) counting[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(key_fingerprint(counting), "630d:cd29:66c4:3366");

  const std::vector<PublicKey> keys = {TestKey(1).public_key, counting, TestKey(2).public_key};
  const std::vector<std::string> prints = key_fingerprints(keys);
  ASSERT_EQ(prints.size(), 3u);
  EXPECT_EQ(prints[1], "630d:cd29:66c4:3366");
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(prints[i], key_fingerprint(keys[i]));
    ASSERT_EQ(prints[i].size(), 19u);
    const std::string hex = sha256_hex(keys[i]);
    EXPECT_EQ(prints[i], hex.substr(0, 4) + ":" + hex.substr(4, 4) + ":" + hex.substr(8, 4) + ":" +
                             hex.substr(12, 4));
  }
  EXPECT_TRUE(key_fingerprints({}).empty());
}

TEST(SigningKeyPair, DerivedFromFreshRandomSeed) {
  auto first = generate_signing_key();
  auto second = generate_signing_key();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->seed, second->seed);
  EXPECT_NE(first->public_key, second->public_key);

  // The public key is the one the seed gives, and it verifies what the
  // secret signs.
  PublicKey expected{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  // Repeats the derivation from the returned seed alone, which shows that storing the seed is
  // enough to get the whole key pair back.
  crypto_sign_seed_keypair(expected.data(), secret.data(), first->seed.data());
  EXPECT_EQ(first->public_key, expected);
  Bytes sig(crypto_sign_BYTES);
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const std::uint8_t*>("abc"), 3,
                       secret.data());
  EXPECT_TRUE(
      verify_signature(std::vector<PublicKey>{first->public_key}, "abc", base64_encode(sig)));

  const std::string text = public_key_base64(first->public_key);
  // 32 bytes are ten groups of three and two bytes over, which gives 44 characters with a single
  // '=' at the end.
  ASSERT_EQ(text.size(), 44u);
  EXPECT_EQ(text.back(), '=');
  EXPECT_EQ(base64_decode(text).value(), Bytes(first->public_key.begin(), first->public_key.end()));
}

TEST(SigningKeyPair, AFailingRandomSourceMakesNoKey) {
  // Has to be in place before the key is requested. The error of the source must come back behind
  // a fixed prefix, with no key made from an unfilled seed.
  sys::ScopedRandomSource failing(
      [](std::span<std::uint8_t>) -> Status { return fail("unexpected situation"); });
  auto r = generate_signing_key();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "no secure random source: unexpected situation");
}

}  // namespace
}  // namespace kvx
