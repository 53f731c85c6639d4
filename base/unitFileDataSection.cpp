/*
 * Packs a stream into a checked section, unpacks such a section again, and extracts named sections
 * from text files. Writing optionally compresses the source, takes a CRC, optionally scrambles,
 * takes a second CRC and only then emits header, name and data. Reading works backwards and
 * compares each CRC before starting the step that depends on it. The helpers pass data along
 * through stream positions, so the rewinds between steps matter. An Exception raised by a stream
 * becomes a result code or false before it leaves the public functions.
 */
#include "base/unitFileDataSection.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/unitCriticalSection.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Precomputed so that the per-byte update is one lookup, as usual for CRC-32.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // One round per bit, lowest bit first. For n = 128 seven rounds only shift, leaving 1, and
        // the eighth gives 0xEDB88320, which is the entry for 128.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

constexpr uint32_t kVersion = 1;
constexpr int kBlock = 512;

void PutU32(uint8_t* p, uint32_t v) {
    // Lowest byte first whatever the host's byte order: 0x0102 is stored as 02 01 00 00.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t GetU32(const uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not
    // fit after the shift by 24.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The whole input compressed with bzip2, block size 3 (300,000 bytes).
bool BZip2Compress(TStream* Source, std::string& Out) {
    bz_stream bz{};
    if (BZ2_bzCompressInit(&bz, 3, 0, 0) != BZ_OK) return false;
    std::vector<char> in(64 * 1024), out(64 * 1024);
    bool ok = true;
    bool eof = false;
    while (ok) {
        // Refilled only once bzip2 has taken all earlier input, because next_in points into the
        // buffer that the read overwrites. After the end of the source nothing here is touched
        // again, as bzip2 requires once finishing has begun.
        if (bz.avail_in == 0 && !eof) {
            const int64_t n = Source->Read(in.data(), static_cast<int64_t>(in.size()));
            if (n <= 0) eof = true;
            bz.next_in = in.data();
            bz.avail_in = n > 0 ? static_cast<unsigned>(n) : 0;
        }
        bz.next_out = out.data();
        bz.avail_out = static_cast<unsigned>(out.size());
        // BZ_FINISH may need several calls when the remaining output exceeds one buffer, so the
        // loop goes on until BZ_STREAM_END. The output buffer is emptied into Out after each call
        // and offered whole again.
        const int rc = BZ2_bzCompress(&bz, eof ? BZ_FINISH : BZ_RUN);
        Out.append(out.data(), out.size() - bz.avail_out);
        if (rc == BZ_STREAM_END) break;
        if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK) ok = false;
    }
    BZ2_bzCompressEnd(&bz);
    return ok;
}

// Decompresses DataSize bytes of Source and copies exactly Unpacked bytes of
// the result to Dest, streaming: the output never exceeds what was declared.
bool BZip2DecompressTo(TStream* Source, int64_t DataSize, TStream* Dest, int64_t Unpacked) {
    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return false;
    std::vector<char> in(64 * 1024), out(64 * 1024);
    // Input and output are counted separately: inLeft keeps the reads inside this section's data,
    // outLeft is what Dest is still owed.
    int64_t inLeft = DataSize;
    int64_t outLeft = Unpacked;
    bool ok = true;
    try {
        while (outLeft > 0) {
            if (bz.avail_in == 0 && inLeft > 0) {
                const int64_t n = Source->Read(
                    in.data(), std::min<int64_t>(inLeft, static_cast<int64_t>(in.size())));
                if (n <= 0) {
                    ok = false;
                    break;
                }
                inLeft -= n;
                bz.next_in = in.data();
                bz.avail_in = static_cast<unsigned>(n);
            }
            bz.next_out = out.data();
            // Capping the room at outLeft enforces the declared size. With 100,000 bytes declared,
            // the first call may produce at most 65,536; if it fills that, the next is offered
            // 34,464.
            bz.avail_out =
                static_cast<unsigned>(std::min<int64_t>(outLeft, static_cast<int64_t>(out.size())));
            const unsigned asked = bz.avail_out;
            const int rc = BZ2_bzDecompress(&bz);
            const unsigned got = asked - bz.avail_out;
            if (got > 0) {
                Dest->WriteBuffer(out.data(), got);
                outLeft -= got;
            }
            // The stream's end is no success by itself: if it comes before the declared size is
            // reached, outLeft is still positive and the result is false.
            if (rc == BZ_STREAM_END) break;
            if (rc != BZ_OK) {
                ok = false;
                break;
            }
            // No input left and no progress: the data ends before the declared size.
            if (got == 0 && bz.avail_in == 0 && inLeft == 0) {
                ok = false;
                break;
            }
        }
    } catch (const Exception&) {
        // Caught here rather than in the caller so that the decompressor is still released below.
        // Dest keeps whatever was written before the failure.
        ok = false;
    }
    BZ2_bzDecompressEnd(&bz);
    return ok && outLeft == 0;
}

