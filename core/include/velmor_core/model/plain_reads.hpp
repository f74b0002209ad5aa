// Object reads as git makes them, for reads over many objects.
#pragma once

namespace velmor_core {

// libgit2 checks every object it reads against its id (a collision-checking
// SHA-1 of the whole content), which git's own reads do not do: over
// thousands of objects it costs a tenth of the time or more. It also keeps
// every commit and small tree it read in a cache that only goes with the
// repository, which a walk reading each object once pays for and never
// uses. Both are libgit2-wide switches; commands run one at a time, so they
// are off while such a read runs. Counted: a switch comes back on when the
// last read that turned it off ends.
class PlainReads {
public:
    enum class Cache { Off, Kept };
    explicit PlainReads(Cache cache = Cache::Off);
    ~PlainReads();
    PlainReads(const PlainReads&) = delete;
    PlainReads& operator=(const PlainReads&) = delete;

private:
    bool cache_off_;
};

}  // namespace velmor_core
