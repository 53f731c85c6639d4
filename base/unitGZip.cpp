/*
 * Puts zlib's streaming deflate and inflate behind the TStream interface, in front of another
 * stream that stays owned by the caller. All zlib state sits in ZState, and FState doubles as the
 * open flag: Close frees it, and later reads or writes just add to FCounter. A writer sends
 * deflate output through one 64 KiB buffer into FStream and needs Close to get the tail out;
 * destroying it unclosed leaves the gzip data cut short. A reader uses the same buffer for input
 * from FStream, refilled by FillInput and HaveInput, and either copies it or inflates it.
 */
#include "base/unitGZip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/rtl/SysUtils.h"

namespace {
constexpr size_t kChunk = 64 * 1024;
}

struct TGZipStrClass::ZState {
    z_stream z{};
    // Set after the zlib init call has succeeded, so a constructor that throws earlier does not
    // make the destructor end a stream that was never initialised.
    bool open = false;
    bool writer = false;
    bool passThrough = false;  // reader over data without the gzip magic
    bool finished = false;     // reader reached the end of the gzip data
    std::vector<uint8_t> buf;  // writer: output chunk; reader: input chunk

    ~ZState() {
        if (open) {
            if (writer)
                deflateEnd(&z);
            else
                inflateEnd(&z);
        }
    }
};

TGZipStrClass::TGZipStrClass(TStream* Stream)
    : FState(std::make_unique<ZState>()), FStream(Stream) {}

TGZipStrClass::~TGZipStrClass() = default;

// The base Read and Write move no data. They stand in for the direction a derived class does not
// override, and still count what was asked for.
int64_t TGZipStrClass::Read(void*, int64_t Count) {
    FCounter += Count;
    return 0;
}

int64_t TGZipStrClass::Write(const void*, int64_t Count) {
    FCounter += Count;
    return 0;
}

int64_t TGZipStrClass::Seek(int64_t, TSeekOrigin) {
    return FCounter;
}

void TGZipStrClass::Close() {
    FState.reset();
}

// ---------------------------------------------------------------- writer

TGZipStream::TGZipStream(TStream* Dest) : TGZipStream(Dest, 9) {}

