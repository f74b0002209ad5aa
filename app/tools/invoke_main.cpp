// velmor-invoke NAME ['JSON']: runs one request through the dispatcher, as the
// window would, and prints one line: "ok " and the result's JSON text, or
// "err " and the error text as a JSON string. Exit status 0 for a result, 1
// for an error, 2 for a wrong call of this tool. The arguments default to {}.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "velmor_lib/app_commands.hpp"
#include "velmor_lib/dispatch.hpp"
#include "velmor_lib/invoke_host.hpp"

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
    std::cout << (reply->ok ? "ok " : "err ") << reply->body << "\n";
    return reply->ok ? 0 : 1;
}
