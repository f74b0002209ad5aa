// Partial staging under random edits: every pick of lines is checked against
// a model that rebuilds the index text from the view and the files, and
// every whole hunk against `git apply --cached` of that hunk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <set>

#include "file_diff.hpp"
#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/worktree/worktree.hpp"

namespace wt = velmor_core::worktree;
using velmor_test::diff_of;
using velmor_test::Repo;

namespace {

// Keeps each line's ending and yields no empty strings: "a\nb" gives {"a\n", "b"} and an empty
// text gives no lines. Concatenating the result returns the text exactly.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

// Joins lines; a line without an ending that is followed by another gets a
// line feed, so that two lines never run together.
std::string join(const std::vector<std::string>& pieces) {
    std::string s;
    for (const auto& p : pieces) {
        // Empty strings are placeholders for lines left out, so they must not cause an ending to
        // be added.
        if (p.empty()) continue;
        if (!s.empty() && s.back() != '\n') s += '\n';
        s += p;
    }
    return s;
}

// The counts default to 1 because a hunk header leaves a count out when it is 1.
struct Range {
    unsigned old_start = 0, old_count = 1, new_start = 0, new_count = 1;
};

Range parse_range(const std::string& header) {
    Range r;
    // sscanf stops at the first mismatch, so the return value tells which form the header has. "@@
    // -5,3 +7 @@" fills three fields here, fails the second pattern at the comma, and matches the
    // third with new_count left at 1.
    if (std::sscanf(header.c_str(), "@@ -%u,%u +%u,%u", &r.old_start, &r.old_count, &r.new_start, &r.new_count) == 4)
        return r;
    // A failed attempt may already have stored some fields, so the next pattern starts from the
    // defaults again.
    r = Range{};
    if (std::sscanf(header.c_str(), "@@ -%u +%u,%u", &r.old_start, &r.new_start, &r.new_count) == 3) return r;
    r = Range{};
    if (std::sscanf(header.c_str(), "@@ -%u,%u +%u", &r.old_start, &r.old_count, &r.new_start) == 3) return r;
    r = Range{};
    std::sscanf(header.c_str(), "@@ -%u +%u", &r.old_start, &r.new_start);
    return r;
}

// The index text after taking the picked lines of `hunk` into the index
// (stage: the view is index against working file) or out of it (unstage:
// HEAD against index). Lines come from the texts by their numbers in the
// view, not from the view's own contents.
std::string model(const wt::Hunk& hunk, const std::set<std::size_t>& picked, bool stage, const std::string& old_text,
                  const std::string& new_text) {
    auto old_lines = lines_of(old_text), new_lines = lines_of(new_text);
    // The base is the index text in both directions: the old side when staging, the new side when
    // unstaging. Everything outside the hunk is copied from it.
    const auto& base = stage ? old_lines : new_lines;
    Range range = parse_range(hunk.header);
    unsigned start = stage ? range.old_start : range.new_start;
    unsigned count = stage ? range.old_count : range.new_count;
    std::size_t before = start > 0 ? start - 1 : 0;
    std::vector<std::string> out(base.begin(), base.begin() + std::min(before, base.size()));
    std::vector<std::string> minus, plus;
    // Writes out one block of changes, pairing the k-th removed line with the k-th added one.
    // Staging only +X out of -A -B +X +Y gives minus {A, B} and plus {X, ""}, and so the order A,
    // X, B.
    auto flush = [&] {
        for (std::size_t k = 0; k < std::max(minus.size(), plus.size()); ++k) {
            if (k < minus.size() && !minus[k].empty()) out.push_back(minus[k]);
            if (k < plus.size() && !plus[k].empty()) out.push_back(plus[k]);
        }
        minus.clear();
        plus.clear();
    };
    for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
        const auto& l = hunk.lines[i];
        bool chosen = picked.count(i) > 0;
        if (l.origin == '-') {
            // A removal after additions starts a new block, so the lines gathered so far must go
            // out first to keep their place.
            if (!plus.empty()) flush();
            // When staging, a removed line stays in the index unless picked. When unstaging, it is
            // absent from the index and comes back from HEAD only if picked.
            bool keep = stage ? !chosen : chosen;
            // A dropped line still takes a slot, as an empty string, so that later lines keep
            // their partners in flush.
            minus.push_back(keep ? old_lines.at(*l.old_line - 1) : std::string());
        } else if (l.origin == '+') {
            bool keep = stage ? chosen : !chosen;
            plus.push_back(keep ? new_lines.at(*l.new_line - 1) : std::string());
        } else {
            // End-of-file markers close a block as context lines do. Additions after such a marker
            // therefore follow all the removals before it instead of being paired with them.
            flush();
            if (l.origin == ' ') out.push_back(base.at((stage ? *l.old_line : *l.new_line) - 1));
        }
    }
    flush();
    for (std::size_t i = before + count; i < base.size(); ++i) out.push_back(base[i]);
    return join(out);
}

