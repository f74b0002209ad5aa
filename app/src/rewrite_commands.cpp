// Commands of the rewrite and absorb dialogs, the amend action and the
// restack actions.
#include <git2.h>

#include "velmor_core/git.hpp"
#include "velmor_core/rewrite/absorb.hpp"
#include "velmor_core/rewrite/restack.hpp"
#include "velmor_core/rewrite/rewrite.hpp"
#include "velmor_core/text.hpp"
#include "velmor_lib/absorb_boundary.hpp"
#include "velmor_lib/commands_gen.hpp"
#include "velmor_lib/open.hpp"

namespace velmor_lib {

namespace {

using velmor_core::fail;

// A commit id as the front end sends it; a short text is a prefix padded
// with zeros.
velmor_core::Result<git_oid, std::string> parse_id(const std::string& text) {
    // Only the text is converted; nothing is looked up. "abc1" becomes abc1 followed by zeros,
    // which is not the id of the commit that starts with abc1. Characters that are not hex digits
    // make libgit2 fail, and its message is returned.
    git_oid id;
    if (int rc = git_oid_fromstrn(&id, text.data(), text.size()); rc < 0)
        return fail(velmor_core::git_failure(rc).message);
    return id;
}

// An optional commit id: absent stays absent.
velmor_core::Result<std::optional<git_oid>, std::string> parse_optional_id(const std::optional<std::string>& text) {
    // Absent and empty differ: an empty string is not treated as absent but goes through parse_id.
    if (!text) return std::optional<git_oid>();
    auto id = parse_id(*text);
    if (!id) return id.failure();
    return std::optional<git_oid>(*id);
}

// Verbs are matched exactly, and one that is not listed becomes a pick, so an unknown verb keeps
// the commit instead of losing it. The message of the input is used for a reword only.
velmor_core::rewrite::Step to_step(const RewriteStepInput& in, const git_oid& id) {
    using velmor_core::rewrite::Step;
    if (in.verb == "squash") return Step{Step::Squash{id}};
    if (in.verb == "reword") return Step{Step::Reword{id, in.message}};
    if (in.verb == "fixup") return Step{Step::Fixup{id}};
    if (in.verb == "drop") return Step{Step::Drop{id}};
    return Step{Step::Pick{id}};
}

// The verb and both forms of the id are always filled in. The summary, author and message are
// filled in where possible: a commit that cannot be looked up, or text that is not UTF-8, leaves
// the field at its default and does not fail the plan.
RewriteStepDto to_dto(git_repository* repo, const velmor_core::rewrite::Step& step) {
    RewriteStepDto dto;
    dto.verb = step.verb();
    dto.commit = velmor_core::hex(step.commit());
    // The first seven hex digits: 0123456789ab... becomes 0123456.
    dto.short_ = dto.commit.substr(0, 7);
    velmor_core::Commit commit;
    if (git_commit_lookup(velmor_core::out(commit), repo, &step.commit()) == 0) {
        // This pointer and those for the author and message belong to the commit object, so the
        // text is copied into the DTO before that object goes out of scope.
        const char* summary = git_commit_summary(commit.get());
        if (summary && velmor_core::is_utf8(summary)) dto.summary = summary;
        const git_signature* author = git_commit_author(commit.get());
        if (author && author->name && velmor_core::is_utf8(author->name)) dto.author = author->name;
        // The whole message, so a reword starts from the body and trailers
        // as well as the summary.
        const char* message = git_commit_message(commit.get());
        if (message && velmor_core::is_utf8(message)) dto.message = message;
    }
    return dto;
}

}  // namespace

velmor_core::Result<std::vector<RewriteStepDto>, std::string> rewrite_plan(std::string path) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    // rewrite_apply works out its base with the same call, so the steps shown and the steps
    // applied start from the same kind of boundary. It is computed anew each time, not carried
    // over from the plan.
    auto base = absorb_boundary(repo->get());
    if (!base) return base.failure();
    git_oid head;
    // This resolves HEAD to a commit whether or not it is on a branch, so a plan can be listed
    // with a detached HEAD although rewrite_apply then refuses. A branch with no commits yet fails
    // here.
    if (int rc = git_reference_name_to_id(&head, repo->get(), "HEAD"); rc < 0)
        return fail(velmor_core::git_failure(rc).message);
    auto steps = velmor_core::rewrite::plan_for(repo->get(), head, *base);
    if (!steps) return fail(steps.error().text());
    std::vector<RewriteStepDto> out;
    out.reserve(steps->size());
    for (const auto& s : *steps) out.push_back(to_dto(repo->get(), s));
    return out;
}

