/*
 * Reads minisign public keys and signatures from text and checks data against them with OpenSSL's
 * Ed25519. The two readers split the text into lines, decode the Base64 ones and cut the bytes
 * into fields. verify then checks the signature over the data and ends in verify_comment, which
 * checks the second signature, over the first one and the trusted comment. Failures come back as
 * texts; an empty result from verify means both signatures hold.
 */
#include "velmor_shell/minisign.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

namespace velmor_shell::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

// Gives views into text, which has to outlive them. Blank lines at the end are dropped but inner
// ones stay: "a\nb\n\n" yields "a", "b" and "", and the last is then removed.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!out.empty() && trim(out.back()).empty()) out.pop_back();
    return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// sig must point to 64 bytes. A key OpenSSL refuses or a failed allocation counts as a failed
// check.
bool ed25519_verify(const std::array<unsigned char, 32>& key, const unsigned char* sig, const unsigned char* data,
                    std::size_t size) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; the data therefore goes in as one
    // piece below.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig, 64, data, size) == 1;
}

std::optional<std::array<unsigned char, 64>> blake2b512(std::string_view data) {
    std::array<unsigned char, 64> out{};
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_blake2b512(), nullptr) != 1 || n != 64)
        return std::nullopt;
    return out;
}

}  // namespace

// Strict decoding: empty text, a length that is no multiple of four, or a character outside the
// alphabet, line breaks included, gives nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=') {
                // Padding only at the very end, and only in the last two places.
                if (i + 4 != text.size() || k < 2) return std::nullopt;
                ++pad;
                v[k] = 0;
            } else {
                // Once a "=" was seen, only another may follow, so "AB=C" is refused.
                if (pad) return std::nullopt;
                v[k] = value(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        // Four 6-bit values make 24 bits, or three bytes, less one for each "=". "TWE=" has the
        // values 19, 22, 4 and 0, so n is 0x4D6100 and the two bytes kept are "Ma".
        unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
        out.push_back(static_cast<char>((n >> 16) & 0xff));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xff));
    }
    return out;
}

// Accepts a bare key line, a key file of comment and key, or such a file encoded as one Base64
// line. A bare key is 42 bytes and so 56 characters long, which is how the first and last forms
// are told apart.
Made<PublicKey> read_public_key(std::string_view text) {
    text = trim(text);
    std::string whole;
    // The Base64 text of a whole key file (no line breaks, decodes to one).
    if (text.find('\n') == std::string_view::npos && text.size() != 56) {
        auto decoded = base64_decode(text);
        if (!decoded || !starts_with(*decoded, kUntrusted)) return {std::nullopt, "the update key is not a minisign public key"};
        whole = std::move(*decoded);
        // text now points into whole, which therefore has to live until the function returns.
        text = whole;
    }
    auto lines = lines_of(text);
    if (lines.empty()) return {std::nullopt, "the update key is not a minisign public key"};
    if (lines.size() == 2 && !starts_with(lines[0], kUntrusted))
        return {std::nullopt, "the update key is not a minisign public key"};
    if (lines.size() > 2) return {std::nullopt, "the update key is not a minisign public key"};
    auto raw = base64_decode(trim(lines.back()));
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key itself.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
        return {std::nullopt, "the update key is not a minisign Ed25519 public key"};
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return {key, ""};
}

Made<Signature> read_signature(std::string_view text) {
    auto lines = lines_of(text);
    // The order is fixed: untrusted comment, signature, trusted comment, global signature.
    if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
        return {std::nullopt, "the update's signature is not a minisign signature"};
    auto raw = base64_decode(trim(lines[1]));
    // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
    if (!raw || raw->size() != 74) return {std::nullopt, "the update's signature is not a minisign signature"};
    Signature sig;
    // "Ed" signs the data itself, "ED" its BLAKE2b-512 digest; verify picks its path by this flag.
    if (raw->compare(0, 2, "Ed") == 0) sig.prehashed = false;
    else if (raw->compare(0, 2, "ED") == 0) sig.prehashed = true;
    else return {std::nullopt, "the update's signature uses an unknown algorithm"};
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    std::string_view trusted = lines[2].substr(kTrusted.size());
    // Only the carriage return of a CRLF line end goes. Trailing blanks are part of the signed
    // comment, and trimming them would break the global signature.
    if (!trusted.empty() && trusted.back() == '\r') trusted.remove_suffix(1);
    sig.trusted_comment = std::string(trusted);
    auto global = base64_decode(trim(lines[3]));
    if (!global || global->size() != 64) return {std::nullopt, "the update's signature is not a minisign signature"};
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return {sig, ""};
}

std::optional<std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
    if (key.key_id != sig.key_id) return "the update was signed with another key";
    bool good;
    if (sig.prehashed) {
        auto digest = blake2b512(data);
        if (!digest) return "could not hash the update";
        good = ed25519_verify(key.key, sig.signature.data(), digest->data(), digest->size());
    } else {
        good = ed25519_verify(key.key, sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                              data.size());
    }
    if (!good) return "the update's signature does not match it";
    return verify_comment(key, sig);
}

// Needs no data, so it can run before the signed file is at hand. Success then vouches for the
// comment and the signature bytes, not for the file.
std::optional<std::string> verify_comment(const PublicKey& key, const Signature& sig) {
    if (key.key_id != sig.key_id) return "the update was signed with another key";
    std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (!ed25519_verify(key.key, sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                        global.size()))
        return "the update's signature has a forged comment";
    return std::nullopt;
}

}  // namespace velmor_shell::minisign
