// Images without widgets: reading the type, size and frames of an encoded
// image, decoding it into a 24-bit bitmap, resampling with a Lanczos-3
// filter, and writing BMP, JPEG and GIF. Decoding goes through QtGui's image
// readers, GIF writing through giflib. Every size is bounded before pixels
// are allocated: an image from the web may claim any size in its header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace MvImage {

// Largest width or height, and largest number of pixels, that is decoded or
// made; a process-wide setting.
struct TImageLimits {
    int MaxSide = 16384;
    int64_t MaxPixels = 64LL * 1024 * 1024;
};
TImageLimits GetImageLimits();
void SetImageLimits(const TImageLimits& Limits);
// Whether a bitmap of W x H is within the limits (and both are above 0).
bool SizeAllowed(int W, int H);

// Rows from the top, 3 bytes per pixel in R, G, B order, no padding.
struct TBitmap {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;
};

struct TImageInfo {
    std::string Format;  // "jpeg", "gif", "png", "bmp"... as the reader names it
    int Width = -1;
    int Height = -1;
};

// Type and size from the data's header, without decoding the pixels.
bool ReadImageInfo(const std::string& Data, TImageInfo& Info);
// Frames of an image (1 for a still image, 0 when it cannot be read).
int CountFrames(const std::string& Data);
// Decodes the (first frame of the) image; Format may name the reader
// ("bmp", "jpg"...) or be empty to detect it. False with Error set for data
// that cannot be read or that is larger than the limits allow.
bool DecodeImage(const std::string& Data, const std::string& Format, TBitmap& Out,
                 std::string& Error);
// A W x H copy of Src stretched by a Lanczos-3 filter (windowed sinc,
// support 3); the aspect ratio is not kept. Raises std::invalid_argument
// when the size is outside the limits or Src is empty.
TBitmap ResampleLanczos3(const TBitmap& Src, int W, int H);
// Encoders; false when the bitmap is empty or the encoder fails.
bool EncodeBMP(const TBitmap& Src, std::string& Out);
bool EncodeJPEG(const TBitmap& Src, std::string& Out, int Quality = 90);
// 256 colours chosen from the image (dithered), written by giflib.
bool EncodeGIF(const TBitmap& Src, std::string& Out);

}  // namespace MvImage
