// Open pull requests (GitHub) and merge requests (GitLab), one request and
// its discussion, read from the forge's web API.
#include "velmor_core/remote/pulls.hpp"

namespace velmor_core::pulls {

namespace {

using nlohmann::json;

// A missing key, a null and a value of another type all give an empty string; the type test
// matters because get<std::string>() throws on a non-string.
std::string str(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads one level down: {"user": {"login": "ann"}} gives "ann". With "user": null the inner call
// sees no object and returns an empty string.
std::string str(const json& object, const char* outer, const char* inner) {
    if (!object.is_object()) return {};
    auto it = object.find(outer);
    return it != object.end() ? str(*it, inner) : std::string();
}

// 7 is accepted; -1, 7.0 and "7" give no value, so callers can tell an unusable number from zero.
std::optional<std::uint64_t> natural(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    // The parser stores non-negative integers as unsigned, so this branch serves JSON values built
    // in code from signed integers. The sign is tested before the cast, which would turn -1 into a
    // huge number.
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return std::nullopt;
}

// Just a JSON true counts; null, 1 or the string "true" read as false.
bool flag(const json& object, const char* key) {
    if (!object.is_object()) return false;
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

// A key whose value is null counts as present, so a comment with a null body is kept and gets an
// empty text.
bool has(const json& object, const char* key) { return object.is_object() && object.contains(key); }

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return {};
    // The second search cannot fail, since a non-blank character was found above. For " ok \n" b
    // is 1 and the last match 2, so two characters are taken.
    return s.substr(b, s.find_last_not_of(" \t\r\n\f\v") - b + 1);
}

// Calls read on each element and keeps the order, dropping those for which it returns nothing. An
// answer that is not an array gives an empty vector, not an error.
template <class T, class Read>
std::vector<T> read_all(const json& answer, Read read) {
    std::vector<T> out;
    if (!answer.is_array()) return out;
    for (const auto& element : answer)
        if (auto item = read(element)) out.push_back(std::move(*item));
    return out;
}

// Where a forge's requests go and how they authenticate.
struct Target {
    // GitHub or GitLab, as target() fails for other kinds; list(), one() and discussion() rely on
    // this when they treat one of the two as the remaining case.
    forge::Kind kind;
    std::string base;  // API base + the repository's or project's address
    Header header;
};

PullResult<Target> target(const forge::Forge& forge) {
    // Asked before the credential, so a forge without a known API fails without running git.
    auto api = forge.api_base();
    if (!api) return fail(Error::unsupported(forge.kind));
    auto cred = credential(forge.host);
    if (!cred) return cred.failure();
    switch (forge.kind) {
        case forge::Kind::GitHub:
            // A GitHub repository is addressed by exactly owner and name, whereas GitLab groups
            // can nest to more segments.
            if (forge.segments.size() != 2) return fail(Error::unsupported(forge.kind));
            return Target{forge.kind,
                          *api + "/repos/" + forge::urlencode(forge.segments[0]) + "/" + forge::urlencode(forge.segments[1]),
                          {"Authorization", "Bearer " + cred->token}};
        case forge::Kind::GitLab: {
            std::string project;
            // GitLab takes the whole project path as one URL component, so the separators are
            // encoded too: group, sub and app become "group%2Fsub%2Fapp". A plain slash would be
            // read as part of the route.
            for (const auto& s : forge.segments) project += (project.empty() ? "" : "%2F") + forge::urlencode(s);
            return Target{forge.kind, *api + "/projects/" + project, {"PRIVATE-TOKEN", cred->token}};
        }
        default: return fail(Error::unsupported(forge.kind));
    }
}

std::optional<Comment> gitlab_note(const json& note) {
    // System notes are GitLab's own log entries, such as a label change, not something a person
    // wrote.
    if (flag(note, "system") || !has(note, "body")) return std::nullopt;
    Comment c;
    c.author = str(note, "author", "username");
    c.body = str(note, "body");
    c.created = str(note, "created_at");
    // Notes on the diff carry a position; others leave path unset, and discussion() sorts notes by
    // that.
    if (auto it = note.find("position"); it != note.end() && it->is_object()) {
        const json& pos = *it;
        // The old path is read when the new_path key is absent, not when it is null.
        if (auto path = pos.find("new_path"); path != pos.end()) {
            if (path->is_string()) c.path = path->get<std::string>();
        } else if (auto old = pos.find("old_path"); old != pos.end() && old->is_string()) {
            c.path = old->get<std::string>();
        }
        // A note on a removed line has no new_line, so the comment keeps its path but gets no line
        // number.
        c.line = natural(pos, "new_line");
    }
    // For GitLab, outdated means that the thread is resolved; github_comment() derives it from the
    // diff position instead.
    c.outdated = flag(note, "resolvable") && flag(note, "resolved");
    return c;
}

}  // namespace

// Without a number the request could not be asked for again, so nothing is returned: read_all()
// skips the entry and one() reports an error. Other missing fields become empty, false or 0.
std::optional<Pull> github_pull(const json& v) {
    auto number = natural(v, "number");
    if (!number) return std::nullopt;
    return Pull{*number,
                str(v, "title"),
                str(v, "user", "login"),
                str(v, "head", "ref"),
                str(v, "base", "ref"),
                flag(v, "draft"),
                str(v, "html_url"),
                natural(v, "review_comments").value_or(0)};
}

std::optional<Pull> gitlab_pull(const json& v) {
    // iid is the number within the project, the one that merge request URLs use; id is a different
    // number, unique across the whole GitLab instance.
    auto number = natural(v, "iid");
    if (!number) return std::nullopt;
    return Pull{*number,
                str(v, "title"),
                str(v, "author", "username"),
                str(v, "source_branch"),
                str(v, "target_branch"),
                flag(v, "draft"),
                str(v, "web_url"),
                natural(v, "user_notes_count").value_or(0)};
}

std::optional<Review> github_review(const json& v) {
    if (!v.is_object()) return std::nullopt;
    auto field = v.find("state");
    if (field == v.end() || !field->is_string()) return std::nullopt;
    std::string state = field->get<std::string>();
    std::string body = str(v, "body");
    // A pending review has not been submitted. A COMMENTED review with a blank body merely holds
    // line comments, which discussion() fetches separately, so showing it would add an empty
    // entry.
    if (state == "PENDING" || (state == "COMMENTED" && trim(body).empty())) return std::nullopt;
    // The two common verdicts get fixed words and other states are lowered letter by letter:
    // "DISMISSED" becomes "dismissed". The range test touches just A to Z, whatever the locale.
    std::string word;
    if (state == "APPROVED")
        word = "approved";
    else if (state == "CHANGES_REQUESTED")
        word = "changes requested";
    else
        for (char c : state) word.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return Review{str(v, "user", "login"), word, body, str(v, "submitted_at")};
}

std::optional<Comment> github_comment(const json& v) {
    if (!has(v, "body")) return std::nullopt;
    Comment c;
    c.body = str(v, "body");
    c.author = str(v, "user", "login");
    c.created = str(v, "created_at");
    if (auto it = v.find("path"); it != v.end() && it->is_string()) c.path = it->get<std::string>();
    c.line = natural(v, "line");
    // GitHub sends a null line once the commented line is no longer in the diff; original_line is
    // where the comment was first placed.
    if (!c.line) c.line = natural(v, "original_line");
    if (auto it = v.find("diff_hunk"); it != v.end() && it->is_string()) c.context = it->get<std::string>();
    // An explicit null marks the comment as outdated; a missing position key does not.
    if (auto it = v.find("position"); it != v.end() && it->is_null()) c.outdated = true;
    return c;
}

// These comments concern the request as a whole, so path, line and context stay unset.
std::optional<Comment> github_issue_comment(const json& v) {
    if (!has(v, "body")) return std::nullopt;
    Comment c;
    c.author = str(v, "user", "login");
    c.body = str(v, "body");
    c.created = str(v, "created_at");
    return c;
}

PullResult<std::vector<Pull>> list(const forge::Forge& forge) {
    auto t = target(forge);
    if (!t) return t.failure();
    bool hub = t->kind == forge::Kind::GitHub;
    // Asks for a single page, so at most 50 open requests are listed.
    auto answer = get(t->base + (hub ? "/pulls?state=open&per_page=50" : "/merge_requests?state=opened&per_page=50"),
                      t->header);
    if (!answer) return answer.failure();
    // Both readers need the same signature, because the conditional has to yield one function
    // pointer type.
    return read_all<Pull>(*answer, hub ? github_pull : gitlab_pull);
}

PullResult<Pull> one(const forge::Forge& forge, std::uint64_t number) {
    auto t = target(forge);
    if (!t) return t.failure();
    bool hub = t->kind == forge::Kind::GitHub;
    auto answer = get(t->base + (hub ? "/pulls/" : "/merge_requests/") + std::to_string(number), t->header);
    if (!answer) return answer.failure();
    auto pull = hub ? github_pull(*answer) : gitlab_pull(*answer);
    // The answer was valid JSON but held no usable number, so it is reported as unexpected
    // content.
    if (!pull) return fail(Error::unexpected(hub ? "unexpected pull request" : "unexpected merge request"));
    return *pull;
}

// GitLab needs one request, GitHub three in turn. If one of them fails, its error is returned and
// the parts already read are dropped.
PullResult<Discussion> discussion(const forge::Forge& forge, std::uint64_t number) {
    auto t = target(forge);
    if (!t) return t.failure();
    const std::string n = std::to_string(number);
    Discussion d;
    if (t->kind == forge::Kind::GitLab) {
        auto notes = get(t->base + "/merge_requests/" + n + "/notes?per_page=100", t->header);
        if (!notes) return notes.failure();
        // Notes with a path go to the line comments and the rest to the conversation; reviews stay
        // empty for GitLab.
        if (notes->is_array())
            for (const auto& note : *notes)
                if (auto c = gitlab_note(note)) (c->path ? d.comments : d.conversation).push_back(std::move(*c));
        return d;
    }
    auto reviews = get(t->base + "/pulls/" + n + "/reviews?per_page=100", t->header);
    if (!reviews) return reviews.failure();
    d.reviews = read_all<Review>(*reviews, github_review);
    auto comments = get(t->base + "/pulls/" + n + "/comments?per_page=100", t->header);
    if (!comments) return comments.failure();
    d.comments = read_all<Comment>(*comments, github_comment);
    // GitHub treats a pull request as an issue with the same number, and its general comments are
    // found under that address.
    auto conversation = get(t->base + "/issues/" + n + "/comments?per_page=100", t->header);
    if (!conversation) return conversation.failure();
    d.conversation = read_all<Comment>(*conversation, github_issue_comment);
    return d;
}

}  // namespace velmor_core::pulls
