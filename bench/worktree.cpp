// Times the working-tree operations behind the Changes view on a repository
// and reports the process's peak memory:
//   bench_worktree status REPO RUNS          best time of RUNS status reads
//   bench_worktree stage REPO FILE           one whole-file stage
//   bench_worktree file_diff REPO FILE       one unstaged diff of the file, the
//                                            command's reply text written
//   bench_worktree libgit2_diff REPO FILE    the same diff through libgit2's
//                                            diff, as records (no reply text)
// Prints "<what>: N ms, cpu C ms, peak M MB" (cpu: user+sys time of the
// same call, without the program's own start).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "velmor_core/git.hpp"
#include "velmor_core/worktree/worktree.hpp"
#include "velmor_lib/commands_gen.hpp"

namespace wt = velmor_core::worktree;

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

long peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

git_repository* open_repo(const std::string& path) {
    git_repository* repo = nullptr;
    if (git_repository_open(&repo, path.c_str()) < 0) {
        const git_error* e = git_error_last();
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), e ? e->message : "?");
        std::exit(1);
    }
    return repo;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_worktree status|stage|file_diff|libgit2_diff REPO RUNS|FILE\n");
        return 2;
    }
    git_libgit2_init();
    std::string mode = argv[1], path = argv[2], arg = argv[3];
    if (mode == "status") {
        int runs = std::atoi(arg.c_str());
        double best = 1e18, best_cpu = 1e18;
        std::size_t entries = 0;
        for (int i = 0; i < runs; ++i) {
            // A fresh repository each time, as every command opens its own.
            double start = now_ms(), cpu_start = cpu_ms();
            git_repository* repo = open_repo(path);
            auto st = wt::status(repo);
            git_repository_free(repo);
            double t = now_ms() - start;
            best_cpu = std::min(best_cpu, cpu_ms() - cpu_start);
            if (!st) {
                std::fprintf(stderr, "status failed: %s\n", st.error().full().c_str());
                return 1;
            }
            entries = st->size();
            if (t < best) best = t;
        }
        std::printf("status (%zu entries): %.0f ms, cpu %.0f ms, peak %ld MB\n", entries, best, best_cpu, peak_mb());
    } else if (mode == "file_diff") {
        double start = now_ms(), cpu_start = cpu_ms();
        auto reply = velmor_lib::file_diff(path, arg, false);
        double t = now_ms() - start, cpu = cpu_ms() - cpu_start;
        if (!reply) {
            std::fprintf(stderr, "file_diff failed: %s\n", reply.error().c_str());
            return 1;
        }
        std::printf("file_diff (reply %.1f MB): %.0f ms, cpu %.0f ms, peak %ld MB\n",
                    double(reply->text.size()) / (1 << 20), t, cpu, peak_mb());
    } else if (mode == "stage" || mode == "libgit2_diff") {
        git_repository* repo = open_repo(path);
        double start = now_ms(), cpu_start = cpu_ms();
        std::size_t lines = 0;
        if (mode == "stage") {
            auto r = wt::stage(repo, arg);
            if (!r) {
                std::fprintf(stderr, "stage failed: %s\n", r.error().full().c_str());
                return 1;
            }
        } else {
            auto d = wt::file_diff(repo, arg, false);
            if (!d) {
                std::fprintf(stderr, "libgit2_diff failed: %s\n", d.error().full().c_str());
                return 1;
            }
            for (const auto& h : d->hunks) lines += h.lines.size();
        }
        double t = now_ms() - start, cpu = cpu_ms() - cpu_start;
        git_repository_free(repo);
        if (mode == "stage")
            std::printf("stage: %.0f ms, cpu %.0f ms, peak %ld MB\n", t, cpu, peak_mb());
        else
            std::printf("libgit2_diff (%zu lines): %.0f ms, cpu %.0f ms, peak %ld MB\n", lines, t, cpu, peak_mb());
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    git_libgit2_shutdown();
    return 0;
}