velmor_core::Result<std::string, std::string> rewrite_apply(std::string path, std::vector<RewriteStepInput> steps) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto base = absorb_boundary(repo->get());
    if (!base) return base.failure();
    velmor_core::Reference head;
    // Fails, among other cases, for a branch that has no commits yet.
    if (git_repository_head(velmor_core::out(head), repo->get()) < 0) return fail("rewriting needs to be on a branch");
    // With a detached HEAD libgit2 returns HEAD itself, which does not lie under refs/heads, so
    // this is the test that catches it.
    if (!git_reference_is_branch(head.get())) return fail("rewriting needs to be on a branch");
    // For refs/heads/topic this is "topic". The text belongs to head, which must therefore stay
    // alive until apply has returned.
    const char* shorthand = git_reference_shorthand(head.get());
    if (!shorthand || !velmor_core::is_utf8(shorthand)) return fail("rewriting needs to be on a branch");
    std::vector<velmor_core::rewrite::Step> core_steps;
    core_steps.reserve(steps.size());
    // All ids are parsed before anything is applied, so a malformed id in the last step still
    // leaves the branch untouched. The order of the input is the order of the steps.
    for (const auto& s : steps) {
        auto id = parse_id(s.commit);
        if (!id) return id.failure();
        core_steps.push_back(to_step(s, *id));
    }
    auto tip = velmor_core::rewrite::apply(repo->get(), shorthand, *base, core_steps);
    if (!tip) return fail(tip.error().text());
    return velmor_core::hex(*tip);
}

velmor_core::Result<std::string, std::string> amend_head(std::string path, std::optional<std::string> message) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto id = velmor_core::rewrite::amend(repo->get(), message);
    if (!id) return fail(id.error().text());
    return velmor_core::hex(*id);
}

velmor_core::Result<AbsorbPlanDto, std::string> absorb_plan(std::string path) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto base = absorb_boundary(repo->get());
    if (!base) return base.failure();
    auto plan = velmor_core::absorb::plan(repo->get(), *base);
    if (!plan) return fail(plan.error().text());
    AbsorbPlanDto dto;
    // For each hunk only the path, header and line counts are copied, not the changed lines
    // themselves.
    for (const auto& t : plan->targets) {
        AbsorbTargetDto td;
        td.commit = velmor_core::hex(t.commit);
        td.short_ = t.short_id;
        td.summary = t.summary;
        for (const auto& h : t.hunks) {
            AbsorbHunkDto hd;
            hd.path = h.path;
            hd.header = h.header;
            hd.added = h.added_count;
            hd.removed = h.removed_count;
            td.hunks.push_back(std::move(hd));
        }
        dto.targets.push_back(std::move(td));
    }
    for (const auto& u : plan->unplaced) {
        AbsorbUnplacedDto ud;
        ud.path = u.path;
        ud.header = u.header;
        ud.reason = velmor_core::absorb::reason_words(u.reason);
        dto.unplaced.push_back(std::move(ud));
    }
    return dto;
}

velmor_core::Result<std::uint64_t, std::string> absorb_apply(std::string path) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto base = absorb_boundary(repo->get());
    if (!base) return base.failure();
    // The plan is made afresh from the present state of the repository, not taken from what
    // absorb_plan returned earlier. Edits made in between are therefore part of what gets
    // absorbed.
    auto plan = velmor_core::absorb::plan(repo->get(), *base);
    if (!plan) return fail(plan.error().text());
    auto written = velmor_core::absorb::apply(repo->get(), *plan);
    if (!written) return fail(written.error().text());
    return static_cast<std::uint64_t>(written->size());
}

velmor_core::Result<RestackTryDto, std::string> restack(std::string path, std::string branch, std::string parent,
                                                        std::optional<std::string> from) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    // Parsed before the core call, so a malformed id is reported without the restack having begun.
    auto base = parse_optional_id(from);
    if (!base) return base.failure();
    auto tip = velmor_core::restack::restack(repo->get(), branch, parent, *base);
    RestackTryDto dto;
    if (!tip) {
        // Only the Dirty error becomes a successful reply, with dirty set and no tip filled in.
        // The caller can then tell it from a real failure and choose restack_stashing; any other
        // error is returned as text.
        if (tip.error().kind != velmor_core::restack::Error::Kind::Dirty) return fail(tip.error().text());
        dto.dirty = true;
        return dto;
    }
    dto.tip = velmor_core::hex(*tip);
    dto.dirty = false;
    return dto;
}

velmor_core::Result<RestackedDto, std::string> restack_stashing(std::string path, std::string branch,
                                                                std::string parent, std::optional<std::string> from) {
    auto repo = open(path);
    if (!repo) return repo.failure();
    auto base = parse_optional_id(from);
    if (!base) return base.failure();
    auto done = velmor_core::restack::restack_stashing(repo->get(), branch, parent, *base);
    // Unlike restack, this has no separate reply for a dirty tree: whatever error comes back fails
    // the command.
    if (!done) return fail(done.error().text());
    RestackedDto dto;
    dto.tip = velmor_core::hex(done->tip);
    dto.inStash = done->in_stash;
    return dto;
}

}  // namespace velmor_lib
