// The absorb benchmark program (driven by absorb_bench.sh).
//
//   bench_absorb plan REPO [RUNS]    times the absorb_plan command
//   bench_absorb apply REPO [RUNS]   times the absorb_apply command; before
//                                    each run the branch and the index go
//                                    back to where they were (not timed)
//
// Each prints the best of RUNS runs in milliseconds in one line:
// "velmor NAME: best of N runs M ms (K targets)" or "(K commits)", and the
// parts of the last run: finding the branch's base (the stacks read) and
// the plan itself.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "velmor_core/git.hpp"
#include "velmor_core/rewrite/absorb.hpp"
#include "velmor_lib/absorb_boundary.hpp"
#include "velmor_lib/commands_gen.hpp"

namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Puts the branch and the index back at `tip`, keeping the working tree.
bool reset_to(const std::string& path, const git_oid& tip) {
    velmor_core::Repository repo;
    if (git_repository_open(velmor_core::out(repo), path.c_str()) < 0) return false;
    velmor_core::Object commit;
    if (git_object_lookup(velmor_core::out(commit), repo.get(), &tip, GIT_OBJECT_COMMIT) < 0) return false;
    return git_reset(repo.get(), commit.get(), GIT_RESET_MIXED, nullptr) == 0;
}

// The base search and the plan on their own, once.
void parts(const std::string& path) {
    velmor_core::Repository repo;
    if (git_repository_open(velmor_core::out(repo), path.c_str()) < 0) return;
    auto start = Clock::now();
    auto base = velmor_lib::absorb_boundary(repo.get());
    long boundary = ms_since(start);
    if (!base) return;
    start = Clock::now();
    auto plan = velmor_core::absorb::plan(repo.get(), *base);
    long planned = ms_since(start);
    std::cout << "  parts of one run: the branch's base " << boundary << " ms, the plan " << planned << " ms\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() < 2 || (a[0] != "plan" && a[0] != "apply")) {
        std::cerr << "usage: bench_absorb plan|apply REPO [RUNS]\n";
        return 2;
    }
    git_libgit2_init();
    const std::string& path = a[1];
    const int runs = a.size() > 2 ? std::stoi(a[2]) : 5;
    git_oid tip;
    {
        velmor_core::Repository repo;
        int rc = git_repository_open(velmor_core::out(repo), path.c_str());
        if (rc == 0) rc = git_reference_name_to_id(&tip, repo.get(), "HEAD");
        if (rc < 0) {
            const git_error* e = git_error_last();
            std::cerr << "cannot read " << path << ": " << (e ? e->message : "") << "\n";
            return 1;
        }
    }
    long best = -1;
    size_t count = 0;
    for (int i = 0; i < runs; ++i) {
        if (a[0] == "apply" && !reset_to(path, tip)) {
            std::cerr << "cannot reset " << path << "\n";
            return 1;
        }
        auto start = Clock::now();
        if (a[0] == "plan") {
            auto r = velmor_lib::absorb_plan(path);
            if (!r) {
                std::cerr << "absorb_plan failed: " << r.error() << "\n";
                return 1;
            }
            count = r->targets.size();
        } else {
            auto r = velmor_lib::absorb_apply(path);
            if (!r) {
                std::cerr << "absorb_apply failed: " << r.error() << "\n";
                return 1;
            }
            count = *r;
        }
        long ms = ms_since(start);
        if (best < 0 || ms < best) best = ms;
    }
    if (a[0] == "apply" && !reset_to(path, tip)) return 1;
    std::cout << "velmor absorb_" << a[0] << ": best of " << runs << " runs " << best << " ms (" << count
              << (a[0] == "plan" ? " targets" : " commits") << ")\n";
    parts(path);
    return 0;
}
