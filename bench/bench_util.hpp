// Shared pieces of the benchmark programs (a header: every bench/*.cpp is a
// program of its own).
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using Changes = std::vector<std::pair<std::string, std::string>>;  // file, content

// A git fast-import stream written to stdout, in pieces of about 1 MiB. Every
// commit is one minute after the one before, by "Bench <bench@example.com>".
class Stream {
public:
    // A commit on `ref` with parent `from` (a mark, 0 for none) and second
    // parent `merge` (0 for none) making `changes`; returns its mark.
    int commit(const std::string& ref, int from, const Changes& changes, const std::string& message, int merge = 0) {
        int mark = ++marks_;
        ++clock_;
        out_ << "commit " << ref << "\nmark :" << mark << "\n";
        out_ << "author Bench <bench@example.com> " << 1500000000 + clock_ * 60 << " +0000\n";
        out_ << "committer Bench <bench@example.com> " << 1500000000 + clock_ * 60 << " +0000\n";
        out_ << "data " << message.size() << "\n" << message << "\n";
        if (from) out_ << "from :" << from << "\n";
        if (merge) out_ << "merge :" << merge << "\n";
        for (const auto& [file, content] : changes)
            out_ << "M 100644 inline " << file << "\ndata " << content.size() << "\n" << content << "\n";
        out_ << "\n";
        if (out_.tellp() > (1 << 20)) flush();
        return mark;
    }
    // Points `ref` at the commit of mark `to`.
    void reset(const std::string& ref, int to) { out_ << "reset " << ref << "\nfrom :" << to << "\n\n"; }
    void flush() {
        std::string s = out_.str();
        fwrite(s.data(), 1, s.size(), stdout);
        out_.str("");
        out_.clear();
    }

private:
    std::ostringstream out_;
    int marks_ = 0;
    long clock_ = 0;
};

}  // namespace bench
