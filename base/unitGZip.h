#pragma once
// Gzip (RFC 1952) in front of an in-memory stream: TGZipStream compresses
// what is written to it into the stream it was given, TGUnzipStream
// decompresses that stream's gzip data as it is read. Data that does not start
// with the gzip magic is passed through unchanged by the reader.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.h"

class TGZipStrClass : public TStream {
public:
    ~TGZipStrClass() override;

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    // Returns the byte counter whatever the arguments: the sum of the counts
    // asked for by every read or write (not the counts done).
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;

    // Finishes the gzip data; for a writer the rest of the compressed data and
    // the trailer reach the memory stream only here. Raises "gzclose error!"
    // when finishing fails. Safe to call twice.
    virtual void Close();

protected:
    // Stream: not owned; it must stay alive while this object is in use.
    explicit TGZipStrClass(TStream* Stream);

    struct ZState;
    std::unique_ptr<ZState> FState;
    TStream* FStream;
    int64_t FCounter = 0;
};

class TGZipStream : public TGZipStrClass {
public:
    // Level 9.
    explicit TGZipStream(TStream* Dest);
    // Level 0..9; any other level raises "Can't gzopen.".
    TGZipStream(TStream* Dest, int Level);
    static std::unique_ptr<TGZipStream> CreateWithLevel(TStream* Dest, int Level);

    int64_t Write(const void* Buffer, int64_t Count) override;
    void Close() override;
};

class TGUnzipStream : public TGZipStrClass {
public:
    // Reads Source from its current position. Source: not owned.
    explicit TGUnzipStream(TStream* Source);

    // Decompressed bytes delivered (0 at the end); a damaged or truncated
    // stream raises an Exception with zlib's error text.
    int64_t Read(void* Buffer, int64_t Count) override;
    void Close() override;

    // Output beyond this many bytes is refused with an error, so that a small
    // hostile body cannot make a reader allocate without bound.
    static constexpr int64_t DefaultMaxOutput = int64_t(256) << 20;
    void SetMaxOutput(int64_t Bytes) { FMaxOutput = Bytes; }
    int64_t MaxOutput() const { return FMaxOutput; }

private:
    bool FillInput();
    bool HaveInput(unsigned Bytes);

    int64_t FMaxOutput = DefaultMaxOutput;
    int64_t FTotalOut = 0;
};
