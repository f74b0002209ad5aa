// Submodules: the recorded and the checked-out commit of each, against
// `git submodule status`, and bringing one to its recorded commit.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "fixture.hpp"
#include "open.hpp"
#include "velmor_core/worktree/submodules.hpp"

using namespace velmor_core;
using velmor_test::Repo;

namespace {

struct GitStatusLine {
    char state;  // ' ', '-', '+'
    std::string id;
};

// `git submodule status` as path -> state and id.
std::map<std::string, GitStatusLine> git_status(Repo& repo) {
    std::map<std::string, GitStatusLine> out;
    std::istringstream in(repo.git({"submodule", "status"}));
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 43) continue;
        std::string rest = line.substr(42);
        std::string path = rest.substr(0, rest.find(' '));
        out[path] = GitStatusLine{line[0], line.substr(1, 40)};
    }
    return out;
}

// Our list in the same shape.
std::map<std::string, GitStatusLine> ours(const std::vector<submodules::Submodule>& list) {
    std::map<std::string, GitStatusLine> out;
    for (const auto& s : list) {
        char state = !s.initialised ? '-' : s.modified ? '+' : ' ';
        out[s.path] = GitStatusLine{state, s.initialised ? *s.checked_out : s.recorded.value_or("")};
    }
    return out;
}

bool operator==(const GitStatusLine& a, const GitStatusLine& b) { return a.state == b.state && a.id == b.id; }

std::ostream& operator<<(std::ostream& os, const GitStatusLine& l) { return os << l.state << l.id; }

std::vector<submodules::Submodule> listed(const std::string& path) {
    auto r = velmor_test::open(path);
    auto l = submodules::list(r.get());
    if (!l) throw std::runtime_error(l.error().message);
    return *l;
}

class Submodules : public ::testing::Test {
protected:
    Repo library;
    Repo super;
    std::string first, second;
    void SetUp() override {
        first = library.commit("first", "lib.txt", "1\n");
        second = library.commit("second", "lib.txt", "2\n");
        super.commit("base", "top.txt", "top\n");
        // Added in this order so that the listing has to sort them.
        super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.str(), "lib/b"});
        super.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.str(), "lib/a"});
        super.git({"commit", "-q", "-m", "add libraries"});
    }
};

TEST_F(Submodules, ListMatchesGitAndSortsByPath) {
    auto list = listed(super.str());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, "lib/a");
    EXPECT_EQ(list[1].path, "lib/b");
    EXPECT_EQ(list[0].name, "lib/a");
    EXPECT_EQ(list[0].url, library.str());
    EXPECT_EQ(list[0].recorded, second);
    EXPECT_EQ(list[0].checked_out, second);
    EXPECT_TRUE(list[0].initialised);
    EXPECT_FALSE(list[0].modified);
    EXPECT_EQ(ours(list), git_status(super));
}

TEST_F(Submodules, MovedHeadIsModifiedUntilUpdated) {
    velmor_test::run({"git", "checkout", "-q", first}, super.path() / "lib/a");
    auto list = listed(super.str());
    EXPECT_TRUE(list[0].modified);
    EXPECT_EQ(list[0].checked_out, first);
    EXPECT_EQ(list[0].recorded, second);
    EXPECT_EQ(ours(list), git_status(super));

    auto r = velmor_test::open(super);
    auto updated = submodules::update(r.get(), "lib/a");
    ASSERT_TRUE(updated) << updated.error().message;
    list = listed(super.str());
    EXPECT_FALSE(list[0].modified);
    EXPECT_EQ(ours(list), git_status(super));
}

TEST_F(Submodules, AFreshCloneIsNotInitialisedUntilUpdated) {
    velmor_test::TempDir holder;
    std::string clone = (holder.path() / "clone").string();
    super.git({"clone", "-q", super.str(), clone});
    auto list = listed(clone);
    ASSERT_EQ(list.size(), 2u);
    for (const auto& s : list) {
        EXPECT_EQ(s.recorded, second);
        EXPECT_FALSE(s.checked_out.has_value());
        EXPECT_FALSE(s.initialised);
        EXPECT_FALSE(s.modified);
    }
    auto git = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"git"};
        argv.insert(argv.end(), args.begin(), args.end());
        return velmor_test::run(argv, clone).out;
    };
    EXPECT_NE(git({"submodule", "status"}).find("-" + second + " lib/a"), std::string::npos);

    auto r = velmor_test::open(clone);
    auto updated = submodules::update(r.get(), "lib/b");
    ASSERT_TRUE(updated) << updated.error().message;
    list = listed(clone);
    EXPECT_FALSE(list[0].initialised);
    EXPECT_TRUE(list[1].initialised);
    EXPECT_EQ(list[1].checked_out, second);
    std::string status = git({"submodule", "status"});
    EXPECT_NE(status.find(" " + second + " lib/b"), std::string::npos) << status;
    EXPECT_NE(status.find("-" + second + " lib/a"), std::string::npos) << status;
}

TEST_F(Submodules, NoneAndUnknown) {
    Repo plain;
    plain.commit("base", "a.txt", "a\n");
    EXPECT_TRUE(listed(plain.str()).empty());

    auto r = velmor_test::open(super);
    auto updated = submodules::update(r.get(), "not/there");
    ASSERT_FALSE(updated);
    EXPECT_FALSE(updated.error().message.empty());
}

}  // namespace
