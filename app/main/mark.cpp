/*
 * Computes the icon's pixels from geometry, with no image file behind them. draw_mark maps every
 * pixel onto a fixed grid, counts how many of its 16 sample points lie on a bar, and blends ground
 * and mark colour by that share, which softens the edges.
 */
#include "mark.hpp"

#include <algorithm>
#include <cmath>

namespace velmor_lib {

std::vector<unsigned char> draw_mark(int size) {
    // The drawing lives on a 32 x 32 grid; other sizes scale it.
    constexpr double kGrid = 32;
    constexpr double kGround[3] = {250, 247, 242};
    constexpr double kMark[3] = {178, 58, 16};
    struct Bar {
        double y, half;  // centre line and half length of the straight part
    };
    constexpr Bar kBars[] = {{9.5, 6.0}, {16.0, 8.5}, {22.5, 11.0}};
    constexpr double kRadius = 2.4;
    constexpr int kSamples = 4;
    // Must precede the division below; a negative size would also become a huge length in the
    // size_t casts.
    if (size <= 0) return {};
    const double scale = kGrid / size;

    std::vector<unsigned char> rgba(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    double px = (x + (sx + 0.5) / kSamples) * scale;
                    double py = (y + (sy + 0.5) / kSamples) * scale;
                    for (const auto& b : kBars) {
                        // Nearest point on the bar's centre line; measuring from it rounds the
                        // ends. The middle bar's line spans 7.5 to 24.5, so its tips reach 5.1 and
                        // 26.9.
                        double cx = std::clamp(px, kGrid / 2 - b.half, kGrid / 2 + b.half);
                        if (std::hypot(px - cx, py - b.y) <= kRadius) {
                            ++covered;
                            break;
                        }
                    }
                }
            double a = static_cast<double>(covered) / (kSamples * kSamples);
            unsigned char* out = &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 4];
            // With 8 of 16 samples covered, green is 152.5 and rounds to 153.
            for (int ch = 0; ch < 3; ++ch)
                out[ch] = static_cast<unsigned char>(std::lround(kGround[ch] * (1 - a) + kMark[ch] * a));
            out[3] = 255;
        }
    return rgba;
}

}  // namespace velmor_lib
