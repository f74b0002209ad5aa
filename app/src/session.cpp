#include "velmor_lib/session.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <system_error>

#include "velmor_core/text.hpp"
#include "velmor_lib/input_records.hpp"

namespace velmor_lib::session {

namespace fs = std::filesystem;
using velmor_core::fail;
using velmor_core::os_error_text;

namespace {

// Session files that exist but could not be read by this run. Writing over
// one would lose whatever it holds, so writes refuse until a read succeeds.
// Only commands touch it, and they run one at a time on the main thread.
std::set<fs::path>& unreadable() {
    static std::set<fs::path> files;
    return files;
}

bool write_all(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the whole file; ENOENT when it is missing, another error when it
// exists but cannot be read.
int read_all(const fs::path& path, std::string& text) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return err;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return 0;
}

// The object a file's text holds, or none when the text is no JSON, is
// nested deeper than arguments may be, or is no object.
std::optional<nlohmann::json> parse_object(const std::string& text, bool& well_formed) {
    std::size_t depth = 0;
    struct TooDeep {};
    auto bound = [&](int, nlohmann::json::parse_event_t event, nlohmann::json&) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start || event == E::array_start) {
            if (++depth > kMaxNesting) throw TooDeep{};
        } else if (event == E::object_end || event == E::array_end) {
            --depth;
        }
        return true;
    };
    well_formed = false;
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text, bound, false);
    } catch (const TooDeep&) {
        return std::nullopt;
    }
    if (parsed.is_discarded()) return std::nullopt;
    well_formed = true;
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

// A file that holds something other than JSON (damaged, cut short, edited
// by hand): what it holds may still be recovered, so it is kept beside the
// new file before that replaces it.
bool worth_keeping(const std::string& text) {
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return false;
    bool well_formed;
    parse_object(text, well_formed);
    return !well_formed;
}

// Writes the text to a temporary file of its own beside `path`, flushes it
// to disk and renames it over `path`. The error names the temporary file or
// `path`.
velmor_core::Result<void, std::string> replace_file(const fs::path& path, const std::string& text) {
    std::string tmp = path.string() + ".tmp.XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return fail("could not write " + tmp + ": " + os_error_text(errno));
    bool written = write_all(fd, text) && ::fsync(fd) == 0;
    int err = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (!written) {
        ::unlink(tmp.c_str());
        return fail("could not write " + tmp + ": " + os_error_text(err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        return fail("could not replace " + path.string() + ": " + os_error_text(err));
    }
    return {};
}

}  // namespace

velmor_core::Result<fs::path, std::string> file(AppHandle& app) {
    auto dir = app.data_dir();
    if (!dir) return fail("no data directory: " + dir.error());
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (!ec && !fs::is_directory(*dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    if (ec) return fail("could not make " + dir->string() + ": " + os_error_text(ec.value()));
    return *dir / "session.json";
}

velmor_core::Result<nlohmann::json, std::string> read(AppHandle& app) {
    VELMOR_TRY(path, file(app));
    std::string text;
    if (int err = read_all(path, text)) {
        if (err == ENOENT)
            unreadable().erase(path);
        else
            unreadable().insert(path);
        return nlohmann::json::object();
    }
    unreadable().erase(path);
    bool well_formed;
    auto parsed = parse_object(text, well_formed);
    if (!parsed) return nlohmann::json::object();
    return std::move(*parsed);
}

velmor_core::Result<std::string, std::string> serialise(const nlohmann::json& state) {
    try {
        return state.dump(2);
    } catch (const std::exception& e) {
        return fail(std::string(e.what()));
    }
}

velmor_core::Result<void, std::string> write(AppHandle& app, const nlohmann::json& state) {
    VELMOR_TRY(path, file(app));
    if (unreadable().count(path))
        return fail("could not replace " + path.string() +
                    ": the file could not be read, so it is kept as it is — check its permissions");
    if (nesting(state) > kMaxNesting) return fail("nesting deeper than " + std::to_string(kMaxNesting) + " levels");
    VELMOR_TRY(text, serialise(state));

    // What a damaged file holds is kept as "session.json.bad" (replacing an
    // older one) before the new text replaces it.
    std::string old;
    if (read_all(path, old) == 0 && worth_keeping(old)) {
        fs::path bad = path;
        bad += ".bad";
        VELMOR_CHECK(replace_file(bad, old));
    }
    // Temporary files of this write's own, so two running copies never write
    // into one file.
    VELMOR_CHECK(replace_file(path, text));
    // Make the rename itself durable; the new file is in place either way.
    int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace velmor_lib::session
