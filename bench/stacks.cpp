// The stacks benchmark program (driven by stacks_bench.sh).
//
//   bench_stacks stream            writes a git fast-import stream to stdout:
//                                  80,000 trunk commits, 30 branches in several
//                                  stacks, one squash landing, a rewritten
//                                  parent, a few stale and landed branches
//   bench_stacks time REPO [RUNS]  times the stacks command on REPO; the
//                                  program keeps what it worked out about
//                                  commits from one call to the next, so the
//                                  first run is the cold one, and every later
//                                  answer must equal the first
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "velmor_lib/commands_gen.hpp"

namespace {

constexpr int kTrunk = 80000;

using bench::Changes;
using bench::Stream;

// `n` commits on a new branch from `from`, each adding a file of its own.
std::vector<int> branch(Stream& s, const std::string& name, int from, int n, const std::string& tag = "") {
    std::vector<int> marks;
    for (int k = 0; k < n; ++k) {
        std::string file = name + "/c" + std::to_string(k) + ".txt";
        from = s.commit("refs/heads/" + name, from, {{file, name + " " + tag + std::to_string(k) + "\n"}},
                        name + " commit " + std::to_string(k) + "\n");
        marks.push_back(from);
    }
    return marks;
}

int stream() {
    Stream s;
    std::vector<int> trunk(kTrunk);
    // The squash landing: `squashed` leaves the trunk 300 commits below the
    // tip and its three commits come back as one trunk commit 100 below it.
    const int sq_from = kTrunk - 300, sq_land = kTrunk - 100;
    const Changes feature = {{"feature/one.txt", "one\n"}, {"feature/two.txt", "two\n"}, {"feature/three.txt", "three\n"}};
    for (int i = 0; i < kTrunk; ++i) {
        int from = i ? trunk[i - 1] : 0;
        if (i == sq_land) {
            trunk[i] = s.commit("refs/heads/main", from, feature, "Squashed feature\n");
            continue;
        }
        trunk[i] = s.commit("refs/heads/main", from,
                            {{"src/f" + std::to_string(i % 400) + ".txt", "trunk line " + std::to_string(i) + "\n"}},
                            "trunk " + std::to_string(i) + "\n");
    }
    const int tip = kTrunk - 1;
    int from = trunk[sq_from];
    for (const auto& change : feature) from = s.commit("refs/heads/squashed", from, {change}, "feature part\n");

    // Four stacks of four branches near the tip.
    for (int k = 1; k <= 4; ++k) {
        int at = trunk[tip - k * 7];
        const int sizes[] = {3, 2, 4, 2};
        for (int j = 1; j <= 4; ++j) {
            auto marks = branch(s, "stack" + std::to_string(k) + "-" + std::to_string(j), at, sizes[j - 1]);
            at = marks.back();
        }
    }
    // A parent whose last commit was amended with new content.
    auto amend_base = branch(s, "amend-base", trunk[tip - 20], 2);
    branch(s, "amend-top", amend_base.back(), 2);
    s.commit("refs/heads/amend-base", amend_base[0], {{"amend-base/c1.txt", "amended\n"}}, "amend-base amended\n");
    // A parent rebased onto the newest trunk; the branch above it was not.
    auto moved = branch(s, "moved-base", trunk[tip - 500], 2);
    branch(s, "moved-top", moved.back(), 1);
    s.reset("refs/heads/moved-base", trunk[tip]);
    branch(s, "moved-base", trunk[tip], 2);
    // Merged long ago, and stale branches from far down the trunk.
    s.reset("refs/heads/merged-1", trunk[tip - 1000]);
    s.reset("refs/heads/merged-2", trunk[tip - 40000]);
    branch(s, "stale-1", trunk[tip - 3000], 2);
    branch(s, "stale-2", trunk[tip - 30000], 3);
    // Single branches on the trunk's tip.
    for (int k = 1; k <= 4; ++k) branch(s, "solo-" + std::to_string(k), trunk[tip - k], 1 + k % 2);
    s.flush();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "stream") return stream();
    if (argc >= 3 && std::string(argv[1]) == "time") {
        std::string repo = argv[2];
        int runs = argc >= 4 ? std::atoi(argv[3]) : 5;
        std::vector<double> ms, cpu;
        size_t branches = 0;
        std::string first_answer;
        auto cpu_now = [] {
            timespec ts;
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
            return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
        };
        for (int i = 0; i < runs; ++i) {
            double c0 = cpu_now();
            auto t0 = std::chrono::steady_clock::now();
            auto r = velmor_lib::stacks(repo, std::nullopt);
            auto t1 = std::chrono::steady_clock::now();
            cpu.push_back(cpu_now() - c0);
            if (!r) {
                std::cerr << "stacks failed: " << r.error() << "\n";
                return 1;
            }
            branches = r->branches.size();
            std::string said = r->trunk + "\n";
            for (const auto& b : r->branches)
                said += b.name + " " + b.tip + " " + b.parent.value_or("-") + " " + std::to_string(b.commitsAhead) +
                        " " + b.rebaseFrom.value_or("-") + " " + b.state + " " + b.landedIn.value_or("-") + "\n";
            if (i == 0) {
                first_answer = said;
            } else if (said != first_answer) {
                std::cerr << "run " << i + 1 << " answered otherwise than the first\n";
                return 1;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        double first = ms.front();
        std::sort(ms.begin(), ms.end());
        std::sort(cpu.begin(), cpu.end());
        std::printf("velmor stacks (%zu branches): first run %.0f ms, median of %d runs %.0f ms wall, %.0f ms CPU\n",
                    branches, first, runs, ms[ms.size() / 2], cpu[cpu.size() / 2]);
        return 0;
    }
    std::cerr << "usage: bench_stacks stream | bench_stacks time REPO [RUNS]\n";
    return 2;
}
