#include "common/unitCommandFrame.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/unitGZip.h"
#include "platform/rtl/Classes.h"

namespace {

// Decompressed output grows in steps of at most this much, so memory follows
// what the data really yields rather than what the frame claims.
constexpr size_t DECOMPRESS_STEP = 256 * 1024;

int32_t ReadLE32(const unsigned char* p) {
    uint32_t v =
        uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    return static_cast<int32_t>(v);
}

std::string IntText(int64_t v) {
    return std::to_string(v);
}

// Grows out towards `wanted` bytes by one step and returns the new room.
size_t GrowOutput(std::string& out, size_t produced, size_t wanted) {
    size_t target = std::min(wanted, produced + std::max<size_t>(DECOMPRESS_STEP, produced));
    out.resize(target);
    return target - produced;
}

// Decompresses bzip2 data until `wanted` bytes are out. Throws EFrameError
// for corrupt data or data that ends early.
// Thrown when the output outgrows the ratio cap.
MV_DECLARE_EXCEPTION(EFrameRatio, EFrameError)

void CheckRatio(size_t produced, size_t consumed, const TFrameLimits& limits) {
    if (limits.MaxRatio == 0 || produced <= limits.RatioFloor) return;
    if (produced / std::max<size_t>(consumed, 1) >= limits.MaxRatio)
        throw EFrameRatio("Compressed frame refused: " + IntText(int64_t(consumed)) +
                          " bytes inflate to more than " + IntText(int64_t(produced)) +
                          " bytes (limit " + IntText(limits.MaxRatio) + " times)");
}

std::string BZip2DecompressExactly(const char* data, size_t len, size_t wanted,
                                   const TFrameLimits& limits) {
    bz_stream s;
    std::memset(&s, 0, sizeof s);
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        throw EFrameError("bzip2 decompressor could not start");
    std::string out;
    size_t produced = 0;
    size_t inPos = 0;
    int rc = BZ_OK;
    try {
        while (produced < wanted) {
            size_t room = GrowOutput(out, produced, wanted);
            // bz_stream counts in unsigned int: feed at most 1 GiB at a time.
            size_t inChunk = std::min<size_t>(len - inPos, 1u << 30);
            s.next_in = const_cast<char*>(data + inPos);
            s.avail_in = static_cast<unsigned>(inChunk);
            s.next_out = out.data() + produced;
            s.avail_out = static_cast<unsigned>(std::min<size_t>(room, 1u << 30));
            unsigned outBefore = s.avail_out;
            rc = BZ2_bzDecompress(&s);
            inPos += inChunk - s.avail_in;
            produced += outBefore - s.avail_out;
            CheckRatio(produced, inPos, limits);
            if (rc == BZ_STREAM_END) break;
            if (rc != BZ_OK)
                throw EFrameError("bzip2 data error (" + IntText(rc) + ") after " +
                                  IntText(produced) + " of " + IntText(wanted) + " bytes");
            if (inPos >= len && outBefore == s.avail_out)
                break;  // input used up and nothing more comes out: truncated
        }
    } catch (...) {
        BZ2_bzDecompressEnd(&s);
        throw;
    }
    BZ2_bzDecompressEnd(&s);
    if (produced < wanted)
        throw EFrameError("Compressed frame data ends after " + IntText(produced) + " of " +
                          IntText(wanted) + " bytes");
    out.resize(wanted);
    return out;
}

// A read-only stream over bytes the caller keeps alive, so the gzip reader
// works on the received body without a copy.
class TByteView : public TStream {
public:
    TByteView(const char* data, size_t len) : FData(data), FLen(int64_t(len)) {}
    int64_t Read(void* buffer, int64_t count) override {
        int64_t n = std::max<int64_t>(0, std::min(count, FLen - FPos));
        if (n > 0) std::memcpy(buffer, FData + FPos, size_t(n));
        FPos += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPos : FLen;
        FPos = std::clamp<int64_t>(base + offset, 0, FLen);
        return FPos;
    }
    int64_t Size() override { return FLen; }

private:
    const char* FData;
    int64_t FLen;
    int64_t FPos = 0;
};

// gzip data until `wanted` bytes are out, through the suite's gzip reader
// (which passes data without the gzip magic through as it stands).
std::string GZipDecompressExactly(const char* data, size_t len, size_t wanted,
                                  const TFrameLimits& limits) {
    TByteView source(data, len);
    std::string out;
    size_t produced = 0;
    try {
        TGUnzipStream unzip(&source);
        unzip.SetMaxOutput(int64_t(wanted));
        while (produced < wanted) {
            size_t room = GrowOutput(out, produced, wanted);
            int64_t n = unzip.Read(out.data() + produced, int64_t(room));
            if (n <= 0) break;
            produced += size_t(n);
            CheckRatio(produced, size_t(source.Position()), limits);
        }
        unzip.Close();
    } catch (const EFrameRatio&) {
        throw;
    } catch (const Exception& e) {
        throw EFrameError("gzip data error after " + IntText(produced) + " of " + IntText(wanted) +
                          " bytes: " + e.Message());
    }
    if (produced < wanted)
        throw EFrameError("Compressed frame data ends after " + IntText(produced) + " of " +
                          IntText(wanted) + " bytes");
    out.resize(wanted);
    return out;
}

bool BodyReadsAsText(const char* data, size_t len) {
    return data != nullptr && std::memchr(data, 0, len) == nullptr;
}

}  // namespace

