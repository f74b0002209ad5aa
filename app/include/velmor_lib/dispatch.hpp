// The command dispatcher: selects a command by its exact name, reads its
// arguments and answers its result or its error text.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor_core/result.hpp"
#include "velmor_lib/context.hpp"
#include "velmor_lib/custom_records.hpp"
#include "velmor_lib/json.hpp"

namespace velmor_lib {

struct Reply {
    bool ok = false;
    std::string body;  // compact JSON: the result, or the error text as a string
};

// Serves one request; none when the name is no command (the shell then
// answers "Command {} not found").
std::optional<Reply> dispatch(std::string_view name, const nlohmann::json& payload, Context& ctx);
// The reply for a name that is no command.
Reply not_found_reply(std::string_view name);
// Every command name, in the order of the command list.
const std::vector<std::string_view>& command_names();

// Parses a request's argument text; a known key given twice inside an input
// record is remembered so that the record reader can refuse it.
velmor_core::Result<nlohmann::json, std::string> parse_payload(std::string_view text);

Reply failure_reply(const std::string& text);

// With VELMOR_CHECK_WRITERS=1 in the environment every result is also
// written through a value tree, and a reply whose two texts differ stops the
// program (the tests run every command this way).
bool checking_writers();
[[noreturn]] void writers_disagree(const std::string& direct, const std::string& tree);

template <class T>
Reply encode_reply(velmor_core::Result<T, std::string>&& r) {
    if (!r) return failure_reply(r.error());
    if constexpr (std::is_void_v<T>) {
        return Reply{true, "null"};
    } else if constexpr (std::is_same_v<T, GraphText> || std::is_same_v<T, FileDiffText>) {
        // Already written: checked only for being JSON that reads back as
        // itself.
        if (checking_writers()) {
            std::string tree = dump_compact(to_json_value(*r));
            if (tree != r->text) writers_disagree(r->text, tree);
        }
        return Reply{true, std::move(r->text)};
    } else {
        std::string body = write_compact(*r);
        if (checking_writers()) {
            std::string tree = dump_compact(to_json_value(*r));
            if (tree != body) writers_disagree(body, tree);
        }
        return Reply{true, std::move(body)};
    }
}

}  // namespace velmor_lib
