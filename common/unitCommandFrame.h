// Binary frames of the command protocol: the byte layout that carries one
// request or answer (a multi-section options text) between the desktop
// program and the database server, plain or compressed with bzip2 or gzip.
//
// The functions here work on byte strings and never log: each end of the
// exchange writes its own log line from a TFrameReadResult.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/unitBytePieces.h"
#include "platform/rtl/SysUtils.h"

// A frame that cannot be written or a compressed rest that cannot be decoded.
MV_DECLARE_EXCEPTION(EFrameError, Exception)

// Frame modes as they travel in the first field.
constexpr int32_t FRAME_MODE_PLAIN = 0;
constexpr int32_t FRAME_MODE_BZIP2 = 1;
constexpr int32_t FRAME_MODE_GZIP = 2;

// A stream integer: 16-bit length (always 4) then a 32-bit little-endian value.
constexpr size_t STREAM_INTEGER_SIZE = 6;
// mode + count + size.
constexpr size_t FRAME_HEADER_SIZE = 3 * STREAM_INTEGER_SIZE;
// Frames shorter than this travel uncompressed.
constexpr size_t FRAME_COMPRESSION_THRESHOLD = 2048;
// bzip2 block size parameter (x 100 000 bytes).
constexpr int FRAME_BZIP2_BLOCK_SIZE = 3;
// deflate level of the gzip mode.
constexpr int FRAME_GZIP_LEVEL = 9;
// Largest frame text (and decompressed rest) a reader accepts unless the
// caller gives another cap: a peer cannot make us allocate more than this.
constexpr size_t DEFAULT_MAX_FRAME_SIZE = 64u * 1024u * 1024u;

// Appends the stream integer of value to out.
void AppendStreamInteger(std::string& out, int32_t value);

// Reads a stream integer at pos. False (pos unchanged) when the bytes end
// inside the field. A length other than 4 is tolerated as the options lists
// do: a shorter one gives the value's low bytes, a longer one is read for its
// first four bytes and the rest skipped.
bool ReadStreamInteger(const char* data, size_t len, size_t& pos, int32_t& value);

// The plain frame (mode 0) of text: mode 0, count 1, size, text.
std::string BuildPlainFrame(const std::string& text);

// The body for mode: the plain frame itself for mode 0, else the mode, the
// length of the plain frame without its mode field, and that rest compressed.
// Throws EFrameError for a mode other than 0, 1 or 2 or a compressor failure.
std::string EncodeFrame(const std::string& plainFrame, int32_t mode);

// BuildPlainFrame + EncodeFrame.
std::string WriteFrame(const std::string& text, int32_t mode);

// The client's choice of mode for a request whose plain frame has this length.
// compressionType is the setting "QXRemoteIntermediateServerCompressionType".
int32_t ChooseRequestFrameMode(size_t plainFrameLength, bool compressionOn,
                               const std::string& compressionType);

// The server's choice of mode for an answer: plain under the threshold, else
// the request's mode, bzip2 for a plain request.
int32_t ChooseAnswerFrameMode(size_t plainFrameLength, int32_t requestMode);

// What a reader accepts from a peer. MaxSize caps the declared decompressed
// length and the size field. MaxRatio (0: none) refuses a compressed frame
// whose output passes that many times the compressed bytes read so far, once
// the output is past RatioFloor bytes; it is checked while inflating, so a
// bomb costs at most RatioFloor bytes. MaxLines and MaxSections (0: none)
// cap the text's lines (section headers included) and section headers.
struct TFrameLimits {
    size_t MaxSize = DEFAULT_MAX_FRAME_SIZE;
    uint32_t MaxRatio = 0;
    size_t RatioFloor = 1u << 20;
    size_t MaxLines = 0;
    size_t MaxSections = 0;
};

// Which field of a frame made the reader refuse it.
enum class TFrameError {
    None,
    Mode,        // mode not 0, 1 or 2 (or the body too short to hold one)
    Count,       // count other than 1
    Size,        // size below 3 or beyond the bytes that follow
    Length,      // the compressed frame's declared length is negative or above the cap
    Decompress,  // compressed data corrupt or shorter than the declared length
    Ratio,       // the compressed data inflates beyond the allowed ratio
    Lines,       // more lines or sections than allowed
};

struct TFrameReadResult {
    TFrameError Error = TFrameError::None;
    int32_t Mode = -1;    // the mode field, as read
    int32_t Value = 0;    // the refused field's value (mode, count, size or length)
    std::string Message;  // for Length and Decompress: what went wrong
    std::string Text;     // the options text, when Error is None
    bool Ok() const { return Error == TFrameError::None; }
};

