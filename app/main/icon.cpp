// The window icon: the application mark at 32 x 32.
#include "mark.hpp"
#include "velmor_app.hpp"

namespace velmor_lib {

std::vector<unsigned char> window_icon() { return draw_mark(32); }

}  // namespace velmor_lib
