// SPDX-License-Identifier: MIT
// The PNG file of a picture as libpng reads it back (every chunk's CRC and
// the image data's Adler-32 checked): the pixels of the drawing, across the
// seams of the strips that are compressed apart, and the same bytes whatever
// number of threads compressed them.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "picture/drawing.h"
#include "picture/png.h"
#include "picture/png_write.h"

namespace {

struct Rgb {
    unsigned char r, g, b;
    bool operator==(const Rgb &) const = default;
};
static_assert(sizeof(Rgb) == 3, "libpng's rows of RGB pixels");

std::string hex(Rgb c)
{
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", c.r, c.g, c.b);
    return s;
}

// A drawing whose rows differ from the ones above them: bands two rows high,
// each of its own colour but every fourth one left white, crossed by
// upright stripes.  expected() is its colour at a pixel.
constexpr Rgb white{255, 255, 255}, stripe{0, 128, 255};

Rgb band_colour(int band)
{
    return {static_cast<unsigned char>(band * 53 + 17), static_cast<unsigned char>(band * 29 + 101),
            static_cast<unsigned char>(band * 71 + 7)};
}

Rgb expected(int x, int y)
{
    if (x % 40 >= 11 && x % 40 < 14)
        return stripe;
    return y / 2 % 4 == 3 ? white : band_colour(y / 2);
}

cfgreader::Drawing bands(int width, int height)
{
    cfgreader::Drawing d;
    d.width = width;
    d.height = height;
    for (int band = 0; 2 * band < height; ++band)
        if (band % 4 != 3)
            d.root.prims.push_back(cfgreader::rect(0, 2 * band, width, 2, hex(band_colour(band))));
    for (int x = 11; x < width; x += 40)
        d.root.prims.push_back(cfgreader::rect(x, 0, 3, height, hex(stripe)));
    return d;
}

std::string written(const std::function<bool(std::FILE *, std::string &)> &write)
{
    char *buf = nullptr;
    std::size_t len = 0;
    std::FILE *f = open_memstream(&buf, &len);
    std::string err;
    const bool ok = write(f, err);
    std::fclose(f);
    std::string file(buf, len);
    std::free(buf);
    EXPECT_TRUE(ok) << err;
    return file;
}

struct Decoded {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    std::string error;  // libpng's, when it refused the file
};

Decoded decode(const std::string &file)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    Decoded d;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size()) != 0) {
        EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGB)) << "not 8-bit RGB";
        image.format = PNG_FORMAT_RGB;
        d.pixels.resize(std::size_t{image.width} * image.height);
        if (png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr) != 0) {
            d.width = static_cast<int>(image.width);
            d.height = static_cast<int>(image.height);
        }
    }
    if (PNG_IMAGE_FAILED(image))
        d.error = image.message;
    png_image_free(&image);
    return d;
}

// The first pixel that is not the drawing's, or "" when all are.
std::string first_difference(const Decoded &d, int width, int height)
{
    if (!d.error.empty())
        return "libpng: " + d.error;
    if (d.width != width || d.height != height)
        return "a picture of " + std::to_string(d.width) + " x " + std::to_string(d.height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (!(d.pixels[static_cast<std::size_t>(y) * width + x] == expected(x, y)))
                return "pixel " + std::to_string(x) + ", " + std::to_string(y);
    return "";
}

struct Size {
    const char *name;
    int width, height;
};

class PngPicture : public testing::TestWithParam<Size> {};

// One pixel; and a picture of three whole strips and a part of a fourth.
const int seam_width = 997;
const Size sizes[] = {
    {"OnePixel", 1, 1},
    {"StripsAndAPart", seam_width, 3 * cfgreader::png_strip_rows(seam_width) + 5}};

TEST_P(PngPicture, ReadsBackAsDrawn)
{
    std::string err;
    ASSERT_TRUE(cfgreader::png_renderer_available(err)) << err;
    const Size s = GetParam();
    const cfgreader::Drawing d = bands(s.width, s.height);
    const std::string file =
        written([&](std::FILE *f, std::string &e) { return cfgreader::write_png(f, d, e); });
    EXPECT_EQ(first_difference(decode(file), s.width, s.height), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, PngPicture, testing::ValuesIn(sizes),
                         [](const testing::TestParamInfo<Size> &i) { return i.param.name; });

// The writer alone, on pixels of its own (rows with bytes past their end
// that are no pixels), with the zlib the test links.
TEST(PngFile, IsTheSameOnAnyNumberOfThreads)
{
    cfgreader::Zlib z;
#define CFG_LINKED(f) z.f = &::f;
    CFG_ZLIB_CALLS(CFG_LINKED)
#undef CFG_LINKED
    const int width = seam_width, height = 4 * cfgreader::png_strip_rows(width) + 3;
    const std::size_t stride = 4 * static_cast<std::size_t>(width) + 12;
    std::vector<unsigned char> pixels(stride * height, 0xab);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = expected(x, y);
            const std::uint32_t word = c.r << 16 | c.g << 8 | c.b;
            std::memcpy(&pixels[y * stride + 4 * static_cast<std::size_t>(x)], &word, sizeof word);
        }
    auto on = [&](unsigned threads) {
        return written([&](std::FILE *f, std::string &err) {
            return cfgreader::write_png_file(z, f, pixels.data(), width, height, stride, threads,
                                             err);
        });
    };
    const std::string alone = on(1);
    EXPECT_EQ(first_difference(decode(alone), width, height), "");
    for (unsigned threads : {3u, 8u})
        EXPECT_TRUE(on(threads) == alone) << "other bytes on " << threads << " threads";
}

}  // namespace