void AppendStreamInteger(std::string& out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    const char bytes[STREAM_INTEGER_SIZE] = {4,
                                             0,
                                             char(v & 0xFF),
                                             char((v >> 8) & 0xFF),
                                             char((v >> 16) & 0xFF),
                                             char((v >> 24) & 0xFF)};
    out.append(bytes, STREAM_INTEGER_SIZE);
}

bool ReadStreamInteger(const char* data, size_t len, size_t& pos, int32_t& value) {
    if (pos > len || len - pos < 2) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(data + pos);
    size_t n = size_t(p[0]) | (size_t(p[1]) << 8);
    if (len - pos - 2 < n) return false;
    unsigned char bytes[4] = {0, 0, 0, 0};
    std::memcpy(bytes, p + 2, std::min<size_t>(n, 4));
    value = ReadLE32(bytes);
    pos += 2 + n;
    return true;
}

std::string BuildPlainFrame(const std::string& text) {
    std::string frame;
    frame.reserve(FRAME_HEADER_SIZE + text.size());
    AppendStreamInteger(frame, FRAME_MODE_PLAIN);
    AppendStreamInteger(frame, 1);
    AppendStreamInteger(frame, 0);  // size, patched once the text is in
    frame += text;
    if (frame.size() - FRAME_HEADER_SIZE > size_t(std::numeric_limits<int32_t>::max()))
        throw EFrameError("Frame text too large: " + IntText(int64_t(text.size())) + " bytes");
    std::string size;
    AppendStreamInteger(size, static_cast<int32_t>(frame.size() - FRAME_HEADER_SIZE));
    frame.replace(2 * STREAM_INTEGER_SIZE, STREAM_INTEGER_SIZE, size);
    return frame;
}

std::string EncodeFrame(const std::string& plainFrame, int32_t mode) {
    if (mode == FRAME_MODE_PLAIN) return plainFrame;
    if (mode != FRAME_MODE_BZIP2 && mode != FRAME_MODE_GZIP)
        throw EFrameError("Unknown frame mode: " + IntText(mode));
    if (plainFrame.size() < FRAME_HEADER_SIZE) throw EFrameError("Not a plain frame");
    const char* rest = plainFrame.data() + STREAM_INTEGER_SIZE;
    size_t restLen = plainFrame.size() - STREAM_INTEGER_SIZE;
    std::string body;
    AppendStreamInteger(body, mode);
    AppendStreamInteger(body, static_cast<int32_t>(restLen));
    body += mode == FRAME_MODE_BZIP2 ? BZip2Compress(rest, restLen) : GZipCompress(rest, restLen);
    return body;
}

