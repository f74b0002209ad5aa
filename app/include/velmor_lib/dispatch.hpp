// The command dispatcher: selects a command by its exact name, reads its
// arguments and answers its result or its error text.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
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
    // A result too long to be held whole, in place of `body`: writes its
    // text into the writer given (whose sink sends each block on while the
    // rest is written); an error text when it broke off. Write it at once,
    // on the thread that dispatched it.
    std::function<std::optional<std::string>(JsonOut&)> stream;

    // The body, written whole when it is a stream (for callers that need
    // it in one piece); none when the stream broke off.
    std::optional<std::string> whole() const;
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
        return Reply{true, "null", {}};
    } else if constexpr (std::is_same_v<T, GraphText>) {
        Reply reply{true, std::string(), std::move(r->write)};
        // The text is checked only for being JSON that reads back as itself.
        if (checking_writers()) {
            auto text = reply.whole();
            if (!text) return failure_reply("the reply broke off while it was written");
            std::string tree = dump_compact(Json::parse(*text));
            if (tree != *text) writers_disagree(*text, tree);
        }
        return reply;
    } else if constexpr (std::is_same_v<T, FileDiffText>) {
        // Already written: checked only for being JSON that reads back as
        // itself.
        if (checking_writers()) {
            std::string tree = dump_compact(to_json_value(*r));
            if (tree != r->text) writers_disagree(r->text, tree);
        }
        return Reply{true, std::move(r->text), {}};
    } else {
        std::string body = write_compact(*r);
        if (checking_writers()) {
            std::string tree = dump_compact(to_json_value(*r));
            if (tree != body) writers_disagree(body, tree);
        }
        return Reply{true, std::move(body), {}};
    }
}

}  // namespace velmor_lib
