// The commit graph's build alone (no command layer, no JSON):
//   bench_graph_build REPO [LIMIT]
// prints the rows, the build time and the peak memory of the process.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velmor_core/git.hpp"
#include "velmor_core/model/graph.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_graph_build REPO [LIMIT]\n");
        return 2;
    }
    std::size_t limit = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50000;
    velmor_core::ensure_git();
    auto repo = velmor_core::discover_open(argv[1]);
    if (!repo) {
        std::fprintf(stderr, "%s\n", repo.error().message.c_str());
        return 1;
    }
    auto started = std::chrono::steady_clock::now();
    auto graph = velmor_core::graph::build(repo->get(), limit);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!graph) {
        std::fprintf(stderr, "%s\n", graph.error().message.c_str());
        return 1;
    }
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("rows %zu lanes %zu build %.0f ms peak %ld KB\n", graph->rows.size(), graph->lane_count, ms,
                usage.ru_maxrss);
    return 0;
}