std::string WriteFrame(const std::string& text, int32_t mode) {
    return EncodeFrame(BuildPlainFrame(text), mode);
}

int32_t ChooseRequestFrameMode(size_t plainFrameLength, bool compressionOn,
                               const std::string& compressionType) {
    if (!compressionOn || plainFrameLength < FRAME_COMPRESSION_THRESHOLD) return FRAME_MODE_PLAIN;
    // A setting that trims to nothing (blanks and control characters) means
    // the default, bzip2; the named values are compared untrimmed.
    bool blank = true;
    for (char c : compressionType)
        if (static_cast<unsigned char>(c) > ' ') blank = false;
    if (blank) return FRAME_MODE_BZIP2;
    auto equalsNoCase = [&](const char* word) {
        size_t n = std::strlen(word);
        if (compressionType.size() != n) return false;
        for (size_t i = 0; i < n; ++i) {
            char c = compressionType[i];
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
            if (c != word[i]) return false;
        }
        return true;
    };
    if (equalsNoCase("BZIP")) return FRAME_MODE_BZIP2;
    if (equalsNoCase("GZIP")) return FRAME_MODE_GZIP;
    return FRAME_MODE_PLAIN;
}

int32_t ChooseAnswerFrameMode(size_t plainFrameLength, int32_t requestMode) {
    if (plainFrameLength < FRAME_COMPRESSION_THRESHOLD) return FRAME_MODE_PLAIN;
    if (requestMode == FRAME_MODE_GZIP) return FRAME_MODE_GZIP;
    return FRAME_MODE_BZIP2;
}

TFrameReadResult ReadFrame(const char* data, size_t len, size_t maxSize) {
    TFrameLimits limits;
    limits.MaxSize = maxSize;
    return ReadFrame(data, len, limits);
}

namespace {

// The mode and, for a compressed frame, the declared length: checked before
// anything is inflated. Pos is left after the fields read.
TFrameReadResult ReadFrameHead(const char* data, size_t len, const TFrameLimits& limits,
                               size_t& pos, int32_t& length) {
    const size_t maxSize = limits.MaxSize;
    TFrameReadResult r;
    pos = 0;
    length = -1;
    if (!ReadStreamInteger(data, len, pos, r.Mode)) r.Mode = -1;
    if (r.Mode < FRAME_MODE_PLAIN || r.Mode > FRAME_MODE_GZIP) {
        r.Error = TFrameError::Mode;
        r.Value = r.Mode;
        return r;
    }
    if (r.Mode == FRAME_MODE_PLAIN) return r;
    if (!ReadStreamInteger(data, len, pos, length) || length < 0 || size_t(length) > maxSize) {
        r.Error = TFrameError::Length;
        r.Value = length;
        r.Message = "Illegal frame length: " + IntText(length) + " (limit " +
                    IntText(int64_t(maxSize)) + " bytes)";
        return r;
    }
    // The data must inflate to exactly the declared length, and the ratio is
    // checked against the compressed bytes read so far, never more than all
    // of them: a length that all of them could not reach within the ratio is
    // refused at the end of inflating at the latest, so it is refused now,
    // without the work.
    const size_t compressed = std::max<size_t>(len - pos, 1);
    if (limits.MaxRatio != 0 && size_t(length) > limits.RatioFloor &&
        size_t(length) / compressed >= limits.MaxRatio) {
        r.Error = TFrameError::Ratio;
        r.Value = length;
        r.Message = "Compressed frame refused: " + IntText(int64_t(len - pos)) +
                    " bytes cannot inflate to " + IntText(length) + " bytes (limit " +
                    IntText(limits.MaxRatio) + " times)";
    }
    return r;
}

}  // namespace

