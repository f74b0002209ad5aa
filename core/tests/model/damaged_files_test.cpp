// The graph over a repository whose pack, pack index and commit-graph file
// are damaged byte by byte and cut short: every build ends, with no crash,
// either with the rows of the undamaged repository or with an error; never
// with other rows that git would refuse to give.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "fixture.hpp"
#include "pack_files.hpp"
#include "velmor_core/git.hpp"
#include "velmor_core/model/graph.hpp"

using velmor_test::Repo;
namespace graph = velmor_core::graph;

namespace {

// Everything a row shows, one line per row.
std::string describe(const graph::Graph& g) {
    std::ostringstream s;
    for (const auto& row : g.rows) {
        s << velmor_core::hex(row.id) << " " << row.time << " " << row.lane << " " << row.author << " " << row.email << " "
          << row.summary << " |";
        for (const auto& c : row.connections) s << " " << c.from << ">" << c.to << "@" << c.lane;
        s << " |";
        for (const auto& r : row.refs) s << " " << r.name << ":" << int(r.kind);
        s << "\n";
    }
    return s.str();
}

struct Outcome {
    bool ok;
    std::string text;  // the rows, or the error
};

Outcome build(const Repo& repo) {
    velmor_core::ensure_git();
    auto r = velmor_core::discover_open(repo.str());
    if (!r) return {false, r.error().message};
    auto g = graph::build(r->get(), 50000);
    if (!g) return {false, g.error().message};
    return {true, describe(*g)};
}

}  // namespace

TEST(DamagedFiles, EveryByteFlipAndCutGivesTheSameRowsOrAnError) {
    Repo repo;
    std::string body;
    for (int i = 0; i < 12; ++i) body += "A body line that repeats from commit to commit, so that commits deltify.\n";
    for (int i = 0; i < 10; ++i) {
        if (i == 4) repo.git({"checkout", "-q", "-b", "topic"});
        if (i == 7) repo.git({"checkout", "-q", "main"});
        repo.commit("Change " + std::to_string(i) + "\n\n" + body, (i >= 4 && i < 7 ? "t" : "m") + std::to_string(i % 2) + ".txt",
                    std::to_string(i));
    }
    repo.git({"merge", "-q", "--no-ff", "topic", "-m", "merge topic"});
    repo.git({"tag", "-a", "-m", "release", "v1", "HEAD~1"});
    repo.git({"tag", "light", "topic~1"});
    repo.git({"repack", "-adfq", "--window=50", "--depth=50"});
    repo.git({"commit-graph", "write", "--reachable"});
    velmor_test::PackFiles pack(repo.path());
    const std::filesystem::path files[] = {pack.pack, pack.idx, repo.path() / ".git/objects/info/commit-graph"};

    Outcome clean = build(repo);
    ASSERT_TRUE(clean.ok) << clean.text;

    std::mt19937 random(20261217);  // fixed: the same variants every run
    constexpr int kFlips = 200, kCuts = 30;
    int variants = 0, errors = 0;
    for (const auto& file : files) {
        const std::string original = velmor_test::slurp(file);
        auto judge = [&](const std::string& what) {
            ++variants;
            Outcome got = build(repo);
            if (!got.ok) {
                ++errors;
                return;
            }
            if (got.text == clean.text) return;
            // Other rows are only right where git reads the same damaged
            // files the same way.
            auto git = repo.try_git({"-c", "core.commitGraph=false", "log", "--branches", "--remotes", "--tags", "--topo-order", "--format=%H"});
            ADD_FAILURE() << file.filename() << " " << what << ": other rows than the undamaged repository's, git says "
                          << (git.status == 0 ? "fine" : git.err) << "\n"
                          << got.text.substr(0, 300) << "\n";
        };
        for (int i = 0; i < kFlips; ++i) {
            std::string damaged = original;
            std::size_t at = std::uniform_int_distribution<std::size_t>(0, damaged.size() - 1)(random);
            auto bit = static_cast<unsigned char>(1u << std::uniform_int_distribution<int>(0, 7)(random));
            damaged[at] = char(static_cast<unsigned char>(damaged[at]) ^ bit);
            velmor_test::spit(file, damaged);
            judge("byte " + std::to_string(at) + " ^ " + std::to_string(bit));
        }
        for (int i = 0; i < kCuts; ++i) {
            std::size_t size = std::uniform_int_distribution<std::size_t>(0, original.size() - 1)(random);
            velmor_test::spit(file, original.substr(0, size));
            judge("cut to " + std::to_string(size) + " bytes");
        }
        velmor_test::spit(file, original);
    }
    EXPECT_EQ(variants, 3 * (kFlips + kCuts));
    EXPECT_GT(errors, 0);
    EXPECT_EQ(build(repo).text, clean.text);
}