TGZipStream::TGZipStream(TStream* Dest, int Level) : TGZipStrClass(Dest) {
    if (Dest == nullptr || Level < 0 || Level > 9) throw Exception("Can't gzopen.");
    // windowBits 15 + 16: deflate with the gzip header and trailer.
    if (deflateInit2(&FState->z, Level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Exception("Can't gzopen.");
    FState->open = true;
    FState->writer = true;
    FState->buf.resize(kChunk);
}

std::unique_ptr<TGZipStream> TGZipStream::CreateWithLevel(TStream* Dest, int Level) {
    return std::make_unique<TGZipStream>(Dest, Level);
}

// Returns Count once zlib has taken all the input; compressed bytes may still wait inside zlib for
// a later Write or for Close. A closed stream or a count of zero or less gives 0.
int64_t TGZipStream::Write(const void* Buffer, int64_t Count) {
    FCounter += Count;
    if (Count <= 0 || !FState || !FState->open) return 0;
    z_stream& z = FState->z;
    const Bytef* in = static_cast<const Bytef*>(Buffer);
    int64_t left = Count;
    while (left > 0 || z.avail_in > 0) {
        if (z.avail_in == 0) {
            // avail_in is a 32-bit count, so large buffers go in as slices of at most 1 GiB: 2.5
            // GiB become 1, 1 and 0.5.
            const int64_t slice = std::min<int64_t>(left, 1 << 30);
            z.next_in = const_cast<Bytef*>(in);
            z.avail_in = static_cast<uInt>(slice);
            in += slice;
            left -= slice;
        }
        z.next_out = FState->buf.data();
        z.avail_out = static_cast<uInt>(FState->buf.size());
        if (deflate(&z, Z_NO_FLUSH) == Z_STREAM_ERROR) throw Exception("gzwrite error");
        const size_t have = FState->buf.size() - z.avail_out;
        if (have > 0) FStream->WriteBuffer(FState->buf.data(), static_cast<int64_t>(have));
    }
    return Count;
}

// If finishing fails, the exception leaves FState in place and its destructor still releases
// zlib's memory. After success FState is null, which turns a second call into a plain return.
void TGZipStream::Close() {
    if (!FState || !FState->open) return;
    z_stream& z = FState->z;
    z.next_in = nullptr;
    z.avail_in = 0;
    try {
        // With Z_FINISH, deflate returns Z_OK as long as the output does not fit the buffer. Each
        // round empties the buffer into FStream and calls again until Z_STREAM_END reports the
        // trailer written.
        for (;;) {
            z.next_out = FState->buf.data();
            z.avail_out = static_cast<uInt>(FState->buf.size());
            const int rc = deflate(&z, Z_FINISH);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                throw Exception("gzclose error!");
            const size_t have = FState->buf.size() - z.avail_out;
            if (have > 0) FStream->WriteBuffer(FState->buf.data(), static_cast<int64_t>(have));
            if (rc == Z_STREAM_END) break;
        }
    } catch (const Exception&) {
        throw Exception("gzclose error!");
    }
    FState.reset();
}

// ---------------------------------------------------------------- reader

TGUnzipStream::TGUnzipStream(TStream* Source) : TGZipStrClass(Source) {
    if (Source == nullptr) throw Exception("Can't gzopen.");
    FState->buf.resize(kChunk);
    if (inflateInit2(&FState->z, 15 + 16) != Z_OK) throw Exception("Can't gzopen.");
    FState->open = true;
    // Like zlib's file reader, data without the gzip magic is delivered as it is.
    z_stream& z = FState->z;
    // A source of a single byte cannot hold the magic and is passed through as plain data. An
    // empty one is marked finished below, so its first Read returns 0 and does not raise an
    // unexpected end of file.
    FState->passThrough = !(HaveInput(2) && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b);
    if (z.avail_in == 0) FState->finished = true;
}

// Refills only an empty buffer, because the read overwrites it from the start. False means the
// source has no more bytes.
bool TGUnzipStream::FillInput() {
    z_stream& z = FState->z;
    if (z.avail_in > 0) return true;
    const int64_t n = FStream->Read(FState->buf.data(), static_cast<int64_t>(FState->buf.size()));
    z.next_in = FState->buf.data();
    z.avail_in = n > 0 ? static_cast<uInt>(n) : 0;
    return z.avail_in > 0;
}

// Unlike FillInput, this keeps the unread bytes, since the two magic bytes may arrive in different
// reads of the source. Bytes must not exceed the buffer size.
bool TGUnzipStream::HaveInput(uInt Bytes) {
    z_stream& z = FState->z;
    if (z.avail_in >= Bytes) return true;
    // Move what is left to the front and top the buffer up.
    if (z.avail_in > 0) std::memmove(FState->buf.data(), z.next_in, z.avail_in);
    z.next_in = FState->buf.data();
    while (z.avail_in < Bytes) {
        const int64_t n = FStream->Read(FState->buf.data() + z.avail_in,
                                        static_cast<int64_t>(FState->buf.size() - z.avail_in));
        if (n <= 0) return false;
        z.avail_in += static_cast<uInt>(n);
    }
    return true;
}

int64_t TGUnzipStream::Read(void* Buffer, int64_t Count) {
    FCounter += Count;
    if (Count <= 0 || !FState || !FState->open || FState->finished) return 0;
    z_stream& z = FState->z;
    uint8_t* out = static_cast<uint8_t*>(Buffer);
    Count = std::min<int64_t>(Count, 1 << 30);  // a read may deliver fewer bytes than asked for

    if (FState->passThrough) {
        int64_t done = 0;
        while (done < Count && FillInput()) {
            const uInt n = std::min<uInt>(z.avail_in, static_cast<uInt>(Count - done));
            std::memcpy(out + done, z.next_in, n);
            z.next_in += n;
            z.avail_in -= n;
            done += n;
        }
        return done;
    }

    z.next_out = out;
    z.avail_out = static_cast<uInt>(Count);
    while (z.avail_out > 0) {
        // Input running out here means the gzip data stopped before its trailer, as a complete
        // member would have ended the loop through Z_STREAM_END.
        if (!FillInput()) throw Exception("unexpected end of file");
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            // Another member may follow; anything else after a member is ignored,
            // as zlib's own reader does.
            if (!HaveInput(2) || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b) {
                FState->finished = true;
                break;
            }
            // The reset leaves next_in, avail_in and the output position alone, so the next member
            // continues right behind the last one in the same Read.
            inflateReset(&z);
            continue;
        }
        if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR)
            throw Exception(z.msg ? z.msg : "data error");
        // Z_BUF_ERROR with input left means no progress was possible: only when
        // the output is full, which ends the loop anyway.
    }
    const int64_t got = Count - static_cast<int64_t>(z.avail_out);
    FTotalOut += got;
    // The total runs over all inflating reads: with a limit of 100, two reads of 60 bytes each
    // raise at the second, when the total is 120. A negative limit turns the check off.
    if (FMaxOutput >= 0 && FTotalOut > FMaxOutput)
        throw Exception("Decompressed data exceeds the allowed size");
    return got;
}

void TGUnzipStream::Close() {
    if (!FState) return;
    // Give back what was read ahead, so the source stands after what was used.
    const uInt unused = FState->z.avail_in;
    FState.reset();
    if (unused > 0) FStream->Seek(-static_cast<int64_t>(unused), soCurrent);
}
