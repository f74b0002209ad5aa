// Commit ids to numbers, for walks that meet every commit of a long history.
#pragma once

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmor_core {

// Commit ids to their place in a walk: open addressing over the ids'
// leading bytes, which are evenly spread.
class OidIndex {
public:
    static constexpr std::uint32_t npos = 0xffffffffu;
    OidIndex() { slots_.assign(1 << 16, Slot{}); }

    // The place of `id`, or npos after remembering it at `value`.
    std::uint32_t find_or_add(const git_oid& id, std::uint32_t value) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        size_t mask = slots_.size() - 1;
        for (size_t i = hash(id) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.value == npos) {
                s.id = id;
                s.value = value;
                ++used_;
                return npos;
            }
            if (std::memcmp(s.id.id, id.id, GIT_OID_RAWSZ) == 0) return s.value;
        }
    }

private:
    struct Slot {
        git_oid id{};
        std::uint32_t value = npos;
    };
    static size_t hash(const git_oid& id) {
        size_t h;
        std::memcpy(&h, id.id, sizeof h);
        return h;
    }
    void grow() {
        std::vector<Slot> old(slots_.size() * 2, Slot{});
        old.swap(slots_);
        size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.value == npos) continue;
            size_t i = hash(s.id) & mask;
            while (slots_[i].value != npos) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

}  // namespace velmor_core
