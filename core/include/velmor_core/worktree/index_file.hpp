// The repository's index file read directly, for the status scan: one read
// of the file, the entries kept in one flat array whose paths point into one
// buffer, instead of one allocation per entry. Only what the scan needs is
// kept; an index this reader does not take exactly as git does (a split or
// sparse index, an extension git would have to understand, a version other
// than 2 to 4, anything malformed, a checksum that does not match) is
// refused, and the caller reads the index through libgit2 instead.
#pragma once

#include <sys/stat.h>

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor_core::worktree {

// One entry as the index file stores it. The field names and values are
// those of `git_index_entry`; `path` is NUL-terminated and lives as long as
// the `IndexFile` it came from.
struct IndexFileEntry {
    git_index_time ctime;
    git_index_time mtime;
    std::uint32_t dev, ino, mode, uid, gid, file_size;
    git_oid id;
    std::uint16_t flags;           // GIT_INDEX_ENTRY_STAGEMASK, GIT_INDEX_ENTRY_VALID, ...
    std::uint16_t flags_extended;  // GIT_INDEX_ENTRY_INTENT_TO_ADD, GIT_INDEX_ENTRY_SKIP_WORKTREE
    const char* path;
    std::uint32_t path_size;

    int stage() const { return (flags & GIT_INDEX_ENTRY_STAGEMASK) >> GIT_INDEX_ENTRY_STAGESHIFT; }
    std::string_view path_view() const { return {path, path_size}; }
};

class IndexFile {
public:
    // Reads the index file at `path`, or nothing when it is missing,
    // unreadable or not one this reader takes (see above). `file` is then
    // the file's stat data as it was read.
    static std::optional<IndexFile> read(const std::string& path);

    std::span<const IndexFileEntry> entries() const { return {entries_.get<IndexFileEntry>(), count_}; }
    std::uint32_t version() const { return version_; }
    // The stat data of the file that was read.
    const struct stat& file() const { return file_; }

    IndexFile(IndexFile&&) = default;
    IndexFile& operator=(IndexFile&&) = default;

private:
    // Memory to write, mapped in one call with all its pages in place (a
    // page fault per page of an 8 MB index costs more than reading it), or
    // the memory of an earlier read, which is kept for the next.
    class Pages {
    public:
        Pages() = default;
        ~Pages();
        Pages(Pages&& other) noexcept : base_(other.base_), size_(other.size_) { other.base_ = nullptr; }
        Pages& operator=(Pages&& other) noexcept;
        // At least `size` bytes to write (not all zero).
        bool map(std::size_t size);
        template <class T> T* get() const { return static_cast<T*>(base_); }

    private:
        void* base_ = nullptr;
        std::size_t size_ = 0;
    };

    IndexFile() = default;
    bool parse();

    Pages data_;
    std::size_t size_ = 0;
    // The full paths of a version 4 index, which stores each path as what
    // it shares with the one before and the rest.
    std::unique_ptr<char[]> paths_;
    Pages entries_;
    std::size_t count_ = 0;
    std::uint32_t version_ = 0;
    struct stat file_ {};
};

}  // namespace velmor_core::worktree