TFrameReadResult CheckFrameHead(const char* data, size_t len, const TFrameLimits& limits) {
    size_t pos = 0;
    int32_t length = -1;
    return ReadFrameHead(data, len, limits, pos, length);
}

TFrameReadResult ReadFrame(const char* data, size_t len, const TFrameLimits& limits) {
    const size_t maxSize = limits.MaxSize;
    size_t pos = 0;
    int32_t length = -1;
    TFrameReadResult r = ReadFrameHead(data, len, limits, pos, length);
    if (!r.Ok()) return r;

    // From here the fields are read from `rest`: the body itself or the
    // decompressed rest of a compressed frame.
    std::string decompressed;
    const char* rest = data;
    size_t restLen = len;
    if (r.Mode != FRAME_MODE_PLAIN) {
        try {
            decompressed =
                r.Mode == FRAME_MODE_BZIP2
                    ? BZip2DecompressExactly(data + pos, len - pos, size_t(length), limits)
                    : GZipDecompressExactly(data + pos, len - pos, size_t(length), limits);
        } catch (const EFrameRatio& e) {
            r.Error = TFrameError::Ratio;
            r.Value = length;
            r.Message = e.what();
            return r;
        } catch (const EFrameError& e) {
            r.Error = TFrameError::Decompress;
            r.Value = length;
            r.Message = e.what();
            return r;
        }
        rest = decompressed.data();
        restLen = decompressed.size();
        pos = 0;
    }

    int32_t count = -1;
    if (!ReadStreamInteger(rest, restLen, pos, count)) count = -1;
    if (count != 1) {
        r.Error = TFrameError::Count;
        r.Value = count;
        return r;
    }
    int32_t size = -1;
    if (!ReadStreamInteger(rest, restLen, pos, size)) size = -1;
    if (size < 3 || size_t(size) > restLen - pos || size_t(size) > maxSize) {
        r.Error = TFrameError::Size;
        r.Value = size;
        return r;
    }
    // The writers never put bytes after the text; should a peer do so, they
    // are read with the text, as every reader of these frames does.
    r.Text.assign(rest + pos, restLen - pos);
    return r;
}

size_t DeclaredFrameLength(const char* data, size_t len) {
    size_t pos = 0;
    int32_t mode = -1, length = -1;
    if (!ReadStreamInteger(data, len, pos, mode) || mode == FRAME_MODE_PLAIN) return 0;
    if (!ReadStreamInteger(data, len, pos, length) || length < 0) return 0;
    return size_t(length);
}

std::vector<std::string> FrameRejectionLogLines(const TFrameReadResult& r, TFrameSide side,
                                                const char* body, size_t bodyLen) {
    const bool client = side == TFrameSide::Client;
    std::vector<std::string> lines;
    switch (r.Error) {
        case TFrameError::None:
            break;
        case TFrameError::Mode:
            lines.push_back(
                (client ? "[Sync] Unknown protocol mode: " : "[Critical] Unknown protocol mode: ") +
                IntText(r.Value));
            if (client && BodyReadsAsText(body, bodyLen)) {
                // A few KiB show what answered (an error page, a proxy); a
                // large body would only flood the log.
                constexpr size_t dumpLimit = 4096;
                std::string dump(body, std::min(bodyLen, dumpLimit));
                if (bodyLen > dumpLimit) dump += "... (" + std::to_string(bodyLen) + " bytes)";
                lines.push_back("[Sync] Server's reply dump: " + dump);
            }
            break;
        case TFrameError::Count:
            lines.push_back(
                (client ? "[Sync] Illegal replay count: " : "[Critical] Illegal command count: ") +
                IntText(r.Value));
            break;
        case TFrameError::Size:
            lines.push_back(
                (client ? "[Sync] Illegal replay size: " : "[Critical] Illegal command size: ") +
                IntText(r.Value));
            break;
        case TFrameError::Length:
        case TFrameError::Decompress:
        case TFrameError::Ratio:
        case TFrameError::Lines:
            lines.push_back(r.Message);
            break;
    }
    return lines;
}

