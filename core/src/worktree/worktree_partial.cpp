// Partial staging: one hunk, or chosen lines of one hunk, into or out of
// the index, without touching the working file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "velmor_core/text.hpp"
#include "velmor_core/worktree/worktree.hpp"
#include "worktree_paths.hpp"
#include "status_scan.hpp"

namespace velmor_core::worktree {

namespace {

constexpr std::uint32_t kRegular = 0100644;
constexpr std::uint32_t kExecutable = 0100755;
constexpr std::uint32_t kLink = 0120000;

std::string trim_end(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r' ||
                          s.back() == '\f' || s.back() == '\v'))
        s.pop_back();
    return s;
}

// "@@ -1,3 +1,4 @@" of a header that may carry function context after it.
std::string range_part(const std::string& header) {
    if (header.rfind("@@", 0) != 0) return header;
    auto end = header.find("@@", 2);
    return end == std::string::npos ? header : header.substr(0, end + 2);
}

// Appends one line; a line before it that had no final line feed gets one,
// so that two lines never run together.
void append_line(std::string& out, const std::string& line) {
    if (line.empty()) return;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += line;
}

std::string blob_text(git_repository* repo, const git_oid& id) {
    Blob blob;
    if (git_blob_lookup(out(blob), repo, &id) < 0) {
        git_error_clear();
        return {};
    }
    auto size = static_cast<std::size_t>(git_blob_rawsize(blob.get()));
    return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())), size);
}

struct HeadSide {
    std::string text;
    std::optional<std::uint32_t> mode;
};

HeadSide head_side(git_repository* repo, const std::string& path) {
    HeadSide side;
    Object obj;
    if (git_revparse_single(out(obj), repo, "HEAD^{tree}") < 0) {
        git_error_clear();
        return side;
    }
    TreeEntry te;
    if (git_tree_entry_bypath(out(te), reinterpret_cast<git_tree*>(obj.get()), path.c_str()) < 0) {
        git_error_clear();
        return side;
    }
    if (git_tree_entry_type(te.get()) != GIT_OBJECT_BLOB) return side;
    side.mode = static_cast<std::uint32_t>(git_tree_entry_filemode(te.get()));
    side.text = blob_text(repo, *git_tree_entry_id(te.get()));
    return side;
}

struct WorkingSide {
    std::string text;                  // as the index would store it
    std::optional<std::uint32_t> mode;  // none when the file's mode can't be trusted or it is gone
    bool resized = false;              // the clean filters changed the text's length
};

bool read_whole(const std::string& location, std::string& into) {
    int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        into.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

GitResult<WorkingSide> working_side(git_repository* repo, const std::string& path) {
    WorkingSide side;
    const char* workdir = git_repository_workdir(repo);
    if (!workdir) return side;
    std::string location = std::string(workdir) + path;
    struct stat st;
    if (::lstat(location.c_str(), &st) != 0) return side;
    if (S_ISLNK(st.st_mode)) {
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        ssize_t n = ::readlink(location.c_str(), target.data(), target.size());
        if (n < 0) return side;
        target.resize(static_cast<std::size_t>(n));
        side.text = std::move(target);
        side.mode = kLink;
        return side;
    }
    if (!S_ISREG(st.st_mode)) return side;
    std::string raw;
    if (!read_whole(location, raw)) return side;

    Config cfg;
    int filemode = 1;
    if (git_repository_config_snapshot(out(cfg), repo) == 0) {
        if (git_config_get_bool(&filemode, cfg.get(), "core.filemode") < 0) {
            git_error_clear();
            filemode = 1;
        }
    } else {
        git_error_clear();
    }
    if (filemode) side.mode = (st.st_mode & S_IXUSR) ? kExecutable : kRegular;

    // The text the index would get from this file: the clean filters
    // (line-ending conversion, ident, filter drivers) applied.
    FilterList filters;
    VELMOR_CHECK(check(git_filter_list_load(out(filters), repo, nullptr, path.c_str(), GIT_FILTER_TO_ODB,
                                            GIT_FILTER_DEFAULT)));
    if (filters) {
        Buf cleaned;
        VELMOR_CHECK(check(git_filter_list_apply_to_buffer(&cleaned, filters.get(), raw.data(), raw.size())));
        side.text = cleaned.str();
        side.resized = side.text.size() != raw.size();
    } else {
        side.text = std::move(raw);
    }
    return side;
}

std::string join(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to && i < lines.size(); ++i) s += lines[i];
    return s;
}

}  // namespace

std::vector<std::string> split_keeping_endings(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl + 1 - start));
        start = nl + 1;
    }
    return lines;
}

std::string rebuild_hunk(const std::vector<Chosen>& lines, bool stage) {
    std::string out;
    std::size_t i = 0;
    while (i < lines.size()) {
        char o = lines[i].origin;
        if (o == ' ') {
            append_line(out, lines[i].text);
            ++i;
            continue;
        }
        if (o != '-' && o != '+') {  // end-of-file markers
            ++i;
            continue;
        }
        std::size_t minus_end = i;
        while (minus_end < lines.size() && lines[minus_end].origin == '-') ++minus_end;
        std::size_t plus_end = minus_end;
        while (plus_end < lines.size() && lines[plus_end].origin == '+') ++plus_end;
        std::size_t m = minus_end - i, p = plus_end - minus_end;
        for (std::size_t k = 0; k < std::max(m, p); ++k) {
            if (k < m) {
                const Chosen& c = lines[i + k];
                // Staging drops a picked removal; unstaging brings it back.
                if (stage ? !c.picked : c.picked) append_line(out, c.text);
            }
            if (k < p) {
                const Chosen& c = lines[minus_end + k];
                if (stage ? c.picked : !c.picked) append_line(out, c.text);
            }
        }
        i = plus_end;
    }
    return out;
}

