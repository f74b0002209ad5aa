// The application mark: three horizontal bars with rounded ends, narrowing
// upward like a stack, vermilion on an opaque off-white ground. The window
// icon and the icon files of the package are drawn from it.
#pragma once

#include <vector>

namespace velmor_lib {

// The mark as a size x size image, four bytes a pixel (red, green, blue,
// alpha), rows from the top.
std::vector<unsigned char> draw_mark(int size);

}  // namespace velmor_lib
