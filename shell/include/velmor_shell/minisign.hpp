// Minisign (Ed25519) signatures: the public key and signature texts, and
// the check of a signature (and of its signed trusted comment) over data.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "velmor_shell/menu.hpp"  // Made

namespace velmor_shell::minisign {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the data's BLAKE2b-512 digest was signed
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

// Base64 with padding; nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text);

// A public key as the key line of a minisign public key file (56 characters
// of Base64), as the whole file, or as the Base64 text of the whole file.
Made<PublicKey> read_public_key(std::string_view text);

// A minisign signature file: untrusted comment, signature line, trusted
// comment, global signature.
Made<Signature> read_signature(std::string_view text);

// Nullopt when `signature` was made over `data` by `key` and its trusted
// comment is signed too; else why not.
std::optional<std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data);

// Nullopt when the signature's trusted comment was signed by `key` (the
// comment can be trusted before the data it came with arrives); else why not.
std::optional<std::string> verify_comment(const PublicKey& key, const Signature& signature);

}  // namespace velmor_shell::minisign