// Copies exactly Count bytes; false when Source ends early or Dest refuses.
bool CopyExactly(TStream* Source, TStream* Dest, int64_t Count) {
    std::vector<char> buf(64 * 1024);
    while (Count > 0) {
        const int64_t n =
            Source->Read(buf.data(), std::min<int64_t>(Count, static_cast<int64_t>(buf.size())));
        if (n <= 0) return false;
        Dest->WriteBuffer(buf.data(), n);
        Count -= n;
    }
    return true;
}

}  // namespace

uint32_t UpdateCRC32(uint32_t CRC, uint8_t Byte) {
    // The low byte of the register, mixed with the new byte, selects the table entry. The caller
    // supplies the start value and any final inversion; CalcStreamCRC32 uses zlib's crc32 instead,
    // which handles both itself.
    return kCrcTable[(CRC ^ Byte) & 0xFF] ^ (CRC >> 8);
}

int CalcStreamCRC32(TStream* Stream, uint32_t& CRC, int64_t Count) {
    // Cleared first, so rejected arguments and failed reads leave 0 rather than an old value.
    CRC = 0;
    if (Stream == nullptr || Count < -1) return dsFailed;
    if (Count == 0) return dsOK;
    int result = dsOK;
    int64_t start = 0;
    try {
        start = Stream->Position();
        uLong c = crc32(0, nullptr, 0);
        std::vector<uint8_t> buf(64 * 1024);
        int64_t left = Count;
        while (left != 0) {
            const int64_t want = left < 0
                                     ? static_cast<int64_t>(buf.size())
                                     : std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
            const int64_t n = Stream->Read(buf.data(), want);
            if (n <= 0) {
                // Running out of data is an error only when a count was given. CRC then still
                // receives the checksum of the bytes that were there.
                if (left > 0) result = dsStreamShort;
                break;
            }
            c = crc32(c, buf.data(), static_cast<uInt>(n));
            // With Count -1, left stays negative and the loop runs until a read returns nothing.
            if (left > 0) left -= n;
        }
        CRC = static_cast<uint32_t>(c);
        // Callers rely on this: ReadDataSection checks the data and then unscrambles or unpacks it
        // from the same position.
        Stream->SetPosition(start);
    } catch (const Exception&) {
        try {
            Stream->SetPosition(start);
        } catch (const Exception&) {}
        return dsFailed;
    }
    return result;
}

int CryptStreamData(TStream* Source, TStream* Dest, int64_t Count, const std::string& Key,
                    bool Encrypt) {
    if (Source == nullptr || Dest == nullptr) return dsFailed;
    try {
        // One context serves the whole call and is handed to the cipher for each block in stream
        // order.
        TCipherContext ctx;
        InitCipher(ctx, Key);
        uint8_t block[kBlock];
        int64_t left = Count;
        while (left != 0) {
            // A negative count means full blocks until the source ends. A count of 1,300 asks for
            // 512, 512 and 276 bytes when the reads are not cut short.
            const int64_t want = left < 0 ? kBlock : std::min<int64_t>(left, kBlock);
            const int64_t n = Source->Read(block, want);
            if (n <= 0) break;  // the source ended: what was read is done
            if (Encrypt)
                EncryptBuffer(ctx, block, static_cast<int32_t>(n));
            else
                DecryptBuffer(ctx, block, static_cast<int32_t>(n));
            Dest->WriteBuffer(block, n);
            if (left > 0) left -= n;
        }
    } catch (const Exception&) {
        return dsFailed;
    }
    return dsOK;
}

