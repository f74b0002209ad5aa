// Result records written by hand (records with variants), for the generated
// records to include.
#pragma once

#include "velmor_lib/json.hpp"

namespace velmor_lib {}  // namespace velmor_lib
