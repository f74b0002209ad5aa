// Writes the icon files of the package, drawn from the application mark
// (the drawing the window icon comes from):
//   make_icons DIR
// DIR/32x32.png, 128x128.png, 128x128@2x.png (256 x 256), icon.png
// (512 x 512), icon.ico (16 to 256 pixels), and DIR/hicolor/NxN/apps/NAME.png
// for the sizes of the desktop's icon theme.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mark.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

void put32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}
void put_le(Bytes& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A PNG of the mark at size x size: 8-bit RGBA, no interlacing.
Bytes png_of(int size) {
    Bytes rgba = velmor_lib::draw_mark(size);
    Bytes raw;
    const std::size_t row = static_cast<std::size_t>(size) * 4;
    for (int y = 0; y < size; ++y) {
        raw.push_back(0);  // no filter
        raw.insert(raw.end(), rgba.begin() + static_cast<long>(y * row), rgba.begin() + static_cast<long>((y + 1) * row));
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return {};
    packed.resize(packed_size);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    put32(header, static_cast<std::uint32_t>(size));
    put32(header, static_cast<std::uint32_t>(size));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // depth 8, RGBA, deflate, no filter set, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    return png;
}

// An icon file holding the mark at each size as PNG images.
Bytes ico_of(const std::vector<int>& sizes) {
    std::vector<Bytes> images;
    for (int s : sizes) images.push_back(png_of(s));
    Bytes ico;
    put_le(ico, 0, 2);  // reserved
    put_le(ico, 1, 2);  // an icon
    put_le(ico, static_cast<std::uint32_t>(sizes.size()), 2);
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        ico.push_back(static_cast<unsigned char>(sizes[i] >= 256 ? 0 : sizes[i]));  // 0 stands for 256
        ico.push_back(static_cast<unsigned char>(sizes[i] >= 256 ? 0 : sizes[i]));
        ico.push_back(0);    // no palette
        ico.push_back(0);    // reserved
        put_le(ico, 1, 2);   // colour planes
        put_le(ico, 32, 2);  // bits a pixel
        put_le(ico, static_cast<std::uint32_t>(images[i].size()), 4);
        put_le(ico, offset, 4);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (auto& image : images) ico.insert(ico.end(), image.begin(), image.end());
    return ico;
}

bool write(const std::filesystem::path& file, const Bytes& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    auto temp = file;
    temp += ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    std::filesystem::rename(temp, file, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icons DIR NAME\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::string name = argv[2];
    struct File {
        const char* path;
        int size;
    };
    const File files[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}, {"icon.png", 512}};
    bool ok = true;
    for (const auto& f : files) {
        Bytes png = png_of(f.size);
        ok = ok && !png.empty() && write(dir / f.path, png);
    }
    ok = ok && write(dir / "icon.ico", ico_of({16, 24, 32, 48, 64, 256}));
    for (int s : {16, 24, 32, 48, 64, 128, 256, 512}) {
        auto folder = std::to_string(s) + "x" + std::to_string(s);
        Bytes png = png_of(s);
        ok = ok && !png.empty() && write(dir / "hicolor" / folder / "apps" / (name + ".png"), png);
    }
    if (!ok) {
        std::fprintf(stderr, "make_icons: could not write the icons into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
