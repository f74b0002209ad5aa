// Result records of the repository and history commands that are written by
// hand: their keys ("short", "namespace") are C++ keywords, so the members
// carry a trailing underscore and the JSON keys are written here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmor_lib/json.hpp"

namespace velmor_lib {

// One file changed by a commit against its first parent.
struct FileChange {
    std::string path;
    std::string status;  // "added", "deleted", "modified", "renamed", "copied"
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
};

inline void to_json(Json& j, const FileChange& r) {
    j = Json::object();
    j["path"] = r.path;
    j["status"] = r.status;
    j["additions"] = r.additions;
    j["deletions"] = r.deletions;
}

struct NoteDto {
    std::string namespace_;
    std::string message;
};

inline void to_json(Json& j, const NoteDto& r) {
    j = Json::object();
    j["namespace"] = r.namespace_;
    j["message"] = r.message;
}

struct CommitDetail {
    std::string id;
    std::string short_;
    std::string summary;
    std::string body;
    std::string author;
    std::string email;
    std::int64_t time = 0;
    std::vector<std::string> parents;
    std::vector<FileChange> files;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    std::vector<NoteDto> notes;
};

inline void to_json(Json& j, const CommitDetail& r) {
    j = Json::object();
    j["id"] = r.id;
    j["short"] = r.short_;
    j["summary"] = r.summary;
    j["body"] = r.body;
    j["author"] = r.author;
    j["email"] = r.email;
    j["time"] = r.time;
    j["parents"] = to_json_value(r.parents);
    j["files"] = to_json_value(r.files);
    j["additions"] = r.additions;
    j["deletions"] = r.deletions;
    j["notes"] = to_json_value(r.notes);
}

struct TouchDto {
    std::string commit;
    std::string short_;
    std::string summary;
    std::string author;
    std::int64_t time = 0;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
};

inline void to_json(Json& j, const TouchDto& r) {
    j = Json::object();
    j["commit"] = r.commit;
    j["short"] = r.short_;
    j["summary"] = r.summary;
    j["author"] = r.author;
    j["time"] = r.time;
    j["additions"] = r.additions;
    j["deletions"] = r.deletions;
}

struct BlameRunDto {
    std::string commit;
    std::string short_;
    std::string author;
    std::int64_t time = 0;
    std::string summary;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::vector<std::string> lines;
};

inline void to_json(Json& j, const BlameRunDto& r) {
    j = Json::object();
    j["commit"] = r.commit;
    j["short"] = r.short_;
    j["author"] = r.author;
    j["time"] = r.time;
    j["summary"] = r.summary;
    j["start"] = r.start;
    j["end"] = r.end;
    j["lines"] = to_json_value(r.lines);
}

}  // namespace velmor_lib
