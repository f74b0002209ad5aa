#include "velmor_lib/watch.hpp"

namespace velmor_lib::watch {

struct Active {};

Watched::Watched() = default;
Watched::~Watched() = default;

}  // namespace velmor_lib::watch
