#pragma once
// The suite's own memory stream: a bounded buffer that grows in steps, used
// for protocol and HTTP bodies, the backup archive and bug-report packages.
// (The platform's unbounded one is Classes::TMemoryStream.)

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/rtl/Classes.h"

class TMemoryStream : public TStream {
public:
    // Negative InitialCapacity/GrowBy count as 0, a negative MaxCapacity as
    // unlimited. InitialCapacity bytes are reserved at once.
    explicit TMemoryStream(int64_t InitialCapacity = 0, int64_t MaxCapacity = -1,
                           int64_t GrowBy = 65536);
    ~TMemoryStream() override;

    // Grows the logical capacity towards Needed by whole growth steps from the
    // initial capacity, never past the maximum.
    void Reserve(int64_t Needed);

    void SetSize(int64_t NewSize) override;
    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
    int64_t Size() override { return FSize; }

    void Clear();
    // Raises EStreamError "Insufficient memory..." when Source is larger than
    // the maximum allows; the first capacity bytes are kept.
    void LoadFromStream(TStream* Source);
    void SaveToStream(TStream* Dest);
    void SaveToFile(const std::string& FileName);
    // The whole content; the position ends at the end.
    std::string GetAsString();

    // Valid content starts here; valid until the next write that grows.
    uint8_t* Memory() { return FMemory.data(); }
    const uint8_t* Memory() const { return FMemory.data(); }
    int64_t Capacity() const { return FCapacity; }
    int64_t MaxCapacity() const { return FMaxCapacity; }
    int64_t InitialCapacity() const { return FInitialCapacity; }
    int64_t GrowBy() const { return FGrowBy; }

private:
    friend bool InPlaceBytes(TStream*, const uint8_t*&, int64_t&);
    friend void InPlaceSkip(TStream*, int64_t);
    // Logical capacity follows the stepwise rules above; the real buffer grows
    // geometrically underneath so that many small steps stay linear in time.
    void Allocate(int64_t Bytes);

    std::vector<uint8_t> FMemory;
    int64_t FSize = 0;
    int64_t FPosition = 0;
    int64_t FInitialCapacity = 0;
    int64_t FGrowBy = 0;
    int64_t FCapacity = 0;
    int64_t FMaxCapacity = -1;
};

// The platform's memory and string streams; see InPlaceBytes.
bool InPlaceBytesOther(TStream* Stream, const uint8_t*& Data, int64_t& Available);

// Parsers that take many small values read a memory-backed stream (this
// class, the platform's memory stream and string stream, each as such and not
// a class derived from it) in place rather than through a Read call per
// value. Gives the unread bytes from the stream's position and true, or false
// for any other stream. The pointer is valid until the stream is next written
// to; a reader moves the position on with InPlaceSkip when it has taken the
// bytes. The suite's own stream, the one protocol bodies arrive in, is
// checked inline.
inline bool InPlaceBytes(TStream* Stream, const uint8_t*& Data, int64_t& Available) {
    if (typeid(*Stream) == typeid(TMemoryStream)) {
        const auto* m = static_cast<const TMemoryStream*>(Stream);
        Data = m->FMemory.data() + m->FPosition;
        Available = m->FSize - m->FPosition;
        return true;
    }
    return InPlaceBytesOther(Stream, Data, Available);
}

// Count is at most the Available that InPlaceBytes gave.
inline void InPlaceSkip(TStream* Stream, int64_t Count) {
    if (typeid(*Stream) == typeid(TMemoryStream))
        static_cast<TMemoryStream*>(Stream)->FPosition += Count;
    else
        Stream->Seek(Count, soCurrent);
}

// A 32-bit little-endian signed byte count, then that many bytes.
// The writer copies all of Mem from its start and then empties Mem.
void WriteMemStreamWithSize(TStream* Stream, TMemoryStream* Mem);
// Empties Mem, fills it from the block and rewinds it; a stream that ends
// early raises EReadError.
void ReadMemStreamWithSize(TStream* Stream, TMemoryStream* Mem);
