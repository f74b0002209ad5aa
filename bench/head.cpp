// The head_description benchmark program (driven by head_bench.sh).
//
//   bench_head REPO [RUNS]   calls the head_description command RUNS times
//                            (default 10) in one program, as the window does
//                            on every reload, and prints the first call and
//                            the median of the others (wall and CPU time);
//                            every answer must equal the first
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "velmor_lib/commands_gen.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: bench_head REPO [RUNS]\n";
        return 2;
    }
    std::string repo = argv[1];
    int runs = std::max(2, argc >= 3 ? std::atoi(argv[2]) : 10);
    auto cpu_now = [] {
        timespec ts;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
    };
    std::vector<double> ms, cpu;
    std::string first_answer;
    std::size_t on = 0;
    for (int i = 0; i < runs; ++i) {
        double c0 = cpu_now();
        auto t0 = std::chrono::steady_clock::now();
        auto r = velmor_lib::head_description(repo);
        auto t1 = std::chrono::steady_clock::now();
        cpu.push_back(cpu_now() - c0);
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (!r || !r->has_value()) {
            std::cerr << "head_description failed: " << (r ? std::string("no HEAD") : r.error()) << "\n";
            return 1;
        }
        std::string said;
        for (const auto& b : (*r)->onBranches) said += b + "\n";
        on = (*r)->onBranches.size();
        if (i == 0) {
            first_answer = said;
        } else if (said != first_answer) {
            std::cerr << "run " << i + 1 << " answered otherwise than the first\n";
            return 1;
        }
    }
    std::vector<double> later_ms(ms.begin() + 1, ms.end()), later_cpu(cpu.begin() + 1, cpu.end());
    std::sort(later_ms.begin(), later_ms.end());
    std::sort(later_cpu.begin(), later_cpu.end());
    std::printf("head_description in the program (%zu branches on HEAD): first call %.1f ms (%.1f ms CPU), "
                "median of %d later calls %.1f ms (%.1f ms CPU)\n",
                on, ms.front(), cpu.front(), runs - 1, later_ms[later_ms.size() / 2], later_cpu[later_cpu.size() / 2]);
    return 0;
}
