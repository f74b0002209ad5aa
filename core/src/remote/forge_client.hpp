// The HTTPS client and the `git credential` exchange under the pull-request
// reader and the account services; each caller maps failures to its own
// error kinds.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velmor_core/result.hpp"

namespace velmor_core::forge_client {

struct Answer {
    long status = 0;
    std::string body;
};

// One GET over verified TLS 1.2 or later, no proxy, no redirect followed,
// connect time-out 10 seconds, `timeout` seconds in all. Failure: the
// client's description (TLS set-up failures begin "could not start TLS: ").
// An answer body longer than `kBodyLimit` bytes stops the transfer; the
// failure is then exactly `too_large()`.
constexpr std::size_t kBodyLimit = 16u << 20;  // 16 MiB
const std::string& too_large();
Result<Answer, std::string> get(const std::string& url, const std::string& header_name,
                                const std::string& header_value, long timeout);

// Whether `host` can be handed to `git credential`: no line break or NUL
// (after percent-decoding), and a host name, IP literal or host:port.
bool credential_host(const std::string& host);

// Runs `git credential ACTION` with "key=value" lines for `pairs` and no
// prompt of any kind; its standard output. Failure: the system's text.
Result<std::string, std::string> credential(const std::string& action,
                                            const std::vector<std::pair<std::string, std::string>>& pairs);

// The value of the last line of `output` beginning "key="; none without one.
std::optional<std::string> credential_value(const std::string& output, const std::string& key);

// The text cut at `limit` Unicode scalar values, never inside a character.
std::string cut(const std::string& text, std::size_t limit);

}  // namespace velmor_core::forge_client
