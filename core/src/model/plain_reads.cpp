#include "velmor_core/model/plain_reads.hpp"

#include <git2.h>

#include <mutex>

namespace velmor_core {

namespace {

std::mutex switches;
int unchecked = 0;  // reads that turned the checks off
int uncached = 0;   // reads that turned the cache off

}  // namespace

PlainReads::PlainReads(Cache cache) : cache_off_(cache == Cache::Off) {
    std::lock_guard<std::mutex> hold(switches);
    if (unchecked++ == 0) git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
    if (cache_off_ && uncached++ == 0) git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 0);
}

PlainReads::~PlainReads() {
    std::lock_guard<std::mutex> hold(switches);
    if (cache_off_ && --uncached == 0) git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 1);
    if (--unchecked == 0) git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 1);
}

}  // namespace velmor_core
