// Fast reads of raw objects for walks over a whole history: objects in pack
// files are read straight from the mapped packs (one reused inflate stream,
// no object cache); everything else (loose objects, alternates, packs this
// reader does not understand) comes from libgit2's object database.
#pragma once

#include <git2.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmor_core/git.hpp"

struct evp_md_ctx_st;  // OpenSSL's digest context

namespace velmor_core {

class RawObjects {
public:
    // `fast_inflate`: inflate whole objects with libdeflate (zlib otherwise,
    // and zlib judges any stream libdeflate does not take).
    explicit RawObjects(git_repository* repo, bool fast_inflate = true);
    ~RawObjects();
    RawObjects(const RawObjects&) = delete;
    RawObjects& operator=(const RawObjects&) = delete;

    enum class Found { Yes, Missing };

    // Reads the object's content into `data` and its type into `type`.
    // Missing: the repository does not have it (never answered while a pack
    // of the repository cannot be read: the object may be in it). Errors are libgit2's or ours
    // for a damaged pack. An object read from a pack is checked against its
    // id; one that does not match is read again by libgit2.
    GitResult<Found> read(const git_oid& id, std::string& data, git_object_t& type);

    // Keeps up to `bytes` of the objects that delta chains were resolved
    // through (the bases of the deltas applied, as git's own cache of delta
    // bases does), so that versions of a file read one after another do not
    // inflate their shared chain again. Off (0) unless asked for.
    void keep_delta_bases(std::size_t bytes);

    // Whether objects read from packs are checked against their ids (on by
    // default). A read that trusts the pack index as git's own reads do
    // turns it off.
    void check_ids(bool on) { check_ids_ = on; }

    // For reads here and there in the packs (the versions of one file)
    // rather than from one end to the other: each read maps in the pages
    // around it too, and over a whole history they add up to most of a large
    // pack, so the pages read are let go of every few megabytes.
    void read_scattered();

    // Whether every pack index of the repository is whole (its checksum
    // holds), so that an object none of them lists is really not there.
    bool indexes_intact() const;

    struct Pack;
    struct Inflater;

    // Checks that every offset the pack indexes of `objects_dir` (a Git
    // folder's "objects", ending in "/") and of its alternates list, in
    // their 32-bit and 64-bit tables, lies inside its pack. libgit2 trusts
    // these offsets and reads past the end of the mapped pack on a damaged
    // one; this reader refuses such an offset when it meets it. A pack and
    // index found whole are not read again by this process (git never
    // rewrites one in place).
    static GitStatus check_pack_indexes(const std::string& objects_dir);

    // Checks that every delta chain of the packs of `objects_dir` (and of its
    // alternates) ends: two entries that are deltas of each other keep
    // libgit2 resolving the chain, its memory growing, for ever. The pack's
    // entries are all read once, which takes a moment on a large pack: the
    // reads that go through libgit2 over any part of the history ask for it
    // before they start, once per pack and process.
    static GitStatus check_delta_chains(const std::string& objects_dir);

private:
    git_odb* odb_ = nullptr;
    std::vector<std::unique_ptr<Pack>> packs_;
    std::unique_ptr<Inflater> inflater_;
    std::string unreadable_;  // a pack file whose files could not be read, if any
    std::vector<std::string> deltas_;  // a delta chain being resolved, reused
    bool scattered_ = false;
    std::size_t touched_ = 0;  // how much of the packs reads may have mapped in
    std::unordered_map<const Pack*, std::vector<bool>> touched_blocks_;
    static constexpr std::size_t kScatteredRoom = 64u << 20;
    void note_read(const Pack& pack, std::uint64_t offset, std::size_t size);
    void let_go_of_pages();
    ::evp_md_ctx_st* hasher_ = nullptr;  // SHA-1, reused
    // The entries of the chain being resolved whose deltas are in deltas_.
    std::vector<std::pair<const Pack*, std::uint64_t>> chain_;
    struct KeptBase {
        std::string data;
        git_object_t type;
        std::list<std::pair<const Pack*, std::uint64_t>>::iterator use;
    };
    struct BaseHash {
        std::size_t operator()(const std::pair<const Pack*, std::uint64_t>& k) const {
            return std::hash<const void*>()(k.first) ^ (k.second * 0x9e3779b97f4a7c15ull);
        }
    };
    std::unordered_map<std::pair<const Pack*, std::uint64_t>, KeptBase, BaseHash> bases_;
    std::list<std::pair<const Pack*, std::uint64_t>> base_uses_;  // most recent first
    std::size_t base_limit_ = 0, base_bytes_ = 0;
    bool check_ids_ = true;
    const KeptBase* kept_base(const Pack* pack, std::uint64_t offset);
    void keep_base(const Pack* pack, std::uint64_t offset, const std::string& data, git_object_t type);

    GitResult<Found> read_packed(const Pack& pack, std::uint64_t offset, std::string& data, git_object_t& type);
    bool hash_matches(const git_oid& id, const std::string& data, git_object_t type);
    GitResult<Found> read_elsewhere(const git_oid& id, std::string& data, git_object_t& type);
};

}  // namespace velmor_core
