// The loopback forge of the tests as a program of its own, for the window
// tests: an HTTPS API answering what it is told, optionally beside an sshd
// that lets the running user in with a throw-away key. Never shipped.
//
//   velmor-test-forge [--ssh]
// prints one JSON line saying where to reach it:
//   {"port": N, "host": "localhost:N", "ca": path,
//    "ssh": {"port": N, "user": name, "key": path, "knownHosts": line}}  ("ssh" with --ssh)
// then reads JSON lines, each answered with "ok" (or "error: ...") once applied:
//   {"answers": {target: {"status": 200, "body": "...", "headers": [[name, value]]}},
//    "require": [header, value]}
// and stops, taking its servers down, when its standard input ends or it is
// asked to stop.
#include <signal.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "forge_server.hpp"
#include "git_servers.hpp"

namespace {

void on_stop(int) {}

// A stop signal ends the read of the next line (no SA_RESTART), so the
// servers are stopped on the way out instead of being left running.
void stop_on_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);
}

void take_order(velmor_test::ForgeServer& server, const nlohmann::json& order) {
    if (auto r = order.find("require"); r != order.end())
        server.require(r->at(0).get<std::string>(), r->at(1).get<std::string>());
    auto answers = order.find("answers");
    if (answers == order.end()) return;
    for (const auto& [target, a] : answers->items()) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (auto h = a.find("headers"); h != a.end())
            for (const auto& pair : *h) headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
        int status = a.contains("status") ? a.at("status").get<int>() : 200;
        server.answer(target, a.at("body").get<std::string>(), status, headers);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool with_ssh = argc == 2 && std::string(argv[1]) == "--ssh";
    if (argc > 2 || (argc == 2 && !with_ssh)) {
        std::cerr << "usage: velmor-test-forge [--ssh]\n";
        return 2;
    }
    stop_on_signals();
    try {
        velmor_test::ForgeServer server;
        nlohmann::json where = {{"port", server.port()}, {"host", server.host()}, {"ca", server.ca_file().string()}};
        std::unique_ptr<velmor_test::SshServer> ssh;
        if (with_ssh) {
            ssh = std::make_unique<velmor_test::SshServer>();
            if (!ssh->unavailable().empty()) {
                std::cerr << "velmor-test-forge: " << ssh->unavailable() << "\n";
                return 1;
            }
            where["ssh"] = {{"port", ssh->port()},
                            {"user", ssh->user()},
                            {"key", ssh->user_key().string()},
                            {"knownHosts", ssh->known_hosts_line()}};
        }
        std::cout << where.dump() << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            try {
                take_order(server, nlohmann::json::parse(line));
                std::cout << "ok" << std::endl;
            } catch (const std::exception& e) {
                std::cout << "error: " << e.what() << std::endl;
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "velmor-test-forge: " << e.what() << "\n";
        return 1;
    }
}
