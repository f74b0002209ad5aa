#include "velmor_lib/json.hpp"

namespace velmor_lib {

std::string dump_compact(const Json& value) {
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception&) {
        return "null";
    }
}

}  // namespace velmor_lib