namespace {

// The work memory of one bzip2 compression: the blocks the library asked for,
// kept for the next compression, which asks for the same sizes.
struct TBZip2Work {
    struct TBlock {
        size_t Size;
        void* Memory;
        bool Lent;
    };
    std::vector<TBlock> Blocks;

    ~TBZip2Work() {
        for (const TBlock& b : Blocks) std::free(b.Memory);
    }

    static void* Alloc(void* Opaque, int Items, int Size) {
        auto* w = static_cast<TBZip2Work*>(Opaque);
        const size_t bytes = size_t(Items) * size_t(Size);
        for (TBlock& b : w->Blocks)
            if (!b.Lent && b.Size == bytes) {
                b.Lent = true;
                return b.Memory;
            }
        void* m = std::malloc(bytes);
        if (m == nullptr) return nullptr;
        try {
            w->Blocks.push_back({bytes, m, true});
        } catch (...) {
            std::free(m);
            return nullptr;
        }
        return m;
    }

    static void Free(void* Opaque, void* Memory) {
        for (TBlock& b : static_cast<TBZip2Work*>(Opaque)->Blocks)
            if (b.Memory == Memory) b.Lent = false;
    }
};

// bzip2 needs about 2.7 MB of work memory at the frame's block size (its
// sort arrays and frequency table) for every compression, however short the
// input. The server hands allocations of a MiB or more to the system, which
// maps and zeroes them afresh each time: compressing a 4 KB answer cost more
// in page faults and unmapping than in compressing. Work memory is therefore
// lent from a pool of at most one set per processor (a compression takes one
// processor while it runs); the compressed bytes are the library's own.
class TBZip2WorkPool {
public:
    std::unique_ptr<TBZip2Work> Take() {
        std::lock_guard<std::mutex> g(FLock);
        if (FFree.empty()) return std::make_unique<TBZip2Work>();
        std::unique_ptr<TBZip2Work> w = std::move(FFree.back());
        FFree.pop_back();
        return w;
    }
    void Give(std::unique_ptr<TBZip2Work> Work) {
        std::lock_guard<std::mutex> g(FLock);
        if (FFree.size() < FKept) FFree.push_back(std::move(Work));
    }

private:
    std::mutex FLock;
    std::vector<std::unique_ptr<TBZip2Work>> FFree;
    const size_t FKept = std::max(2u, std::thread::hardware_concurrency());
};

TBZip2WorkPool& BZip2WorkPool() {
    static TBZip2WorkPool pool;
    return pool;
}

}  // namespace

std::string BZip2Compress(const char* data, size_t len) {
    if (len > std::numeric_limits<unsigned>::max() / 2)
        throw EFrameError("Frame too large to compress: " + IntText(int64_t(len)) + " bytes");
    // bzip2's documented worst case: 1% larger plus 600 bytes.
    const unsigned room = static_cast<unsigned>(len + len / 100 + 600);
    std::string out(room, '\0');
    std::unique_ptr<TBZip2Work> work = BZip2WorkPool().Take();
    bz_stream s{};
    s.bzalloc = &TBZip2Work::Alloc;
    s.bzfree = &TBZip2Work::Free;
    s.opaque = work.get();
    int rc = BZ2_bzCompressInit(&s, FRAME_BZIP2_BLOCK_SIZE, 0, 0);
    if (rc == BZ_OK) {
        s.next_in = const_cast<char*>(data);
        s.avail_in = static_cast<unsigned>(len);
        s.next_out = out.data();
        s.avail_out = room;
        // With room for the worst case the whole input goes in one call; an
        // unfinished stream means the room was short.
        rc = BZ2_bzCompress(&s, BZ_FINISH);
        rc = rc == BZ_STREAM_END ? BZ_OK : rc == BZ_FINISH_OK ? BZ_OUTBUFF_FULL : rc;
        const unsigned produced = s.total_out_lo32;
        BZ2_bzCompressEnd(&s);
        out.resize(produced);
    }
    BZip2WorkPool().Give(std::move(work));
    if (rc != BZ_OK) throw EFrameError("bzip2 compression failed (" + IntText(rc) + ")");
    return out;
}

