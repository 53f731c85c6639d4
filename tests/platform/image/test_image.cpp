/*
 * Encodes generated bitmaps as BMP, JPEG and GIF and checks that the header, frame-count and
 * decode readers agree on the result, then checks resampling and the refusal of oversized headers.
 * The images are built in memory, so the expected pixels follow from position alone. A two-frame
 * GIF is written through giflib directly, since the encoder tested here yields a single frame for
 * a bitmap.
 */
#include <gtest/gtest.h>

#include <gif_lib.h>

#include "platform/image/ImageCodecs.h"

using namespace MvImage;

namespace {

// Both sides must be at least 2, because the ramps divide by w - 1 and h - 1. Red grows with x and
// green with y: in a 100 wide image x = 49 gives 49 * 255 / 99 = 126.
TBitmap Gradient(int w, int h) {
    TBitmap b;
    b.Width = w;
    b.Height = h;
    b.Pixels.resize(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &b.Pixels[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(x * 255 / (w - 1));
            p[1] = static_cast<uint8_t>(y * 255 / (h - 1));
            p[2] = 128;
        }
    return b;
}

// giflib compares the returned count with len, so returning anything less would count as a failed
// write.
int GifAppend(GifFileType* gif, const GifByteType* data, int len) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), len);
    return len;
}

std::string TwoFrameGif() {
    std::string out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, GifAppend, &err);
    GifColorType colors[2] = {{0, 0, 0}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colors);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, 4, 4, 1, 0, map);
    GifByteType line[4] = {0, 1, 0, 1};
    for (int f = 0; f < 2; ++f) {
        // With no colour map of its own, each frame uses the global one from the screen
        // descriptor.
        EGifPutImageDesc(gif, 0, 0, 4, 4, false, nullptr);
        for (int y = 0; y < 4; ++y) EGifPutLine(gif, line, 4);
    }
    GifFreeMapObject(map);
    // Closing writes the GIF trailer, so the string is a complete file only after this call.
    EGifCloseFile(gif, &err);
    return out;
}

TEST(Image, EncodersAndReadersAgree) {
    TBitmap src = Gradient(100, 50);
    std::string bmp, jpg, gif;
    ASSERT_TRUE(EncodeBMP(src, bmp));
    ASSERT_TRUE(EncodeJPEG(src, jpg));
    ASSERT_TRUE(EncodeGIF(src, gif));
    struct {
        const std::string* data;
        const char* format;
    } cases[] = {{&bmp, "bmp"}, {&jpg, "jpeg"}, {&gif, "gif"}};
    for (const auto& c : cases) {
        TImageInfo info;
        ASSERT_TRUE(ReadImageInfo(*c.data, info)) << c.format;
        EXPECT_EQ(info.Format, c.format);
        EXPECT_EQ(info.Width, 100);
        EXPECT_EQ(info.Height, 50);
        EXPECT_EQ(CountFrames(*c.data), 1) << c.format;
        TBitmap back;
        std::string err;
        ASSERT_TRUE(DecodeImage(*c.data, "", back, err)) << err;
        EXPECT_EQ(back.Width, 100);
        // Lossless BMP comes back exactly; the others close to the source.
        int maxDiff = 0;
        for (size_t i = 0; i < src.Pixels.size(); ++i)
            maxDiff = std::max(maxDiff, std::abs(src.Pixels[i] - back.Pixels[i]));
        EXPECT_LE(maxDiff, std::string(c.format) == "bmp" ? 0 : 64) << c.format;
    }
    EXPECT_EQ(CountFrames(TwoFrameGif()), 2);
    EXPECT_EQ(CountFrames("not an image"), 0);
}

TEST(Image, Lanczos3KeepsFlatColourAndScales) {
    TBitmap flat;
    flat.Width = 7;
    flat.Height = 5;
    flat.Pixels.assign(7 * 5 * 3, 200);
    // Shrinking, enlarging and a single pixel: filter weights that did not add up to one would
    // shift the flat 200.
    for (auto [w, h] : {std::pair{3, 2}, {20, 13}, {1, 1}}) {
        TBitmap r = ResampleLanczos3(flat, w, h);
        ASSERT_EQ(r.Width, w);
        ASSERT_EQ(r.Height, h);
        for (uint8_t p : r.Pixels) ASSERT_EQ(p, 200);
    }
    TBitmap g = ResampleLanczos3(Gradient(100, 50), 50, 25);
    // The left edge stays dark red, the right edge bright red.
    EXPECT_LT(g.Pixels[0], 20);
    // Byte 49 * 3 = 147 is the red of the last pixel in the first row.
    EXPECT_GT(g.Pixels[(49) * 3], 235);
    EXPECT_THROW(ResampleLanczos3(flat, 0, 5), std::invalid_argument);
    EXPECT_THROW(ResampleLanczos3(flat, 100000, 100000), std::invalid_argument);
}

TEST(Image, HugeHeadersAreRefusedBeforeDecoding) {
    std::string bmp;
    ASSERT_TRUE(EncodeBMP(Gradient(4, 4), bmp));
    // Claim 60000 x 60000 pixels in the header.
    auto put32 = [&](size_t at, uint32_t v) {
        // BMP numbers are little-endian: 60000 is 0xEA60 and is stored as 60 EA 00 00.
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put32(18, 60000);
    put32(22, 60000);
    TBitmap out;
    std::string err;
    EXPECT_FALSE(DecodeImage(bmp, "", out, err));
    EXPECT_TRUE(out.Pixels.empty());
}

}  // namespace
