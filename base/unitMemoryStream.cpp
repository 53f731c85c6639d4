/*
 * Keeps a growable byte buffer behind the stream interface and adds helpers that move such buffers
 * through other streams as size-prefixed blocks. Growth passes through Reserve, which decides the
 * logical capacity, and then Allocate, which enlarges the real storage. Size, position and
 * capacity are shared state, ordered 0 <= position <= size <= capacity, and the copying code
 * relies on that order. Hitting the maximum is not an error in Reserve, so its callers compare the
 * capacity with what they asked for afterwards.
 */
#include "base/unitMemoryStream.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/SysUtils.h"

TMemoryStream::TMemoryStream(int64_t InitialCapacity, int64_t MaxCapacity, int64_t GrowBy)
    : FInitialCapacity(std::max<int64_t>(InitialCapacity, 0)),
      FGrowBy(std::max<int64_t>(GrowBy, 0)),
      FMaxCapacity(MaxCapacity < 0 ? -1 : MaxCapacity) {
    Reserve(FInitialCapacity);
}

TMemoryStream::~TMemoryStream() = default;

// The real buffer at least doubles, held to the maximum: from 100 bytes, a request for 150 gives
// 200, or 180 if that is the maximum. It never shrinks, and a resize may move it, which
// invalidates pointers taken from Memory().
void TMemoryStream::Allocate(int64_t Bytes) {
    if (static_cast<int64_t>(FMemory.size()) >= Bytes) return;
    int64_t real = std::max<int64_t>(Bytes, static_cast<int64_t>(FMemory.size()) * 2);
    if (FMaxCapacity >= 0) real = std::min(real, std::max(Bytes, FMaxCapacity));
    FMemory.resize(static_cast<size_t>(real));  // zero-filled
}

void TMemoryStream::Reserve(int64_t Needed) {
    if (FCapacity >= Needed) return;
    int64_t newCap = FInitialCapacity;
    if (FGrowBy > 0 && Needed > FInitialCapacity) {
        // Rounds the shortfall up to whole steps. With an initial capacity of 100, steps of 50 and
        // 220 needed, (120 + 49) / 50 gives 3 steps and a capacity of 250. A step of 0 skips this,
        // leaving the initial capacity as the limit.
        const int64_t steps = (Needed - FInitialCapacity + FGrowBy - 1) / FGrowBy;
        newCap = FInitialCapacity + steps * FGrowBy;
    }
    if (FMaxCapacity >= 0 && FMaxCapacity < newCap) newCap = FMaxCapacity;
    if (FCapacity < newCap) {
        Allocate(newCap);
        FCapacity = newCap;
    }
}

void TMemoryStream::SetSize(int64_t NewSize) {
    if (NewSize < 0) NewSize = 0;
    Reserve(NewSize);
    // A size beyond the reachable capacity is cut down silently.
    FSize = std::min(FCapacity, NewSize);
    if (FPosition > FSize) FPosition = FSize;
}