std::string GZipCompress(const char* data, size_t len) {
    TStringStream dest;
    TGZipStream zip(&dest, FRAME_GZIP_LEVEL);
    if (zip.Write(data, int64_t(len)) != int64_t(len))
        throw EFrameError("Unable to write data to gzip stream!");
    zip.Close();
    return dest.DataString();
}

// ---- Frames around a shared text --------------------------------------------------

namespace {

// Bits packed most significant first, as bzip2 writes them.
class TBitString {
public:
    explicit TBitString(std::string Start = {})
        : FBytes(std::move(Start)), FBits(FBytes.size() * 8) {}
    size_t Bits() const { return FBits; }
    std::string& Bytes() { return FBytes; }
    void AppendBits(uint64_t Value, unsigned Count) {
        for (unsigned i = Count; i-- > 0;) {
            if (FBits % 8 == 0) FBytes.push_back('\0');
            if ((Value >> i) & 1u)
                FBytes.back() = char(uint8_t(FBytes.back()) | (0x80u >> (FBits % 8)));
            ++FBits;
        }
    }
    // Count bits from Src, which begins at a byte boundary.
    void AppendAligned(const char* Src, size_t Count) {
        const auto* s = reinterpret_cast<const uint8_t*>(Src);
        const size_t whole = Count / 8;
        const unsigned shift = unsigned(FBits % 8);
        if (shift == 0) {
            FBytes.append(Src, whole);
        } else {
            FBytes.reserve(FBytes.size() + whole + 1);
            for (size_t i = 0; i < whole; ++i) {
                FBytes.back() = char(uint8_t(FBytes.back()) | (s[i] >> shift));
                FBytes.push_back(char(uint8_t(s[i] << (8 - shift))));
            }
        }
        FBits += whole * 8;
        if (const unsigned rest = unsigned(Count % 8)) AppendBits(s[whole] >> (8 - rest), rest);
    }

private:
    std::string FBytes;
    size_t FBits;
};

uint64_t BitsAt(const std::string& S, size_t Bit, unsigned Count) {
    uint64_t v = 0;
    for (unsigned i = 0; i < Count; ++i, ++Bit)
        v = (v << 1) | ((uint8_t(S[Bit / 8]) >> (7 - Bit % 8)) & 1u);
    return v;
}

constexpr uint64_t kBZip2EndMagic = 0x177245385090ull;
constexpr uint64_t kBZip2BlockMagic = 0x314159265359ull;
constexpr size_t kBZip2HeaderBits = 32;
// Input of this size always makes one bzip2 block at the frame's block size:
// its first run-length step grows data by at most a quarter.
constexpr size_t kBZip2OneBlockInput = 200000;

uint32_t RotateLeft(uint32_t V, unsigned N) {
    N %= 32;
    return N == 0 ? V : (V << N) | (V >> (32 - N));
}

// The one block of a bzip2 stream that holds one: its length in bits after
// the stream's header, and its CRC (which is the stream's).
void OneBZip2Block(const std::string& Stream, size_t& Bits, uint32_t& Crc) {
    const size_t total = Stream.size() * 8;
    for (size_t pad = 0; pad < 8; ++pad) {
        if (total < pad + 80 + kBZip2HeaderBits + 80) break;
        const size_t end = total - pad - 80;
        if (BitsAt(Stream, end, 48) != kBZip2EndMagic) continue;
        if (pad > 0 && BitsAt(Stream, total - pad, unsigned(pad)) != 0) continue;
        Crc = uint32_t(BitsAt(Stream, end + 48, 32));
        // One block: the stream's CRC is the block's own.
        if (BitsAt(Stream, kBZip2HeaderBits, 48) != kBZip2BlockMagic ||
            uint32_t(BitsAt(Stream, kBZip2HeaderBits + 48, 32)) != Crc)
            break;
        Bits = end - kBZip2HeaderBits;
        return;
    }
    throw EFrameError("bzip2 stream is not one block");
}

std::string RawDeflate(const char* Data, size_t Len, int WindowBits, int Flush) {
    z_stream z{};
    if (deflateInit2(&z, FRAME_GZIP_LEVEL, Z_DEFLATED, WindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw EFrameError("Unable to write data to gzip stream!");
    std::string out(deflateBound(&z, uLong(Len)) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data));
    z.avail_in = uInt(Len);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Flush);
    const bool ok = Flush == Z_FINISH ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (!ok) throw EFrameError("Unable to write data to gzip stream!");
    return out;
}

void AppendLE32(std::string& Out, uint32_t V) {
    for (int i = 0; i < 4; ++i) Out.push_back(char((V >> (8 * i)) & 0xFF));
}

}  // namespace

