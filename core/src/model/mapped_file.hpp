// A read-only memory mapping of a whole file, and big-endian readers for the
// binary formats read through it.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace velmor_core {

struct MappedFile {
    const unsigned char* data = nullptr;
    std::size_t size = 0;

    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (data) ::munmap(const_cast<unsigned char*>(data), size);
    }

    // Whether the file ends in the SHA-1 of everything before it, as Git's
    // pack index and commit-graph files do.
    bool checksum_holds() const {
        if (size < 20) return false;
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (EVP_Digest(data, size - 20, md, &len, EVP_sha1(), nullptr) != 1 || len != 20) return false;
        return std::memcmp(md, data + size - 20, 20) == 0;
    }

    // Maps the file when it exists and holds at least `min_size` bytes.
    bool map(const std::string& path, std::size_t min_size = 1) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st;
        bool ok = ::fstat(fd, &st) == 0 && st.st_size > 0 && std::size_t(st.st_size) >= min_size;
        if (ok) {
            void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            ok = p != MAP_FAILED;
            if (ok) {
                data = static_cast<const unsigned char*>(p);
                size = std::size_t(st.st_size);
            }
        }
        ::close(fd);
        return ok;
    }
};

inline std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
inline std::uint64_t be64(const unsigned char* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }

}  // namespace velmor_core
