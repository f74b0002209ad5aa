// Sealed memory files: a block of bytes handed to another process by its
// descriptor. Once sealed, neither side can write, grow or shrink it, so the
// receiver may map it and read it for as long as it likes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmor_shell {

// A memory file holding `bytes`, sealed against writing, growing, shrinking
// and further seals, closed on exec. -1 when it cannot be made (errno says
// why); nothing is left open then.
int sealed_memory_file(const char* name, std::string_view bytes);

// A read-only mapping of a sealed memory file.
struct MappedBlock {
    const void* data = nullptr;
    std::size_t size = 0;
};

// Maps `fd` read-only when it is a memory file sealed as sealed_memory_file
// seals it and holds exactly `size` bytes (more than none); nothing
// otherwise. The descriptor stays the caller's: it may be closed at once.
std::optional<MappedBlock> map_sealed(int fd, std::size_t size);
void unmap(const MappedBlock& block);

}  // namespace velmor_shell
