/*
 * Hands bytes over through an anonymous memory file that can no longer change. The writing side
 * fills the file and seals it last. The reading side, read_sealed, first goes through
 * sealed_of_size, so a descriptor lacking one of the seals or holding another length is refused
 * before a byte is copied.
 */
#include "velmor_shell/memfile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velmor_shell {

namespace {

constexpr int kSeals = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

}  // namespace

int sealed_memory_file(const char* name, std::string_view bytes) {
    int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    // close may overwrite errno, so the failing step's value is put back for the caller.
    auto fail = [fd] {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    };
    // The size first: the file's pages are taken once, not grown write by write.
    if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) return fail();
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno; without this the caller would see a stale one.
            if (n == 0) errno = EIO;
            return fail();
        }
        done += static_cast<std::size_t>(n);
    }
    // Sealing comes last, because F_SEAL_WRITE would make the pwrite calls above fail.
    if (fcntl(fd, F_ADD_SEALS, kSeals) != 0) return fail();
    return fd;
}

bool sealed_of_size(int fd, std::size_t size) {
    if (fd < 0 || size == 0) return false;
    int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & kSeals) != kSeals) return false;
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && static_cast<std::size_t>(st.st_size) == size;
}

bool read_sealed(int fd, void* into, std::size_t size) {
    if (!sealed_of_size(fd, size)) return false;
    auto* at = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, at + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace velmor_shell
