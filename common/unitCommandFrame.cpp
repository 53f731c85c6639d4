#include "common/unitCommandFrame.h"

#include <bzlib.h>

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