// The Tail's bzip2 blocks one after another from a byte boundary, their
// number and their CRCs combined as the stream's CRC combines them.
struct TSplicedFrame::TBZip2Tail {
    std::shared_ptr<const std::string> Blocks;
    size_t Bits = 0;
    uint32_t Count = 0;
    uint32_t Crc = 0;
};

struct TSplicedFrame::TGZipTail {
    std::shared_ptr<const std::string> Deflated;  // raw deflate, final block last
    uint32_t Crc = 0;
};

TSplicedFrame::TSplicedFrame(std::string Head, std::string Tail, std::function<void(int64_t)> Held)
    : FHead(std::move(Head)),
      FTail(std::make_shared<const std::string>(std::move(Tail))),
      FHeld(std::move(Held)) {
    if (FHead.size() > kMaxHead) throw EFrameError("Shared frame head too long");
    Hold(FHead.size() + FTail->size());
}

TSplicedFrame::~TSplicedFrame() {
    if (FHeld && FHeldBytes) FHeld(-FHeldBytes);
}

void TSplicedFrame::Hold(size_t Bytes) const {
    FHeldBytes += int64_t(Bytes);
    if (FHeld) FHeld(int64_t(Bytes));
}

const TSplicedFrame::TBZip2Tail& TSplicedFrame::BZip2() const {
    if (FBZip2) return *FBZip2;
    auto made = std::make_unique<TBZip2Tail>();
    TBitString blocks;
    for (size_t at = 0; at < FTail->size(); at += kBZip2OneBlockInput) {
        const std::string stream =
            BZip2Compress(FTail->data() + at, std::min(kBZip2OneBlockInput, FTail->size() - at));
        size_t bits = 0;
        uint32_t crc = 0;
        OneBZip2Block(stream, bits, crc);
        blocks.AppendAligned(stream.data() + kBZip2HeaderBits / 8, bits);
        made->Crc = RotateLeft(made->Crc, 1) ^ crc;
        ++made->Count;
    }
    made->Bits = blocks.Bits();
    made->Blocks = std::make_shared<const std::string>(std::move(blocks.Bytes()));
    Hold(made->Blocks->size());
    FBZip2 = std::move(made);
    return *FBZip2;
}

// The Tail's blocks after Shift bits of zeros: for an own part whose bits end
// Shift bits into a byte. Made for the shifts frames need.
const std::string& TSplicedFrame::BZip2Shifted(unsigned Shift) const {
    const TBZip2Tail& tail = BZip2();
    if (Shift == 0) return *tail.Blocks;
    if (!FShifted[Shift]) {
        TBitString shifted;
        shifted.AppendBits(0, Shift);
        shifted.AppendAligned(tail.Blocks->data(), tail.Bits);
        FShifted[Shift] = std::make_shared<const std::string>(std::move(shifted.Bytes()));
        Hold(FShifted[Shift]->size());
    }
    return *FShifted[Shift];
}