// The hunk as a patch git can apply: its header and lines, end-of-file
// markers written as git writes them.
std::string as_patch(const std::string& path, const wt::Hunk& hunk) {
    std::string p = "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n";
    p += hunk.header + "\n";
    for (const auto& l : hunk.lines) {
        // These three origins are end-of-file markers, not text, so each becomes git's own marker
        // line and its content is not used.
        if (l.origin == '=' || l.origin == '<' || l.origin == '>')
            p += "\\ No newline at end of file\n";
        else
            p += std::string(1, l.origin) + l.content + "\n";
    }
    return p;
}

// The index's side of the path, read in-process (a git process per read
// would make a few hundred operations take minutes).
struct Staged {
    std::string text;
    std::uint32_t mode = 0;
};

std::string blob_text(git_repository* repo, const git_oid& id) {
    git_blob* blob = nullptr;
    // The marker text makes a failed lookup show up in the comparison instead of passing for an
    // empty file.
    if (git_blob_lookup(&blob, repo, &id) < 0) return "<no blob>";
    // The size is passed explicitly because blob contents are raw bytes and may hold zeros.
    std::string s(static_cast<const char*>(git_blob_rawcontent(blob)), static_cast<std::size_t>(git_blob_rawsize(blob)));
    git_blob_free(blob);
    return s;
}

Staged staged_side(Repo& r, const std::string& path) {
    // Opens the repository anew on each call, so the index is read from disk and not from a copy
    // some earlier handle loaded.
    auto repo = velmor_test::open(r);
    git_index* index = nullptr;
    if (git_repository_index(&index, repo.get()) < 0) return {};
    Staged s;
    // Only stage 0 is looked up, so a path without a normal entry yields empty text and mode 0.
    // The entry belongs to the index, so its data is copied out before the index is freed.
    if (const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0)) {
        s.text = blob_text(repo.get(), e->id);
        s.mode = e->mode;
    }
    git_index_free(index);
    return s;
}

std::string head_side(Repo& r, const std::string& path) {
    auto repo = velmor_test::open(r);
    git_object* obj = nullptr;
    // A path that HEAD does not have counts as empty text, which is the old side the model needs
    // for a newly added file.
    if (git_revparse_single(&obj, repo.get(), ("HEAD:" + path).c_str()) < 0) return {};
    std::string s = blob_text(repo.get(), *git_object_id(obj));
    git_object_free(obj);
    return s;
}

// Puts the index entry back to this text and mode.
void restore(Repo& r, const std::string& path, const Staged& s) {
    auto repo = velmor_test::open(r);
    git_index* index = nullptr;
    ASSERT_EQ(git_repository_index(&index, repo.get()), 0);
    // Only id, mode and path are set; the zeroed stat fields do not describe the file on disk.
    git_index_entry e{};
    ASSERT_EQ(git_blob_create_from_buffer(&e.id, repo.get(), s.text.data(), s.text.size()), 0);
    e.mode = s.mode;
    e.path = path.c_str();
    ASSERT_EQ(git_index_add(index, &e), 0);
    // The write is needed because the other helpers and the operation under test open the
    // repository separately and see only what is on disk.
    ASSERT_EQ(git_index_write(index), 0);
    git_index_free(index);
}

std::string random_line(std::mt19937& rng) {
    // The short list makes repeated, blank and brace-only lines common, so changed lines often
    // have equal neighbours and a hunk cannot be placed by content alone.
    static const char* words[] = {"alpha", "beta", "gamma", "delta", "x", "", "}", "{", "return 0;", "  indented"};
    std::string s = words[rng() % 10];
    if (rng() % 3 == 0) s += " " + std::to_string(rng() % 50);
    return s + (rng() % 4 == 0 ? "\r\n" : "\n");
}

// A random edit of the working text: lines inserted, removed or replaced in
// a few places; sometimes the final line feed comes or goes.
std::string edit(std::mt19937& rng, const std::string& text) {
    auto lines = lines_of(text);
    // Without this, lines inserted at the end would run into the last one. Calling back() on the
    // line is valid because lines_of returns no empty strings.
    if (!lines.empty() && lines.back().back() != '\n') lines.back() += '\n';
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        // The position may equal the line count: an insertion then appends, while a removal or
        // replacement does nothing, so an edit can leave the text as it was.
        std::size_t at = lines.empty() ? 0 : rng() % (lines.size() + 1);
        switch (rng() % 3) {
            case 0:
                for (unsigned k = rng() % 3 + 1; k > 0; --k) lines.insert(lines.begin() + static_cast<long>(at), random_line(rng));
                break;
            case 1:
                for (unsigned k = rng() % 3 + 1; k > 0 && at < lines.size(); --k) lines.erase(lines.begin() + static_cast<long>(at));
                break;
            default:
                if (at < lines.size()) lines[at] = random_line(rng);
                break;
        }
    }
    std::string out;
    for (const auto& l : lines) out += l;
    // One time in five every trailing line ending goes, blank lines at the end included, which
    // brings end-of-file markers into the hunks.
    if (!out.empty() && rng() % 5 == 0) {
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    }
    return out;
}

