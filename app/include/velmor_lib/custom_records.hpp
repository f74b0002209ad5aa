// Result records written by hand (records with variants), for the generated
// records to include.
#pragma once

#include "velmor_lib/json.hpp"

namespace velmor_lib {

// A reply written out while it was made (the commit graph's rows, written
// as they are laid out, so that they never sit in memory as records): its
// compact JSON text. The dispatcher hands the text over as it is.
struct GraphText {
    std::string text;
};
inline void to_json(Json& j, const GraphText& v) { j = Json::parse(v.text); }
inline void write_json(JsonOut& out, const GraphText& v) { out.raw(v.text); }
inline std::size_t json_size_hint(const GraphText& v) { return v.text.size(); }

}  // namespace velmor_lib