int WriteDataSection(uint32_t Signature, const std::string& Key, const std::string& Name,
                     uint8_t Scramble, uint8_t Compress, TStream* Source, TStream* Dest) {
    if (Source == nullptr || Dest == nullptr) return dsFailed;
    try {
        Source->SetPosition(0);
        const int64_t unpacked = Source->Size();
        // The working data: the source itself, or a compressed and/or
        // scrambled copy in memory.
        std::unique_ptr<TStringStream> work;
        TStream* data = Source;
        if (Compress == SectionCompressBZip2) {
            std::string packed;
            if (!BZip2Compress(Source, packed)) return dsFailed;
            work = std::make_unique<TStringStream>(std::move(packed));
            data = work.get();
        }
        // Taken after compression and before scrambling, so it covers the bytes a reader holds
        // right after unscrambling. That lets a wrong key be noticed before bzip2 sees the data.
        uint32_t plainCrc = 0;
        data->SetPosition(0);
        if (CalcStreamCRC32(data, plainCrc, -1) != dsOK) return dsFailed;
        if (Scramble == SectionScrambleCipher) {
            auto scrambled = std::make_unique<TStringStream>();
            data->SetPosition(0);
            if (CryptStreamData(data, scrambled.get(), -1, Key, true) != dsOK) return dsFailed;
            // This frees the compressed copy, if there was one, that data still points to. It must
            // therefore come after the scrambling has read it, and data must be redirected at
            // once.
            work = std::move(scrambled);
            data = work.get();
        }
        // The header has two bytes for the name's length, so a longer name is cut to the largest
        // value they hold.
        const std::string name = Name.substr(0, 65535);
        uint32_t storedCrc = 0;
        data->SetPosition(0);
        if (CalcStreamCRC32(data, storedCrc, -1) != dsOK) return dsFailed;
        const int64_t dataSize = data->Size();

        uint8_t hdr[DataSectionHeaderSize] = {};
        PutU32(hdr + 0, Signature);
        PutU32(hdr + 4, static_cast<uint32_t>(dataSize));
        // The data offset counts from the section's start, not from the start of Dest: a 300-byte
        // name gives 334.
        PutU32(hdr + 8, static_cast<uint32_t>(DataSectionHeaderSize + name.size()));
        PutU32(hdr + 12, kVersion);
        PutU32(hdr + 16, storedCrc);
        PutU32(hdr + 20, plainCrc);
        PutU32(hdr + 24, static_cast<uint32_t>(unpacked));
        hdr[28] = Scramble;
        hdr[29] = Compress;
        // Low byte first: a length of 300 is stored as 44 and 1.
        hdr[32] = uint8_t(name.size());
        hdr[33] = uint8_t(name.size() >> 8);
        Dest->WriteBuffer(hdr, DataSectionHeaderSize);
        if (!name.empty()) Dest->WriteBuffer(name.data(), static_cast<int64_t>(name.size()));
        data->SetPosition(0);
        if (!CopyExactly(data, Dest, dataSize)) return dsFailed;
    } catch (const Exception&) {
        return dsFailed;
    }
    return dsOK;
}