// Mixes LF and CRLF endings within one file, so that a carriage return lost during partial staging
// shows up in the comparison.
std::string initial_text(std::mt19937& rng) {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "line " + std::to_string(i) + (rng() % 4 == 0 ? "\r\n" : "\n");
    return s;
}

}  // namespace

TEST(WorktreePartialRandom, PicksMatchTheModelAndHunksMatchGitApply) {
    const std::string path = "f.txt";
    // Fixed seeds make a failure repeatable: the seed and step in the trace identify the whole
    // sequence of edits.
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        Repo r;
        r.git({"config", "diff.indentHeuristic", "false"});
        r.commit("base", path, initial_text(rng));
        std::string work = r.read(path);
        for (int step = 0; step < 100; ++step) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
            unsigned roll = rng() % 20;
            // An edit is forced when file and index hold the same text, since there would be no
            // lines left to stage.
            if (roll < 6 || work == staged_side(r, path).text) {
                work = edit(rng, work);
                r.write(path, work);
            }
            if (roll == 6) {
                // Changes the file's mode without its text, so the index mode can differ from the
                // file's when lines are staged below.
                std::filesystem::permissions(r.path() / path, std::filesystem::perms::owner_exec,
                                             rng() % 2 ? std::filesystem::perm_options::add
                                                       : std::filesystem::perm_options::remove);
            }
            // The commit fails when nothing is staged, which is fine here, hence try_git.
            if (roll == 7) r.try_git({"commit", "-q", "-m", "step " + std::to_string(step)});
            if (roll == 8) {
                // The whole file, its mode included, as git add stores it.
                auto repo = velmor_test::open(r);
                ASSERT_TRUE(wt::stage(repo.get(), path).ok());
                struct stat st;
                ASSERT_EQ(::stat((r.path() / path).c_str(), &st), 0);
                auto whole = staged_side(r, path);
                // For regular files git records only these two modes, decided by the owner's
                // execute bit.
                EXPECT_EQ(whole.mode, (st.st_mode & S_IXUSR) ? 0100755u : 0100644u);
                EXPECT_EQ(whole.text, r.read(path));
            }

            bool stage = rng() % 3 != 0;
            auto view = diff_of(r, path, !stage);
            // A view can lack hunks when the sides have equal text, for example when only the mode
            // differs.
            if (view.hunks.empty()) continue;
            const auto& hunk = view.hunks[rng() % view.hunks.size()];
            Staged before = staged_side(r, path);
            const std::string& index_before = before.text;
            std::string head = head_side(r, path);
            bool whole = rng() % 3 == 0;
            std::set<std::size_t> picked;
            std::string expected;
            if (whole) {
                // The markers' numbers are picked too; the model looks at picks only for removed
                // and added lines.
                for (std::size_t i = 0; i < hunk.lines.size(); ++i) picked.insert(i);
                // What git makes of the same hunk; then the index goes back.
                std::vector<std::string> apply = {"apply", "--cached"};
                if (!stage) apply.push_back("-R");
                r.git(apply, as_patch(path, hunk));
                expected = staged_side(r, path).text;
                // The operation under test must start from the same index that git apply started
                // from.
                restore(r, path, before);
                // Checking the model against git here is what supports using it alone for partial
                // picks, where git apply gives no reference.
                EXPECT_EQ(expected, model(hunk, picked, stage, stage ? index_before : head,
                                          stage ? r.read(path) : index_before));
            } else {
                for (std::size_t i = 0; i < hunk.lines.size(); ++i)
                    if (rng() % 2) picked.insert(i);
                // At least one line is always picked. It may be context only, in which case the
                // model returns the index text unchanged.
                if (picked.empty()) picked.insert(rng() % hunk.lines.size());
                expected = model(hunk, picked, stage, stage ? index_before : head, stage ? r.read(path) : index_before);
            }
            auto repo = velmor_test::open(r);
            auto res = whole ? wt::stage_hunk(repo.get(), path, hunk.header, stage)
                             : wt::stage_lines(repo.get(), path, hunk.header,
                                               std::vector<std::uint64_t>(picked.begin(), picked.end()), stage);
            ASSERT_TRUE(res.ok()) << res.error().full();
            Staged after = staged_side(r, path);
            // Stops at the first wrong index, because later steps build on it.
            ASSERT_EQ(after.text, expected) << (stage ? "stage " : "unstage ") << hunk.header;
            // Partial staging moves text only: a mode change waiting in the working tree must not
            // slip into the index, and the file itself stays untouched.
            EXPECT_EQ(after.mode, before.mode);
            EXPECT_EQ(r.read(path), work);
        }
    }
}
