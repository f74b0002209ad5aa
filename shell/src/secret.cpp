// The per-launch secret that only the page's injected script knows.
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app_impl.hpp"

namespace velmor_shell {

std::string random_key() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no randomness: better not to start than to run unguarded
        }
        got += static_cast<std::size_t>(n);
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

bool same_secret(const char* given, const std::string& key) {
    if (!given) return false;
    std::size_t n = std::strlen(given);
    unsigned char diff = n == key.size() ? 0 : 1;
    for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(given[i < n ? i : 0] ^ key[i]);
    return diff == 0;
}

}  // namespace velmor_shell
