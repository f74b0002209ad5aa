// Sealed memory files: a block of bytes handed to another process by its
// descriptor. Once sealed, neither side can write, grow or shrink it, so the
// receiver may map it and read it for as long as it likes.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmor_shell {

// A memory file holding `bytes`, sealed against writing, growing, shrinking
// and further seals, closed on exec. -1 when it cannot be made (errno says
// why); nothing is left open then.
int sealed_memory_file(const char* name, std::string_view bytes);

// True when `fd` is a memory file sealed as sealed_memory_file seals it and
// holds exactly `size` bytes (more than none).
bool sealed_of_size(int fd, std::size_t size);

// Reads the whole of `fd` into `into` when it is a memory file sealed as
// sealed_memory_file seals it and holds exactly `size` bytes (more than
// none); false otherwise (`into` may then hold part of it). One copy, from
// the file's pages straight into the reader's memory, without mapping it.
bool read_sealed(int fd, void* into, std::size_t size);

}  // namespace velmor_shell