const TSplicedFrame::TGZipTail& TSplicedFrame::GZip() const {
    if (FGZip) return *FGZip;
    auto made = std::make_unique<TGZipTail>();
    made->Deflated = std::make_shared<const std::string>(
        RawDeflate(FTail->data(), FTail->size(), -15, Z_FINISH));
    made->Crc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(FTail->data()), uInt(FTail->size())));
    Hold(made->Deflated->size());
    FGZip = std::move(made);
    return *FGZip;
}

TBytePieces TSplicedFrame::Encode(const std::string& Own, int32_t Mode) const {
    if (Mode != FRAME_MODE_PLAIN && Mode != FRAME_MODE_BZIP2 && Mode != FRAME_MODE_GZIP)
        throw EFrameError("Unknown frame mode: " + IntText(Mode));
    const size_t textLen = FHead.size() + Own.size() + FTail->size();
    if (textLen + FRAME_HEADER_SIZE > size_t(std::numeric_limits<int32_t>::max()))
        throw EFrameError("Frame text too large: " + IntText(int64_t(textLen)) + " bytes");
    // The plain frame up to the Tail, without its mode field.
    std::string rest;
    AppendStreamInteger(rest, 1);
    AppendStreamInteger(rest, int32_t(textLen));
    rest += FHead;
    rest += Own;
    TBytePieces p;
    AppendStreamInteger(p.Before, Mode);
    if (FTail->empty()) {
        p.Before = EncodeFrame(BuildPlainFrame(FHead + Own), Mode);
        return p;
    }
    if (Mode == FRAME_MODE_PLAIN) {
        p.Before += rest;
        p.Shared = std::shared_ptr<const std::string>(shared_from_this(), FTail.get());
        p.Length = FTail->size();
        return p;
    }
    AppendStreamInteger(p.Before, int32_t(rest.size() + FTail->size()));
    if (Mode == FRAME_MODE_GZIP) {
        std::lock_guard<std::mutex> g(FLock);
        const TGZipTail& tail = GZip();
        const uint32_t crc =
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(rest.data()), uInt(rest.size())));
        // The own part with the gzip header, flushed to a byte boundary and
        // left open: the Tail's final block ends the deflate data.
        p.Before += RawDeflate(rest.data(), rest.size(), 15 + 16, Z_SYNC_FLUSH);
        p.Shared = std::shared_ptr<const std::string>(shared_from_this(), tail.Deflated.get());
        p.Length = tail.Deflated->size();
        AppendLE32(p.After, uint32_t(crc32_combine(crc, tail.Crc, z_off_t(FTail->size()))));
        AppendLE32(p.After, uint32_t(rest.size() + FTail->size()));
        return p;
    }
    const std::string own = BZip2Compress(rest.data(), rest.size());
    size_t ownBits = 0;
    uint32_t ownCrc = 0;
    OneBZip2Block(own, ownBits, ownCrc);
    TBitString before;
    before.AppendAligned(own.data(), kBZip2HeaderBits + ownBits);
    const unsigned shift = unsigned(before.Bits() % 8);
    std::lock_guard<std::mutex> g(FLock);
    const TBZip2Tail& tail = BZip2();
    const std::string& shifted = BZip2Shifted(shift);
    p.Shared = std::shared_ptr<const std::string>(shared_from_this(), &shifted);
    // The byte the own part's last bits share with the Tail's first ones.
    if (shift != 0 && !shifted.empty()) {
        before.Bytes().back() = char(uint8_t(before.Bytes().back()) | uint8_t(shifted[0]));
        p.From = 1;
    }
    p.Before += before.Bytes();
    const size_t end = shift + tail.Bits;
    p.Length = end / 8 - p.From;
    TBitString after;
    if (end % 8) after.AppendBits(uint8_t(shifted[end / 8]) >> (8 - end % 8), unsigned(end % 8));
    after.AppendBits(kBZip2EndMagic, 48);
    after.AppendBits(RotateLeft(ownCrc, tail.Count) ^ tail.Crc, 32);
    p.After = std::move(after.Bytes());
    return p;
}
