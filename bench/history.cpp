// The file history and blame benchmark program (driven by history_bench.sh).
//
//   bench_history file_history REPO PATH [RUNS]   times the file_history command
//                                                 (default limit) on PATH
//   bench_history blame REPO PATH [RUNS]          times the blame command on PATH
//   bench_history blame_lines REPO PATH           prints the commit of each line
//                                                 of the blame, one per line
//   bench_history stream [COMMITS]                writes a git fast-import stream
//                                                 of a repository for these two,
//                                                 for when make_big_repo.sh is
//                                                 not there
//
// The timing modes print the best of RUNS runs in milliseconds with the size
// of the answer, in one line: "velmor NAME: best of N runs M ms (K entries)".
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "velmor_lib/commands_gen.hpp"

namespace {

template <class F>
int time_runs(const std::string& name, int runs, F&& once) {
    long best = -1;
    size_t entries = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto r = once();
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (!r) {
            std::cerr << name << " failed: " << r.error() << "\n";
            return 1;
        }
        entries = r->size();
        if (best < 0 || ms < best) best = ms;
    }
    std::cout << "velmor " << name << ": best of " << runs << " runs " << best << " ms (" << entries << " entries)\n";
    return 0;
}

// A small deterministic random source, so the stream is the same every time.
struct Rng {
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

using bench::Stream;

// COMMITS commits on main in 200 source files over 20 folders, a side branch
// of three commits merged with a merge commit every 40 commits,
// rare/a.txt changed every 20,000 commits and long.txt (5,000 lines)
// changed in a few places every 25 commits.
int stream(int commits) {
    Rng rng;
    Stream s;
    std::vector<std::string> big;
    for (int i = 0; i < 5000; ++i) big.push_back("line " + std::to_string(i) + " of the long file");
    auto big_text = [&] {
        std::string t;
        for (const auto& l : big) t += l + "\n";
        return t;
    };
    std::vector<int> versions(200, 0);
    auto source = [&](int k) {
        std::string name = "src/d" + std::to_string(k % 20) + "/f" + std::to_string(k) + ".c";
        std::string text;
        for (int i = 0; i <= versions[k] % 30; ++i) text += "v" + std::to_string(versions[k]) + " " + std::to_string(i) + "\n";
        ++versions[k];
        return std::make_pair(name, text);
    };
    int head = s.commit("refs/heads/main", 0, {{"long.txt", big_text()}, {"rare/a.txt", "rare 0\n"}}, "start");
    int rare = 0;
    int side_count = 0;
    for (int n = 1; n < commits; ++n) {
        std::vector<std::pair<std::string, std::string>> changes = {source(rng.below(200))};
        if (n % 20000 == 0) changes.push_back({"rare/a.txt", "rare " + std::to_string(++rare) + "\n"});
        if (n % 25 == 0) {
            for (int k = 0; k < 3; ++k) {
                int at = rng.below(static_cast<int>(big.size()));
                big[at] = "changed at commit " + std::to_string(n) + " (" + std::to_string(k) + ")";
            }
            if (n % 100 == 0) big.insert(big.begin() + rng.below(static_cast<int>(big.size())), "inserted at " + std::to_string(n));
            if (n % 100 == 50) big.erase(big.begin() + rng.below(static_cast<int>(big.size())));
            changes.push_back({"long.txt", big_text()});
        }
        if (n % 40 == 0) {
            std::string ref = "refs/heads/side" + std::to_string(side_count++ % 200);
            int tip = head;
            for (int k = 0; k < 3; ++k)
                tip = s.commit(ref, tip, {{"side/" + std::to_string(n) + "-" + std::to_string(k) + ".txt", "side\n"}},
                               "side work " + std::to_string(n) + "." + std::to_string(k));
            head = s.commit("refs/heads/main", head, changes, "merge side work " + std::to_string(n), tip);
            continue;
        }
        head = s.commit("refs/heads/main", head, changes, "change " + std::to_string(n));
    }
    s.flush();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() >= 3 && (a[0] == "file_history" || a[0] == "blame")) {
        int runs = a.size() >= 4 ? std::atoi(a[3].c_str()) : 3;
        if (a[0] == "file_history")
            return time_runs("file_history", runs, [&] { return velmor_lib::file_history(a[1], a[2], std::nullopt); });
        return time_runs("blame", runs, [&] { return velmor_lib::blame(a[1], a[2]); });
    }
    if (a.size() == 3 && a[0] == "blame_lines") {
        auto r = velmor_lib::blame(a[1], a[2]);
        if (!r) {
            std::cerr << "blame failed: " << r.error() << "\n";
            return 1;
        }
        for (const auto& run : *r)
            for (auto n = run.start; n <= run.end; ++n) std::cout << run.commit << "\n";
        return 0;
    }
    if (!a.empty() && a[0] == "stream") return stream(a.size() >= 2 ? std::atoi(a[1].c_str()) : 100000);
    std::cerr << "usage: bench_history file_history|blame REPO PATH [RUNS] | blame_lines REPO PATH | stream [COMMITS]\n";
    return 2;
}
