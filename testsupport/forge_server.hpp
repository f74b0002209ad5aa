// An HTTPS web API on loopback for the forge reader and updater tests: a certificate
// authority made for the test, a server certificate for "localhost", and
// answers set by the test for each request path.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "git_servers.hpp"

namespace velmor_test {

class ForgeServer {
public:
    ForgeServer();
    // "localhost:PORT": the host a forge record names to reach this server.
    std::string host() const { return "localhost:" + std::to_string(port_); }
    int port() const { return port_; }
    // The test authority's certificate; trust it through SSL_CERT_FILE.
    std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }

    // Answers `body` (JSON text) to GET of `target` (path and query exactly
    // as sent), with the status and extra response headers given.
    void answer(const std::string& target, const std::string& body, int status = 200,
                const std::vector<std::pair<std::string, std::string>>& headers = {});
    // Answers GET of `target` with the bytes of `file`; with `truncate` >= 0
    // the answer promises the whole file but ends after that many bytes.
    void answer_file(const std::string& target, const std::filesystem::path& file, long truncate = -1);
    // Answers GET of `target` with the bytes of `file` without announcing
    // their length: the body ends when the server closes the connection.
    void answer_unsized(const std::string& target, const std::filesystem::path& file);
    // Answers GET of `target` with the bytes of `file`, ten at a time with
    // `pause` seconds between them.
    void answer_slowly(const std::string& target, const std::filesystem::path& file, double pause);
    // Requests whose header `name` is not exactly `value` get 401 with a
    // GitHub-shaped body.
    void require(const std::string& name, const std::string& value);

    struct Request {
        std::string target;
        nlohmann::json headers;  // lower-case names to values
    };
    std::vector<Request> requests() const;

private:
    void save() const;
    TempDir dir_;
    Background server_;
    int port_ = 0;
    nlohmann::json routes_ = nlohmann::json::object();
    nlohmann::json auth_ = nullptr;
};

}  // namespace velmor_test
