#pragma once
// Self-checking data sections: a 34-byte little-endian header, a name and the
// data, optionally bzip2-compressed and scrambled with the line cipher, with
// CRC-32 checks over the stored and over the unscrambled bytes. Also named
// sections of plain text files ("[name]" lines).

#include <cstdint>
#include <string>

#include "platform/rtl/Classes.h"

struct TSectionInfo {
    std::string Name;
    std::string Signature;       // the four signature bytes as text, upper case
    uint32_t SignatureCode = 0;  // the same bytes as an integer
};

// Header sizes and methods as stored.
constexpr int32_t DataSectionHeaderSize = 34;
constexpr uint8_t SectionScrambleNone = 0, SectionScrambleCipher = 1;
constexpr uint8_t SectionCompressNone = 0, SectionCompressBZip2 = 1;
// A compressed section may unpack to no more than this: a small file that
// claims more is refused (dsFailed) rather than filling memory.
constexpr int64_t MaxSectionUnpackedSize = int64_t(256) << 20;

// Results of the section routines: WriteDataSection, CryptStreamData and
// CalcStreamCRC32 give dsOK or dsFailed (the CRC also dsStreamShort);
// ReadDataSection any of them but dsStreamShort.
enum TDataSectionResult : int {
    dsOK = 0,
    dsFailed = 1,         // missing stream, bad offset, processing failed
    dsWrongKey = 2,       // the unscrambled data's CRC is wrong: wrong key or damaged
    dsStreamShort = 2,    // CalcStreamCRC32: the stream ended before Count bytes
    dsDataDamaged = 3,    // data short or its CRC wrong
    dsHeaderShort = 4,    // header or name short
    dsBadVersion = 5,     // unsupported version
    dsBadScrambling = 6,  // unknown scrambling method
    dsBadCompression = 7  // unknown compression method
};

// Writes the whole of Source (from its start) as one section at Dest's
// position; dsOK written, dsFailed failed. Scramble and Compress are the header's
// method codes (only 1 has an effect).
int WriteDataSection(uint32_t Signature, const std::string& Key, const std::string& Name,
                     uint8_t Scramble, uint8_t Compress, TStream* Source, TStream* Dest);
// Reads the section at Source's position and appends its data at Dest's
// position; a TDataSectionResult.
// On success Source stands after the section's data.
int ReadDataSection(const std::string& Key, TStream* Source, TStream* Dest, TSectionInfo& Info);
// True when the file could be read, whether or not the section was found.
bool ReadTextSection(const std::string& FileName, const std::string& SectionName,
                     std::string& Text);

// Count -1: to the end of the stream; 0: CRC 0. The position is restored.
// dsOK done, dsFailed bad arguments or read error, dsStreamShort the stream ended early.
int CalcStreamCRC32(TStream* Stream, uint32_t& CRC, int64_t Count);
// One more byte into a running (not yet inverted) CRC register.
uint32_t UpdateCRC32(uint32_t CRC, uint8_t Byte);
// Copies Count bytes (-1: to the end) in 512-byte blocks through the line
// cipher keyed by Key; dsOK done (also when Source ends early), dsFailed failed.
int CryptStreamData(TStream* Source, TStream* Dest, int64_t Count, const std::string& Key,
                    bool Encrypt);
