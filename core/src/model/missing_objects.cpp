/*
 * Rewords libgit2's object-not-found failures when the repository is a partial clone, where absent
 * contents are expected. Both public converters first ask never_fetched and return the failure
 * unchanged unless it holds. The one for a single file is told its name, while the one for a diff
 * must search the deltas for it.
 */
#include "velmor_core/model/missing_objects.hpp"

#include "velmor_core/text.hpp"

namespace velmor_core {

GitError history_incomplete(const git_oid& commit) {
    return own_error("the history is incomplete: commit " + hex(commit) + " is missing — the repository may be damaged");
}

bool is_partial_clone(git_repository* repo) {
    Config config;
    if (git_repository_config_snapshot(out(config), repo) != 0) {
        git_error_clear();
        return false;
    }
    bool partial = false;
    git_config_entry* entry = nullptr;
    if (git_config_get_entry(&entry, config.get(), "extensions.partialclone") == 0) {
        partial = entry->value && *entry->value;
        git_config_entry_free(entry);
    }
    if (!partial) {
        // remote.<name>.promisor = true
        ConfigIterator it;
        if (git_config_iterator_glob_new(out(it), config.get(), "^remote\\..*\\.promisor$") == 0) {
            git_config_entry* e = nullptr;
            while (!partial && git_config_next(&e, it.get()) == 0) {
                int value = 0;
                // A value that does not parse as a boolean counts as false, and the first true one
                // ends the loop.
                partial = git_config_parse_bool(&value, e->value) == 0 && value;
            }
        }
    }
    // Lookups that find nothing, and an iterator that runs out, can leave an error set in libgit2
    // though the answer here is a plain no.
    git_error_clear();
    return partial;
}

namespace {

bool never_fetched(git_repository* repo, const GitError& failure) {
    // The code and class are tested first, so the configuration is read only for a failure that
    // could qualify.
    return failure.code == GIT_ENOTFOUND && failure.klass == GIT_ERROR_ODB && is_partial_clone(repo);
}

GitError not_fetched(const std::string& file) {
    return own_error("this partial clone does not have the contents of " + file + "; fetch them with git");
}

}  // namespace

GitError missing_contents(git_repository* repo, GitError failure, const std::string& file) {
    if (!never_fetched(repo, failure)) return failure;
    return not_fetched(file);
}

GitError missing_diff_contents(git_repository* repo, GitError failure, const git_diff* diff) {
    if (!never_fetched(repo, failure)) return failure;
    Owned<git_odb, git_odb_free> odb;
    if (git_repository_odb(out(odb), repo) != 0) {
        git_error_clear();
        return failure;
    }
    auto lacks = [&](const git_diff_file& f) {
        bool blob = f.mode == GIT_FILEMODE_BLOB || f.mode == GIT_FILEMODE_BLOB_EXECUTABLE || f.mode == GIT_FILEMODE_LINK;
        // Submodule entries are left out because their ids name commits of another repository. A
        // zero id marks a side with no file, such as the old side of an addition.
        return blob && !git_oid_is_zero(&f.id) && !git_odb_exists(odb.get(), &f.id);
    };
    for (std::size_t i = 0, n = git_diff_num_deltas(diff); i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff, i);
        if (lacks(d->new_file) || lacks(d->old_file))
            return not_fetched(lossy_utf8(d->new_file.path ? d->new_file.path : d->old_file.path));
    }
    git_error_clear();
    return failure;
}

}  // namespace velmor_core
