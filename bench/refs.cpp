// The remote-branch list benchmark program (driven by refs_bench.sh).
//
//   bench_refs remote_branches REPO [RUNS]  times the remote_branches command
//   bench_refs stacks REPO [RUNS]           times the stacks command
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "velmor_lib/commands_gen.hpp"

namespace {

// Calls `call` `runs` times and keeps each duration; `call` must answer a result whose value has
// size() and whose error can be printed. The first failing run ends the program's work with status
// 1 and no timing line.
template <class F>
int time_runs(const char* what, int runs, F&& call) {
    std::vector<double> ms;
    size_t items = 0;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = call();
        // The clock stops before the result is checked, so error printing and counting stay out of
        // the time.
        auto t1 = std::chrono::steady_clock::now();
        if (!r) {
            std::cerr << what << " failed: " << r.error() << "\n";
            return 1;
        }
        items = r->size();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    // Taken before the sort, which loses the run order: times of 120, 80 and 90 ms report first
    // 120, best 80.
    double first = ms.front();
    std::sort(ms.begin(), ms.end());
    std::printf("velmor %s (%zu entries): first run %.0f ms, best of %d runs %.0f ms\n", what, items, first, runs,
                ms.front());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && (std::string(argv[1]) == "remote_branches" || std::string(argv[1]) == "stacks")) {
        std::string what = argv[1], repo = argv[2];
        int runs = argc >= 4 ? std::atoi(argv[3]) : 3;
        if (what == "stacks") {
            return time_runs("stacks", runs, [&] {
                auto r = velmor_lib::stacks(repo, std::nullopt);
                // time_runs needs size() on the value, so only the branch list is passed on;
                // copying it counts in the measured time. Both arms name the full type because a
                // conditional needs a common one.
                return r ? velmor_core::Result<std::vector<velmor_lib::BranchDto>, std::string>(r->branches)
                         : velmor_core::Result<std::vector<velmor_lib::BranchDto>, std::string>(
                               velmor_core::fail(r.error()));
            });
        }
        return time_runs("remote_branches", runs, [&] { return velmor_lib::remote_branches(repo); });
    }
    std::cerr << "usage: bench_refs remote_branches|stacks REPO [RUNS]\n";
    return 2;
}
