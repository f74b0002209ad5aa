/*
 * Serves canned HTTPS answers from a Python child process on loopback. The constructor makes the
 * certificates with the openssl program, starts the script and learns its port from the first line
 * it prints. From then on the two sides meet only in files of the temporary folder: the answer
 * methods and require change the JSON held here and save it for the server, and requests parses
 * the log the server appends to.
 */
#include "forge_server.hpp"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "files.hpp"
#include "velmor_core/process.hpp"

namespace fs = std::filesystem;

namespace velmor_test {

namespace {

// Routes and the required header are read from files at every request, so
// the test can change them while the server runs. Unknown paths answer 404.
constexpr const char* kForgeServer = R"PY(
import http.server, json, os, ssl, sys, time

folder = sys.argv[1]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers):
        payload = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def do_GET(self):
        with open(os.path.join(folder, "requests.log"), "a") as f:
            f.write(json.dumps({"target": self.path,
                                "headers": {k.lower(): v for k, v in self.headers.items()}}) + "\n")
        with open(os.path.join(folder, "routes.json")) as f:
            routes = json.load(f)
        with open(os.path.join(folder, "auth.json")) as f:
            auth = json.load(f)
        if auth and self.headers.get(auth[0]) != auth[1]:
            return self.reply(401, '{"message":"Bad credentials"}', [])
        route = routes.get(self.path)
        if route is None:
            return self.reply(404, '{"message":"Not Found"}', [])
        if "file" in route:
            return self.send_file(route["file"], route["truncate"], route.get("pause", 0), route.get("sized", True))
        self.reply(route["status"], route["body"], route["headers"])

    def send_file(self, name, truncate, pause, sized):
        with open(name, "rb") as f:
            payload = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if sized:
            self.send_header("Content-Length", str(len(payload)))
        else:
            # No length announced: the body ends when the connection does.
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if pause > 0:
            # A trickle: ten bytes, then a pause, for as long as the client stays.
            try:
                for i in range(0, len(payload), 10):
                    self.wfile.write(payload[i:i + 10])
                    self.wfile.flush()
                    time.sleep(pause)
            except OSError:
                pass
            self.close_connection = True
            return
        if truncate >= 0:
            # Promises the whole file, sends a part, hangs up.
            self.wfile.write(payload[:truncate])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(payload)

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
http.server.ThreadingHTTPServer.daemon_threads = True
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

void openssl(const std::vector<std::string>& args, const fs::path& dir) {
    velmor_core::process::Options options;
    // The arguments name bare files, so running in `dir` is what puts keys and certificates there.
    options.cwd = dir.string();
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = velmor_core::process::run(argv, options);
    // Without a result the reason is in r.error(); with one, it is what openssl wrote to its
    // standard error.
    if (!r || !r->success()) throw std::runtime_error("openssl failed: " + (r ? r->err : r.error()));
}

}  // namespace

ForgeServer::ForgeServer() {
    const fs::path& d = dir_.path();
    // A throw-away authority and a certificate for localhost signed by it.
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=velmor test authority", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
            d);
    // This makes only a key and a signing request; the authority signs it below. -nodes leaves the
    // key without a passphrase, as nobody is there to type one when the server loads it.
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
             "-out", "server.csr", "-subj", "/CN=localhost"},
            d);
    // Clients compare the host they asked for with subjectAltName, so this name has to match the
    // one host() returns.
    write_file(d / "server.ext",
               "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
             "server.pem", "-days", "2", "-extfile", "server.ext"},
            d);
    // Both files must exist before the first request, because the script opens them without a
    // check. They start as {} and null: no routes, and no header demanded.
    save();
    write_file(d / "server.py", kForgeServer);
    std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    server_.start({python, (d / "server.py").string(), d.string()}, d / "server.err");
    // The script prints the port after its socket is listening, so a client may connect as soon as
    // this returns, even if the serving loop has not begun.
    port_ = std::stoi(server_.first_line(20));
}

void ForgeServer::save() const {
    // Each save rewrites both files in full from the members, and a request sent after it returns
    // gets the new answers.
    write_file(dir_.path() / "routes.json", routes_.dump());
    write_file(dir_.path() / "auth.json", auth_.dump());
}

void ForgeServer::answer(const std::string& target, const std::string& body, int status,
                         const std::vector<std::pair<std::string, std::string>>& headers) {
    // Starting from an array keeps "no headers" as [], which the script can loop over, where null
    // would fail. One header becomes [["ETag","1"]], unpacked there as name and value.
    nlohmann::json h = nlohmann::json::array();
    for (const auto& [name, value] : headers) h.push_back({name, value});
    // The query is part of the key, so "/a?page=1" and "/a?page=2" are separate routes; answering
    // a target again replaces its route.
    routes_[target] = {{"status", status}, {"body", body}, {"headers", h}};
    save();
}

void ForgeServer::answer_file(const std::string& target, const fs::path& file, long truncate) {
    // The "file" key sends the script to send_file, with status 200. The file is read at each
    // request, so it must stay in place. For 100 bytes and truncate 40, the length header says 100
    // and 40 bytes follow; 0 sends no body bytes and -1 sends them all.
    routes_[target] = {{"file", file.string()}, {"truncate", truncate}};
    save();
}

void ForgeServer::answer_unsized(const std::string& target, const fs::path& file) {
    // The script reads "truncate" without a default, so it has to be given here too; -1 turns it
    // off.
    routes_[target] = {{"file", file.string()}, {"truncate", -1}, {"sized", false}};
    save();
}

void ForgeServer::answer_slowly(const std::string& target, const fs::path& file, double pause) {
    // A positive pause is handled before truncate is looked at. With 25 bytes and a pause of 0.5,
    // the body goes out as 10, 10 and 5 bytes with a sleep after each, about 1.5 seconds in all.
    // The full length is still announced.
    routes_[target] = {{"file", file.string()}, {"truncate", -1}, {"pause", pause}};
    save();
}

void ForgeServer::require(const std::string& name, const std::string& value) {
    // The pair is stored as a two-element array and replaces an earlier one. It is checked before
    // the route lookup, so an unknown path also gets 401 while the header is wrong.
    auth_ = {name, value};
    save();
}

std::vector<ForgeServer::Request> ForgeServer::requests() const {
    std::vector<Request> out;
    // The server logs a request before judging it, so those answered 401 or 404 are listed too.
    // Before the first request there is no log, and the result is empty.
    std::ifstream in(dir_.path() / "requests.log");
    std::string line;
    while (std::getline(in, line)) {
        auto j = nlohmann::json::parse(line);
        out.push_back({j["target"].get<std::string>(), j["headers"]});
    }
    return out;
}

}  // namespace velmor_test
