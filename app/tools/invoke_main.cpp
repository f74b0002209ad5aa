// velmor-invoke NAME ['JSON']: runs one request through the dispatcher, as the
// window would, and prints one line: "ok " and the result's JSON text, or
// "err " and the error text as a JSON string. Exit status 0 for a result, 1
// for an error, 2 for a wrong call of this tool. The arguments default to {}.
// A long result is written out block by block while it is made; should it
// break off part way, the line ends there, the reason goes to the standard
// error stream and the exit status is 1.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "velmor_lib/app_commands.hpp"
#include "velmor_lib/dispatch.hpp"
#include "velmor_lib/invoke_host.hpp"

namespace {

// The blocks a long result leaves in: small enough to stay in the caches,
// large enough that writing them costs few calls.
constexpr std::size_t kBlock = std::size_t(1) << 20;

bool write_all(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(std::size_t(n));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    velmor_lib::set_process_args(1, argv);  // the tool's own arguments name no repositories
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: velmor-invoke NAME ['JSON']\n";
        return 2;
    }
    std::string name = argv[1];
    std::string payload_text = argc == 3 ? argv[2] : "{}";
    auto payload = velmor_lib::parse_payload(payload_text);
    if (!payload) {
        std::cout << "err " << velmor_lib::failure_reply("could not read the arguments: " + payload.error()).body << "\n";
        return 1;
    }
    velmor_lib::InvokeHost host;
    auto reply = velmor_lib::dispatch(name, *payload, host.context());
    if (!reply) reply = velmor_lib::not_found_reply(name);
    std::cout << (reply->ok ? "ok " : "err ") << std::flush;
    if (!reply->stream) {
        std::cout << reply->body << "\n";
        return reply->ok ? 0 : 1;
    }
    // A long result leaves block by block while it is written.
    std::optional<std::string> failed;
    velmor_lib::JsonOut out(kBlock, [&failed](std::string& block) {
        if (!failed && !write_all(block)) failed = std::strerror(errno);
    });
    auto broke = reply->stream(out);
    out.finish();
    if (broke) failed = broke;
    if (failed) {
        std::cout << std::endl;
        std::cerr << "velmor-invoke: the reply broke off: " << *failed << "\n";
        return 1;
    }
    std::cout << "\n";
    return 0;
}