// Capacity and storage stay, so refilling up to the old capacity allocates nothing.
void TMemoryStream::Clear() {
    FSize = 0;
    FPosition = 0;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t p;
    switch (Origin) {
        case soBeginning:
            p = Offset;
            break;
        case soCurrent:
            p = FPosition + Offset;
            break;
        default:
            p = FSize - Offset;
            break;  // a positive offset counts back from the end
    }
    // Clamping means a seek past the end stops at the end, so a later write cannot leave a gap.
    FPosition = std::clamp<int64_t>(p, 0, FSize);
    return FPosition;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
    if (Count <= 0 || FPosition >= FSize) return 0;
    const int64_t n = std::min<int64_t>(Count, FSize - FPosition);
    std::memcpy(Buffer, FMemory.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return static_cast<int32_t>(n);
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
    if (Count < 0) return 0;
    int64_t end = FPosition + Count;
    if (end <= 0) return 0;
    if (end > FSize) {
        if (end > FCapacity) Reserve(end);
        // With a maximum of 10, writing 5 bytes at position 8 lowers the end from 13 to 10, and 2
        // bytes are copied.
        if (FCapacity < end)
            end = FCapacity;  // cut short at the maximum: the caller sees the shorter count
        FSize = end;
    }
    const int64_t n = end - FPosition;
    if (n > 0) std::memcpy(FMemory.data() + FPosition, Buffer, static_cast<size_t>(n));
    FPosition = end;
    return static_cast<int32_t>(n);
}

void TMemoryStream::LoadFromStream(TStream* Source) {
    // The source is rewound first, so all of it is copied wherever it stood.
    Source->SetPosition(0);
    const int64_t n = Source->Size();
    FPosition = 0;
    if (FCapacity < n) Reserve(n);
    if (FCapacity < n) {
        FSize = FCapacity;
        if (FCapacity > 0) Source->ReadBuffer(FMemory.data(), FCapacity);
        throw EStreamError(Format("Insufficient memory. %d bytes needed. Only %d bytes available",
                                  {n, FCapacity}));
    }
    FSize = n;
    if (n > 0) Source->ReadBuffer(FMemory.data(), n);
}

void TMemoryStream::SaveToStream(TStream* Dest) {
    // Writes from the start of the buffer whatever the position, which stays unchanged.
    if (FSize > 0) Dest->WriteBuffer(FMemory.data(), FSize);
}

void TMemoryStream::SaveToFile(const std::string& FileName) {
    // Replaced whole or not at all, through a link to where the file lives.
    SaveFileAtomically(FileName, std::string_view(reinterpret_cast<const char*>(FMemory.data()),
                                                  static_cast<size_t>(FSize)));
}

std::string TMemoryStream::GetAsString() {
    FPosition = FSize;
    return std::string(reinterpret_cast<const char*>(FMemory.data()), static_cast<size_t>(FSize));
}

void WriteMemStreamWithSize(TStream* Stream, TMemoryStream* Mem) {
    const int64_t size = Mem->Size();
    const int32_t count = static_cast<int32_t>(size);
    // Low byte first: a size of 300 becomes 2C 01 00 00 in hex.
    uint8_t hdr[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16),
                      uint8_t(count >> 24)};
    Stream->WriteBuffer(hdr, 4);
    if (count > 0) Stream->WriteBuffer(Mem->Memory(), count);
    // Reached only once both writes succeed; if one raises, Mem keeps its content.
    Mem->Clear();
}

void ReadMemStreamWithSize(TStream* Stream, TMemoryStream* Mem) {
    Mem->Clear();
    uint8_t hdr[4];
    Stream->ReadBuffer(hdr, 4);
    const int32_t count = static_cast<int32_t>(uint32_t(hdr[0]) | uint32_t(hdr[1]) << 8 |
                                               uint32_t(hdr[2]) << 16 | uint32_t(hdr[3]) << 24);
    // A zero or negative count leaves Mem empty and takes nothing beyond the header.
    if (count > 0) {
        // The count comes from outside: refuse it before allocating when the
        // source cannot hold that many bytes.
        if (count > Stream->Size() - Stream->Position()) throw EReadError("Stream read error");
        uint8_t buf[65536];
        int32_t left = count;
        while (left > 0) {
            // A count of 100000 is moved as 65536 and then 34464 bytes.
            const int32_t chunk = std::min<int32_t>(left, static_cast<int32_t>(sizeof buf));
            Stream->ReadBuffer(buf, chunk);
            // A short write means Mem can grow no further; the bytes already stored remain in it.
            if (Mem->Write(buf, chunk) != chunk) throw EWriteError("Stream write error");
            left -= chunk;
        }
    }
    Mem->SetPosition(0);
}

bool InPlaceBytesOther(TStream* Stream, const uint8_t*& Data, int64_t& Available) {
    // An exact type: a derived class may read differently.
    const std::type_info& type = typeid(*Stream);
    const uint8_t* base;
    int64_t size, pos;
    if (type == typeid(TStringStream)) {
        auto* m = static_cast<TStringStream*>(Stream);
        base = reinterpret_cast<const uint8_t*>(m->DataString().data());
        size = m->TStringStream::Size();
        // Seeking by 0 from the current place reports the position without moving it.
        pos = m->TStringStream::Seek(0, soCurrent);
    } else if (type == typeid(Classes::TMemoryStream)) {
        auto* m = static_cast<Classes::TMemoryStream*>(Stream);
        base = reinterpret_cast<const uint8_t*>(m->Memory());
        size = m->Classes::TMemoryStream::Size();
        pos = m->Classes::TMemoryStream::Seek(0, soCurrent);
    } else {
        return false;
    }
    // The platform's streams may stand beyond their end.
    Available = std::max<int64_t>(size - pos, 0);
    // At size 10 and position 15 this points just past the last byte, matching an Available of 0.
    Data = base + std::min(pos, size);
    return true;
}
