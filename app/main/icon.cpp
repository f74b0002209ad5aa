// The application mark at 32 x 32: three horizontal bars with rounded ends,
// narrowing upward like a stack, vermilion on an opaque off-white ground.
#include <algorithm>
#include <cmath>

#include "velmor_app.hpp"

namespace velmor_lib {

std::vector<unsigned char> window_icon() {
    constexpr int kSize = 32;
    constexpr double kGround[3] = {250, 247, 242};
    constexpr double kMark[3] = {178, 58, 16};
    struct Bar {
        double y, half;  // centre line and half length of the straight part
    };
    constexpr Bar kBars[] = {{9.5, 6.0}, {16.0, 8.5}, {22.5, 11.0}};
    constexpr double kRadius = 2.4;
    constexpr int kSamples = 4;

    std::vector<unsigned char> rgba(kSize * kSize * 4);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    double px = x + (sx + 0.5) / kSamples;
                    double py = y + (sy + 0.5) / kSamples;
                    for (const auto& b : kBars) {
                        double cx = std::clamp(px, 16.0 - b.half, 16.0 + b.half);
                        if (std::hypot(px - cx, py - b.y) <= kRadius) {
                            ++covered;
                            break;
                        }
                    }
                }
            double a = static_cast<double>(covered) / (kSamples * kSamples);
            unsigned char* px = &rgba[(y * kSize + x) * 4];
            for (int ch = 0; ch < 3; ++ch) px[ch] = static_cast<unsigned char>(std::lround(kGround[ch] * (1 - a) + kMark[ch] * a));
            px[3] = 255;
        }
    return rgba;
}

}  // namespace velmor_lib