GitStatus stage_hunk(git_repository* repo, const std::string& path, const std::string& header, bool stage) {
    return stage_part(repo, path, header, std::nullopt, stage);
}

GitStatus stage_lines(git_repository* repo, const std::string& path, const std::string& header,
                      const std::vector<std::uint64_t>& lines, bool stage) {
    if (lines.empty()) return fail(own_error("no lines were chosen"));
    return stage_part(repo, path, header, lines, stage);
}

GitStatus stage_part(git_repository* repo, const std::string& path, const std::string& header,
                     const std::optional<std::vector<std::uint64_t>>& picked, bool stage) {
    // 1. The three texts.
    HeadSide head = head_side(repo, path);
    Index index;
    VELMOR_CHECK(check(git_repository_index(out(index), repo)));
    VELMOR_CHECK(paths::check_writable(repo, index.get(), path, stage ? "staged" : "unstaged"));
    VELMOR_CHECK(paths::check_merged(index.get(), path));
    std::string index_text;
    std::optional<std::uint32_t> index_mode;
    if (const git_index_entry* e = git_index_get_bypath(index.get(), path.c_str(), 0)) {
        index_text = blob_text(repo, e->id);
        index_mode = e->mode;
    }
    // Unstaging reads the working file only for its mode and size; a filter
    // that fails there does not stop it.
    auto working_read = working_side(repo, path);
    if (!working_read && stage) return std::move(working_read).failure();
    WorkingSide working = working_read ? std::move(*working_read) : WorkingSide{};

    // 2-3. The diff of the view the caller worked in.
    const std::string& old_text = stage ? index_text : head.text;
    const std::string& new_text = stage ? working.text : index_text;
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    Patch patch;
    VELMOR_CHECK(check(git_patch_from_buffers(out(patch), old_text.data(), old_text.size(), nullptr, new_text.data(),
                                              new_text.size(), nullptr, &opts)));

    // 4. The hunk: the whole header first; when attributes gave the view's
    // header a different function context, the range part alone.
    std::string wanted = trim_end(header);
    std::size_t nhunks = git_patch_num_hunks(patch.get());
    std::optional<std::size_t> found;
    for (int pass = 0; pass < 2 && !found; ++pass) {
        for (std::size_t h = 0; h < nhunks; ++h) {
            const git_diff_hunk* hunk = nullptr;
            VELMOR_CHECK(check(git_patch_get_hunk(&hunk, nullptr, patch.get(), h)));
            std::string have = trim_end(lossy_utf8(std::string_view(hunk->header, hunk->header_len)));
            if (pass == 0 ? have == wanted : range_part(have) == range_part(wanted)) {
                found = h;
                break;
            }
        }
    }
    if (!found) return fail(own_error("that hunk is no longer there — the file changed underneath it"));

    // 5. The hunk's lines with the caller's choice.
    const git_diff_hunk* hunk = nullptr;
    std::size_t nlines = 0;
    VELMOR_CHECK(check(git_patch_get_hunk(&hunk, &nlines, patch.get(), *found)));
    std::set<std::uint64_t> positions;
    if (picked) positions.insert(picked->begin(), picked->end());
    std::vector<Chosen> chosen;
    chosen.reserve(nlines);
    for (std::size_t j = 0; j < nlines; ++j) {
        const git_diff_line* line = nullptr;
        VELMOR_CHECK(check(git_patch_get_line_in_hunk(&line, patch.get(), *found, j)));
        chosen.push_back(Chosen{std::string(line->content, line->content_len), line->origin,
                                !picked || positions.count(j) > 0});
    }

    // 6-7. The new index text: the index's side around the rebuilt hunk.
    const std::string& base_text = stage ? old_text : new_text;
    auto base = split_keeping_endings(base_text);
    std::size_t start = static_cast<std::size_t>(stage ? hunk->old_start : hunk->new_start);
    std::size_t count = static_cast<std::size_t>(stage ? hunk->old_lines : hunk->new_lines);
    std::size_t before = std::min(start > 0 ? start - 1 : 0, base.size());
    std::size_t after = std::min(before + count, base.size());
    std::string text = join(base, 0, before);
    append_line(text, rebuild_hunk(chosen, stage));
    for (std::size_t i = after; i < base.size(); ++i) append_line(text, base[i]);

    // 8. The blob: the texts are already in the index's form.
    git_oid blob_id;
    VELMOR_CHECK(check(git_blob_create_from_buffer(&blob_id, repo, text.data(), text.size())));

    // 9. The entry keeps the mode the index gave the file (a staged chmod
    // survives), else the working file's, else HEAD's.
    std::uint32_t mode = index_mode ? *index_mode : working.mode ? *working.mode : head.mode ? *head.mode : kRegular;
    git_index_entry entry{};
    entry.mode = mode;
    entry.id = blob_id;
    // The size stands for the working file's size; where the clean filters
    // change the length (CRLF under core.autocrlf) 0 makes git compare the
    // content instead of calling the file modified on its size alone.
    entry.file_size = working.resized ? 0 : static_cast<std::uint32_t>(text.size());
    entry.path = path.c_str();
    VELMOR_CHECK(check(git_index_add(index.get(), &entry)));
    return check(scan::write_index(repo, index.get()));
}

}  // namespace velmor_core::worktree