int ReadDataSection(const std::string& Key, TStream* Source, TStream* Dest, TSectionInfo& Info) {
    Info.Name.clear();
    Info.Signature.clear();
    Info.SignatureCode = 0;
    if (Source == nullptr || Dest == nullptr) return dsFailed;
    try {
        const int64_t start = Source->Position();
        const int64_t size = Source->Size();
        if (size - start < DataSectionHeaderSize) return dsHeaderShort;
        uint8_t hdr[DataSectionHeaderSize];
        if (Source->Read(hdr, DataSectionHeaderSize) != DataSectionHeaderSize) return dsHeaderShort;
        // Info is filled before the version and method checks, so a caller can still tell which
        // section was refused.
        Info.SignatureCode = GetU32(hdr);
        Info.Signature = UpperCase(std::string(reinterpret_cast<const char*>(hdr), 4));
        const uint32_t dataSize = GetU32(hdr + 4);
        const uint32_t dataOffset = GetU32(hdr + 8);
        const uint32_t version = GetU32(hdr + 12);
        const uint32_t storedCrc = GetU32(hdr + 16);
        const uint32_t plainCrc = GetU32(hdr + 20);
        const uint32_t unpacked = GetU32(hdr + 24);
        const uint8_t scramble = hdr[28];
        const uint8_t compress = hdr[29];
        const uint32_t nameLength = uint32_t(hdr[32]) | uint32_t(hdr[33]) << 8;
        if (nameLength > 0) {
            if (size - Source->Position() < nameLength) return dsHeaderShort;
            Info.Name.resize(nameLength);
            if (Source->Read(Info.Name.data(), nameLength) != nameLength) return dsHeaderShort;
        }
        if (version >= 10) return dsBadVersion;
        if (scramble >= 2) return dsBadScrambling;
        if (compress >= 2) return dsBadCompression;
        // The stored offset is relative to the section's start, which lets a section sit anywhere
        // in a larger stream. The sum is formed in 64 bits.
        if (start + dataOffset > size) return dsFailed;
        Source->SetPosition(start + dataOffset);
        // With no data, Source already stands where the section ends, so the final repositioning
        // is not needed.
        if (dataSize == 0) return dsOK;
        if (size - Source->Position() < dataSize) return dsDataDamaged;
        uint32_t crc = 0;
        if (CalcStreamCRC32(Source, crc, dataSize) != dsOK) return dsFailed;
        if (crc != storedCrc) return dsDataDamaged;

        TStream* data = Source;
        TStringStream plain;
        if (scramble == SectionScrambleCipher) {
            if (CryptStreamData(Source, &plain, dataSize, Key, false) != dsOK) return dsFailed;
            // Writing left the position at the end of the copy; the CRC and the copying below read
            // from the current position.
            plain.SetPosition(0);
            data = &plain;
        }
        // Without scrambling, the check above has already covered these very bytes.
        if (scramble != SectionScrambleNone) {
            if (CalcStreamCRC32(data, crc, dataSize) != dsOK) return dsFailed;
            if (crc != plainCrc) return dsWrongKey;
        }
        // An empty source that was compressed still has stored bytes, yet there is nothing to
        // write to Dest.
        if (unpacked > 0) {
            if (compress == SectionCompressBZip2) {
                if (unpacked > MaxSectionUnpackedSize) return dsFailed;
                if (!BZip2DecompressTo(data, dataSize, Dest, unpacked)) return dsFailed;
            } else {
                // Uncompressed data needs no separate size limit, since it cannot exceed dataSize,
                // which was checked against the stream.
                if (unpacked > dataSize || !CopyExactly(data, Dest, unpacked)) return dsFailed;
            }
        }
        // Set explicitly because bzip2 input is read in chunks and an unpacked size below dataSize
        // leaves bytes unread.
        Source->SetPosition(start + dataOffset + dataSize);
    } catch (const Exception&) {
        return dsFailed;
    }
    return dsOK;
}

bool ReadTextSection(const std::string& FileName, const std::string& SectionName,
                     std::string& Text) {
    Text.clear();
    std::string content;
    try {
        TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
        content = f.ReadRest();
    } catch (const Exception&) {
        return false;
    }
    if (content.empty()) return true;
    // Including the line break makes the header match only as a complete line. Both sides are
    // lower-cased for the search, while Text is cut from the original content; the offsets fit as
    // long as LowerCase keeps the length.
    const std::string marker = "[" + LowerCase(SectionName) + "]\r\n";
    const std::string lower = LowerCase(content);
    size_t start;
    // A header at the very start has no line break before it, so the search below would miss it.
    if (lower.compare(0, marker.size(), marker) == 0) {
        start = marker.size();
    } else {
        const size_t at = lower.find("\r\n" + marker);
        if (at == std::string::npos) return true;
        // Skips the preceding line break and the marker. In "[a]\r\n[b]\r\nx", section b is found
        // at 3 and its text starts at 3 + 2 + 5 = 10. For section a, start is 5 but the next
        // header is found at 3, so Text stays empty.
        start = at + 2 + marker.size();
    }
    // Searching from the marker's own line break lets a section that is
    // directly followed by the next one read as empty.
    const size_t next = content.find("\r\n[", start - 2);
    if (next == std::string::npos)
        Text = content.substr(start);
    else if (next > start)
        Text = content.substr(start, next - start);
    return true;
}
