// Reading and editing the pack, pack index and commit-graph files of a
// fixture repository, to damage them on purpose.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "fixture.hpp"
#include "velmor_core/git.hpp"

namespace velmor_test {

inline std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Git writes these files read-only.
inline void spit(const std::filesystem::path& file, const std::string& data) {
    namespace fs = std::filesystem;
    if (fs::exists(file)) fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
}

inline std::uint32_t get32(const std::string& s, std::size_t at) {
    auto b = [&](std::size_t i) { return std::uint32_t(static_cast<unsigned char>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

inline void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + std::size_t(i)] = char(v >> (24 - 8 * i));
}

// The one pack of a repository after `git repack -ad`: the paths of its
// files and the contents of its version 2 index.
struct PackFiles {
    std::filesystem::path pack, idx;
    std::string index;

    explicit PackFiles(const std::filesystem::path& repo) {
        for (const auto& e : std::filesystem::directory_iterator(repo / ".git/objects/pack")) {
            if (e.path().extension() != ".idx") continue;
            if (!idx.empty()) throw std::runtime_error("more than one pack");
            idx = e.path();
            pack = e.path();
            pack.replace_extension(".pack");
        }
        if (idx.empty()) throw std::runtime_error("no pack");
        index = slurp(idx);
    }

    std::uint32_t count() const { return get32(index, 8 + 255 * 4); }
    std::string id(std::uint32_t i) const {
        git_oid oid;
        std::memcpy(oid.id, index.data() + 8 + 1024 + std::size_t(i) * 20, 20);
        return velmor_core::hex(oid);
    }
    std::uint32_t position(const std::string& hex) const {
        for (std::uint32_t i = 0; i < count(); ++i)
            if (id(i) == hex) return i;
        throw std::runtime_error("not in the pack: " + hex);
    }
    // Where the 4-byte offset entry of object i is.
    std::size_t offset_entry(std::uint32_t i) const { return 8 + 1024 + std::size_t(count()) * 24 + std::size_t(i) * 4; }
    std::size_t large_table() const { return 8 + 1024 + std::size_t(count()) * 28; }
    std::uint64_t offset(std::uint32_t i) const {
        std::uint32_t v = get32(index, offset_entry(i));
        if (!(v & 0x80000000u)) return v;
        std::size_t at = large_table() + std::size_t(v & 0x7fffffffu) * 8;
        return std::uint64_t(get32(index, at)) << 32 | get32(index, at + 4);
    }
    void set_offset(std::uint32_t i, std::uint32_t v) { put32(index, offset_entry(i), v); }
    void save() const { spit(idx, index); }
};

// Rewrites the SHA-1 of everything before them in a file's last 20 bytes,
// so that an edited file still looks whole.
inline void fix_checksum(std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size() - 20, md, &len, EVP_sha1(), nullptr);
    data.replace(data.size() - 20, 20, reinterpret_cast<const char*>(md), 20);
}

// A pack entry header: type and size.
inline std::string entry_header(int type, std::uint64_t size) {
    std::string h;
    unsigned char c = static_cast<unsigned char>(type << 4 | (size & 15));
    size >>= 4;
    while (size) {
        h.push_back(char(c | 0x80));
        c = static_cast<unsigned char>(size & 0x7f);
        size >>= 7;
    }
    h.push_back(char(c));
    return h;
}

inline std::string deflate(const std::string& data) {
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size())) != Z_OK)
        throw std::runtime_error("compress failed");
    out.resize(size);
    return out;
}

inline std::string delta_varint(std::uint64_t v) {
    std::string s;
    do {
        unsigned char c = v & 0x7f;
        v >>= 7;
        if (v) c |= 0x80;
        s.push_back(char(c));
    } while (v);
    return s;
}

// A delta that turns any base of `base_size` bytes into `target` by
// inserting it whole.
inline std::string insert_delta(std::size_t base_size, const std::string& target) {
    std::string d = delta_varint(base_size) + delta_varint(target.size());
    for (std::size_t at = 0; at < target.size(); at += 127) {
        std::string part = target.substr(at, 127);
        d.push_back(char(part.size()));
        d += part;
    }
    return d;
}

// Appends entries to the pack before its trailing checksum; answers the
// offset of the first one.
inline std::uint64_t append_to_pack(const std::filesystem::path& pack, const std::string& entries) {
    std::string data = slurp(pack);
    std::uint64_t at = data.size() - 20;
    data.insert(at, entries);
    spit(pack, data);
    return at;
}

}  // namespace velmor_test
