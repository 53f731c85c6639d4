/*
 * Converts between encoded images held in strings and plain RGB bitmaps, and resizes those
 * bitmaps. Reading goes through a QImageReader over an in-memory copy of the data, with the
 * claimed size checked before decoding, and QImage results are copied into TBitmap. Resampling and
 * the encoders take a TBitmap and first reject one whose pixel buffer does not match its size, so
 * their loops index without further checks. The size limits are the shared state, held behind a
 * mutex. The other functions work on their arguments and locals, apart from the decoder's
 * allocation limit, which Qt keeps per process.
 */
#include "platform/image/ImageCodecs.h"

#include <gif_lib.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace MvImage {

namespace {

// Guards GLimits, which is copied in and out whole, so a reader never pairs MaxSide of one setting
// with MaxPixels of another.
std::mutex GLimitsLock;
TImageLimits GLimits;

// Passing the length keeps zero bytes inside the data. Callers hold the result in a local because
// QBuffer only points to it: it must outlive buffer and reader.
QByteArray Bytes(const std::string& s) {
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

TBitmap FromQImage(const QImage& img) {
    QImage rgb = img.convertToFormat(QImage::Format_RGB888);
    TBitmap b;
    b.Width = rgb.width();
    b.Height = rgb.height();
    b.Pixels.resize(static_cast<size_t>(b.Width) * b.Height * 3);
    // QImage pads each row to a multiple of 4 bytes and TBitmap does not, so rows are copied
    // singly: at width 5, 15 bytes are taken from a 16-byte row.
    for (int y = 0; y < b.Height; ++y)
        std::memcpy(b.Pixels.data() + static_cast<size_t>(y) * b.Width * 3, rgb.constScanLine(y),
                    static_cast<size_t>(b.Width) * 3);
    return b;
}

QImage ToQImage(const TBitmap& b) {
    QImage img(b.Width, b.Height, QImage::Format_RGB888);
    for (int y = 0; y < b.Height; ++y)
        std::memcpy(img.scanLine(y), b.Pixels.data() + static_cast<size_t>(y) * b.Width * 3,
                    static_cast<size_t>(b.Width) * 3);
    return img;
}

// Also true when Pixels has the wrong length, not just when a side is 0 or less.
bool Empty(const TBitmap& b) {
    return b.Width <= 0 || b.Height <= 0 ||
           b.Pixels.size() != static_cast<size_t>(b.Width) * b.Height * 3;
}

// The product sinc(x) * sinc(x/3), cut to 0 from 3 on. Near 0 the quotient would be 0/0, hence the
// early 1.0. Some weights are negative: x = 1.5 gives about -0.135, so a weighted sum can leave
// the range 0..255.
double Lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Weights of one output coordinate: the source samples it reads and how much.
struct TContrib {
    // May be negative, and First plus the count of weights may pass the source's end; the reader
    // of the weights clamps each index.
    int First = 0;
    std::vector<double> W;
};

// The weights depend on the two lengths alone, so one table serves every row (or column) of the
// image.
std::vector<TContrib> Contributions(int srcLen, int dstLen) {
    std::vector<TContrib> out(static_cast<size_t>(dstLen));
    const double scale = static_cast<double>(dstLen) / srcLen;
    // Shrinking widens the filter so every source pixel is taken into account.
    const double fscale = scale < 1.0 ? scale : 1.0;
    const double support = 3.0 / fscale;
    for (int i = 0; i < dstLen; ++i) {
        // Pixel centres lie at half positions. For 100 to 50, scale is 0.5 and support 6: output 0
        // has its centre at 0.5 and reads samples -6 to 7.
        const double center = (i + 0.5) / scale - 0.5;
        int left = static_cast<int>(std::floor(center - support));
        int right = static_cast<int>(std::ceil(center + support));
        TContrib& c = out[static_cast<size_t>(i)];
        c.First = left;
        double sum = 0;
        for (int j = left; j <= right; ++j) {
            double w = Lanczos3((j - center) * fscale);
            c.W.push_back(w);
            sum += w;
        }
        // Sampled weights do not add up to exactly 1; dividing by their sum keeps an evenly
        // coloured area at its value.
        if (sum != 0)
            for (double& w : c.W) w /= sum;
    }
    return out;
}

uint8_t Clamp(double v) {
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    return static_cast<uint8_t>(std::lround(v));
}

// giflib's output callback: UserData is the string given to EGifOpen, and returning len reports
// that all bytes were taken.
int GifWrite(GifFileType* gif, const GifByteType* data, int len) {
    auto* out = static_cast<std::string*>(gif->UserData);
    out->append(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    return len;
}

}  // namespace

TImageLimits GetImageLimits() {
    std::lock_guard<std::mutex> g(GLimitsLock);
    return GLimits;
}

void SetImageLimits(const TImageLimits& Limits) {
    std::lock_guard<std::mutex> g(GLimitsLock);
    GLimits = Limits;
}

bool SizeAllowed(int W, int H) {
    TImageLimits l = GetImageLimits();
    // The product is taken in 64 bits so that large sides cannot overflow int. With the default
    // limits 16384 x 4096 just passes, while 16384 x 16384 fails on the pixel count.
    return W > 0 && H > 0 && W <= l.MaxSide && H <= l.MaxSide &&
           static_cast<int64_t>(W) * H <= l.MaxPixels;
}

// Applies no size limit, so Info may report an image that DecodeImage refuses. Info stays
// unchanged on failure.
bool ReadImageInfo(const std::string& Data, TImageInfo& Info) {
    QByteArray bytes = Bytes(Data);
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader r(&buf);
    QSize s = r.size();
    if (!s.isValid()) return false;
    Info.Format = r.format().toStdString();
    Info.Width = s.width();
    Info.Height = s.height();
    return true;
}

int CountFrames(const std::string& Data) {
    QByteArray bytes = Bytes(Data);
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader r(&buf);
    if (!r.canRead()) return 0;
    // A reader that cannot tell the size gives -1 x -1, which fails here too and counts as 0
    // frames.
    if (!SizeAllowed(r.size().width(), r.size().height())) return 0;
    int n = r.imageCount();
    if (n > 0) return n;
    // Readers that cannot count ahead are walked frame by frame.
    n = 0;
    // Each step decodes a whole frame; the cap bounds the work for data that never ends.
    while (r.canRead() && n < 100000) {
        if (r.read().isNull()) break;
        ++n;
        if (!r.jumpToNextImage() && !r.canRead()) break;
    }
    return n;
}

bool DecodeImage(const std::string& Data, const std::string& Format, TBitmap& Out,
                 std::string& Error) {
    QByteArray bytes = Bytes(Data);
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader r(&buf, Format.empty() ? QByteArray() : QByteArray(Format.c_str()));
    // A named format is that format only: data of another kind is an error.
    if (!Format.empty()) r.setAutoDetectImageFormat(false);
    QSize s = r.size();
    if (s.isValid() && !SizeAllowed(s.width(), s.height())) {
        Error = "Image is too large";
        return false;
    }
    // The reader's own allocation limit backs the header check up for formats
    // whose header does not tell the size.
    const TImageLimits l = GetImageLimits();
    // The limit is in megabytes, at 4 bytes a pixel: the default 64 Mi pixels give 256 + 1. It is
    // a static setting of QImageReader, so it stays in force for other readers in the process.
    r.setAllocationLimit(
        static_cast<int>(std::min<int64_t>(l.MaxPixels * 4 / (1024 * 1024) + 1, 1 << 30)));
    QImage img = r.read();
    if (img.isNull()) {
        Error = r.errorString().toStdString();
        return false;
    }
    // Repeated on the decoded image, since the header check is skipped when the size is unknown.
    if (!SizeAllowed(img.width(), img.height())) {
        Error = "Image is too large";
        return false;
    }
    Out = FromQImage(img);
    return true;
}

// The filter is separable: widths are resampled first into a W x Src.Height buffer, then heights,
// which needs far fewer samples per pixel than a two-dimensional window.
TBitmap ResampleLanczos3(const TBitmap& Src, int W, int H) {
    if (Empty(Src)) throw std::invalid_argument("Empty image");
    if (!SizeAllowed(W, H)) throw std::invalid_argument("Image size out of range");
    const std::vector<TContrib> cx = Contributions(Src.Width, W);
    const std::vector<TContrib> cy = Contributions(Src.Height, H);
    // Horizontal pass into a floating-point buffer, then the vertical pass.
    std::vector<double> tmp(static_cast<size_t>(W) * Src.Height * 3);
    for (int y = 0; y < Src.Height; ++y) {
        const uint8_t* row = Src.Pixels.data() + static_cast<size_t>(y) * Src.Width * 3;
        for (int x = 0; x < W; ++x) {
            const TContrib& c = cx[static_cast<size_t>(x)];
            double acc[3] = {0, 0, 0};
            for (size_t k = 0; k < c.W.size(); ++k) {
                // Samples beyond an edge repeat the edge pixel: First = -6 reads column 0 for its
                // first six weights.
                int sx = std::clamp(c.First + static_cast<int>(k), 0, Src.Width - 1);
                for (int ch = 0; ch < 3; ++ch) acc[ch] += c.W[k] * row[sx * 3 + ch];
            }
            double* t = tmp.data() + (static_cast<size_t>(y) * W + x) * 3;
            // Kept unrounded and unclamped, so that overshoot from this pass can still cancel out
            // in the vertical one.
            for (int ch = 0; ch < 3; ++ch) t[ch] = acc[ch];
        }
    }
    TBitmap out;
    out.Width = W;
    out.Height = H;
    out.Pixels.resize(static_cast<size_t>(W) * H * 3);
    for (int y = 0; y < H; ++y) {
        const TContrib& c = cy[static_cast<size_t>(y)];
        for (int x = 0; x < W; ++x) {
            double acc[3] = {0, 0, 0};
            for (size_t k = 0; k < c.W.size(); ++k) {
                int sy = std::clamp(c.First + static_cast<int>(k), 0, Src.Height - 1);
                const double* t = tmp.data() + (static_cast<size_t>(sy) * W + x) * 3;
                for (int ch = 0; ch < 3; ++ch) acc[ch] += c.W[k] * t[ch];
            }
            uint8_t* o = out.Pixels.data() + (static_cast<size_t>(y) * W + x) * 3;
            for (int ch = 0; ch < 3; ++ch) o[ch] = Clamp(acc[ch]);
        }
    }
    return out;
}

bool EncodeBMP(const TBitmap& Src, std::string& Out) {
    if (Empty(Src)) return false;
    // 24-bit bottom-up rows padded to 4 bytes, in B, G, R order.
    const uint32_t rowSize = (static_cast<uint32_t>(Src.Width) * 3 + 3) & ~3u;
    const uint32_t dataSize = rowSize * static_cast<uint32_t>(Src.Height);
    // The zero fill also supplies the row padding and the header fields not set below, among them
    // compression 0 (none). A 5 x 2 image has 16-byte rows, 32 data bytes and 86 in all.
    Out.assign(54 + dataSize, '\0');
    // BMP numbers are little-endian whatever the host's byte order.
    auto put16 = [&](size_t at, uint32_t v) {
        Out[at] = static_cast<char>(v & 0xFF);
        Out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    Out[0] = 'B';
    Out[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(Src.Width));
    // A positive height marks the rows as bottom-up, which the reversed row index below must
    // match.
    put32(22, static_cast<uint32_t>(Src.Height));
    put16(26, 1);
    put16(28, 24);
    put32(34, dataSize);
    put32(38, 2835);
    put32(42, 2835);
    for (int y = 0; y < Src.Height; ++y) {
        const uint8_t* row =
            Src.Pixels.data() + static_cast<size_t>(Src.Height - 1 - y) * Src.Width * 3;
        char* o = Out.data() + 54 + static_cast<size_t>(y) * rowSize;
        for (int x = 0; x < Src.Width; ++x) {
            o[x * 3] = static_cast<char>(row[x * 3 + 2]);
            o[x * 3 + 1] = static_cast<char>(row[x * 3 + 1]);
            o[x * 3 + 2] = static_cast<char>(row[x * 3]);
        }
    }
    return true;
}

bool EncodeJPEG(const TBitmap& Src, std::string& Out, int Quality) {
    if (Empty(Src)) return false;
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QImageWriter w(&buf, "jpeg");
    w.setQuality(Quality);
    if (!w.write(ToQImage(Src))) return false;
    Out.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    return true;
}

bool EncodeGIF(const TBitmap& Src, std::string& Out) {
    if (Empty(Src)) return false;
    // Indexed8 holds one byte per pixel, the form EGifPutLine takes.
    QImage idx = ToQImage(Src).convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither);
    const QList<QRgb> table = idx.colorTable();
    if (table.isEmpty() || table.size() > 256) return false;
    int bits = 1;
    while ((1 << bits) < table.size()) ++bits;
    // A GIF colour table has a power of two entries: 200 colours need 8 bits and 256 entries, the
    // unused ones staying black.
    std::vector<GifColorType> colors(static_cast<size_t>(1) << bits);
    for (int i = 0; i < table.size(); ++i) {
        colors[static_cast<size_t>(i)].Red = static_cast<GifByteType>(qRed(table[i]));
        colors[static_cast<size_t>(i)].Green = static_cast<GifByteType>(qGreen(table[i]));
        colors[static_cast<size_t>(i)].Blue = static_cast<GifByteType>(qBlue(table[i]));
    }
    // Collects the output until the GIF is closed, so Out is replaced only by a complete file.
    std::string data;
    int err = 0;
    GifFileType* gif = EGifOpen(&data, GifWrite, &err);
    if (!gif) return false;
    ColorMapObject* map = GifMakeMapObject(1 << bits, colors.data());
    bool ok = map && EGifPutScreenDesc(gif, Src.Width, Src.Height, bits, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, Src.Width, Src.Height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < Src.Height; ++y)
        ok = EGifPutLine(gif, const_cast<GifPixelType*>(idx.constScanLine(y)), Src.Width) == GIF_OK;
    // giflib keeps its own copy of the map for the screen, so this one is freed on success and
    // failure alike.
    if (map) GifFreeMapObject(map);
    // Runs after a failed step too, to release the handle. Closing also writes the end of the
    // file, so its failure makes the whole result invalid.
    if (EGifCloseFile(gif, &err) != GIF_OK) ok = false;
    if (ok) Out = std::move(data);
    return ok;
}

}  // namespace MvImage