// Reads one frame body. The text runs from after the size field to the end
// of the (decompressed) body. maxSize caps the declared decompressed length
// and the size field; the decompressor's output grows with what it actually
// produces, so a frame that lies about its length is refused before its
// claimed size is ever allocated.
TFrameReadResult ReadFrame(const char* data, size_t len, size_t maxSize = DEFAULT_MAX_FRAME_SIZE);
// The same with a ratio cap (the line caps are the options reader's).
TFrameReadResult ReadFrame(const char* data, size_t len, const TFrameLimits& limits);
inline TFrameReadResult ReadFrame(const std::string& body,
                                  size_t maxSize = DEFAULT_MAX_FRAME_SIZE) {
    return ReadFrame(body.data(), body.size(), maxSize);
}

// What ReadFrame can tell from a frame's head alone (mode, declared length,
// and whether the compressed bytes could reach that length within the ratio
// cap): a frame refused here is refused by ReadFrame too, without inflating.
TFrameReadResult CheckFrameHead(const char* data, size_t len, const TFrameLimits& limits);

// The decompressed length a compressed frame declares (0 for a plain frame
// or one too short to say), read without decompressing anything.
size_t DeclaredFrameLength(const char* data, size_t len);

// Which end of the exchange writes a rejection log line.
enum class TFrameSide { Client, Server };

// The log lines an end writes for a refused frame. The client adds a dump of
// the body after an unknown mode when the body reads as text. For Length and
// Decompress, Ratio and Lines (which the ends report as exceptions) the line
// is the message.
std::vector<std::string> FrameRejectionLogLines(const TFrameReadResult& r, TFrameSide side,
                                                const char* body = nullptr, size_t bodyLen = 0);

// Raw compressors, exposed for the benchmark and for tests of foreign bytes.
std::string BZip2Compress(const char* data, size_t len);
std::string GZipCompress(const char* data, size_t len);

// Compressed frames of texts Head + Own + Tail that share the compressed
// Tail: a crowd asking for one large answer that differs only in a short
// field near its start (the session echoed in the General section) costs
// one compression of the Tail and, for each frame, one of Head + Own, and
// holds the compressed Tail once. The frames are what EncodeFrame of the
// same plain frame would read back as: a bzip2 frame is one stream whose
// blocks are the own part's and then the Tail's (each a block of its own,
// as bzip2 blocks are independent), with the stream's CRC made up of theirs;
// a gzip frame is one member whose deflate data is the own part flushed to a
// byte boundary and then the Tail's, with their CRC-32 combined.
class TSplicedFrame : public std::enable_shared_from_this<TSplicedFrame> {
public:
    // Held is told of every growth of what this holds (positive) and, at
    // its end, of all of it (negative); it may be empty. Head must be short
    // (it is compressed for every frame): at most kMaxHead bytes.
    static constexpr size_t kMaxHead = 65536;
    TSplicedFrame(std::string Head, std::string Tail, std::function<void(int64_t)> Held = {});
    ~TSplicedFrame();
    TSplicedFrame(const TSplicedFrame&) = delete;
    TSplicedFrame& operator=(const TSplicedFrame&) = delete;

    const std::string& Head() const { return FHead; }
    const std::string& Tail() const { return *FTail; }
    // The body of the frame of Head + Own + Tail in Mode (0, 1 or 2); the
    // pieces keep this object alive (it must be owned by a shared_ptr), so
    // that what it holds is told to Held until the last frame is sent.
    // Throws EFrameError as EncodeFrame does. Safe from several threads at
    // once.
    TBytePieces Encode(const std::string& Own, int32_t Mode) const;

private:
    struct TBZip2Tail;
    struct TGZipTail;
    const TBZip2Tail& BZip2() const;
    const std::string& BZip2Shifted(unsigned Shift) const;
    const TGZipTail& GZip() const;
    void Hold(size_t Bytes) const;

    const std::string FHead;
    const std::shared_ptr<const std::string> FTail;
    std::function<void(int64_t)> FHeld;
    // The compressed Tail, made when a frame first needs it.
    mutable std::mutex FLock;
    mutable std::unique_ptr<TBZip2Tail> FBZip2;
    mutable std::shared_ptr<const std::string> FShifted[8];
    mutable std::unique_ptr<TGZipTail> FGZip;
    mutable int64_t FHeldBytes = 0;
};
