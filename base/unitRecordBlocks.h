#pragma once
// Memory for small records that are made and freed in bulk (a list read from
// a stream, a list cleared). Each thread keeps the blocks of freed records,
// by size, for the next records it makes.
//
// Why: glibc keeps freed small blocks in bins that it merges back into one
// free area whenever a large block is freed or taken, as a long list's item
// array is. A list reloaded after a clear then pays for splitting every small
// block again, and merging them cost as much as reading the records. Blocks
// kept here are never merged.
//
// The blocks held stay bounded: per thread (RecordBlocksThreadCap) and for the
// process (RecordBlocksProcessCap), reserved from the process in leases of
// RecordBlocksLease so that a free seldom touches shared state. A block that
// does not fit goes back to the heap. A thread's blocks are freed when it ends.
// Builds with AddressSanitizer keep nothing, so that a use after free is still
// caught.

#include <cstddef>
#include <cstdint>

// Sizes up to this many bytes are kept; larger records go to the heap at once.
constexpr std::size_t RecordBlocksLargest = 256;
constexpr int64_t RecordBlocksLease = int64_t{256} << 10;
constexpr int64_t RecordBlocksThreadCap = int64_t{8} << 20;
constexpr int64_t RecordBlocksProcessCap = int64_t{32} << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool RecordBlocksKept = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool RecordBlocksKept = false;
#else
constexpr bool RecordBlocksKept = true;
#endif
#else
constexpr bool RecordBlocksKept = true;
#endif

// A block of at least Size bytes; throws std::bad_alloc like operator new.
void* TakeRecordBlock(std::size_t Size);
// Size must be the size the block was taken with.
void GiveRecordBlock(void* Block, std::size_t Size) noexcept;

// One larger piece per thread kept the same way (a long list's item array),
// within the same caps. KeepSpare takes Spare over, with the bytes it holds
// and how to free it, when it is larger than the spare kept now (which it
// frees) and fits; otherwise it returns false and Spare stays the caller's.
// TakeSpare hands the spare back when it holds at least MinBytes, else nil.
// What is still kept when the thread ends is freed then.
using TSpareDeleter = void (*)(void* Spare);
bool KeepSpare(void* Spare, int64_t Bytes, TSpareDeleter Delete) noexcept;
void* TakeSpare(int64_t MinBytes) noexcept;

// Bytes of free blocks this thread keeps, and the bytes of the process cap
// that all threads hold (for tests and status).
int64_t RecordBlocksHeldByThread();
int64_t RecordBlocksLeased();

// ---------------------------------------------------------------- arenas
// A long list read from a stream takes its records, and the texts they read,
// one after another from large pages of its own instead of one heap block
// each: a million records then cost a million pointer bumps, and freeing
// them leaves the heap as it was. A page is given back when the last block
// taken from it is freed and its list no longer takes from it, whichever
// comes last, so a record may outlive its list. Freed pages are kept, up to
// RecordArenaKeptCap for the process, for the next long list; pages past
// the cap go back to the system.
constexpr std::size_t RecordArenaPage = std::size_t{2} << 20;
constexpr int64_t RecordArenaKeptCap = int64_t{128} << 20;

class TRecordArena {
public:
    TRecordArena() = default;
    ~TRecordArena();
    TRecordArena(const TRecordArena&) = delete;
    TRecordArena& operator=(const TRecordArena&) = delete;

    // Bytes (rounded up to 16) from the open page, nil when no page can be
    // had (the caller then uses the heap).
    void* Take(std::size_t Bytes) noexcept;

private:
    void Close() noexcept;
    struct TPageHead* FPage = nullptr;
    char* FNext = nullptr;
    char* FEnd = nullptr;
    int64_t FTaken = 0;  // blocks taken from the open page
};

// While one lives on a thread, TakeRecordBlock and TakeArenaText take from
// Arena (nested scopes restore the outer one). Builds that keep no blocks
// (see RecordBlocksKept) take nothing from arenas.
class TRecordArenaScope {
public:
    explicit TRecordArenaScope(TRecordArena* Arena) noexcept;
    ~TRecordArenaScope();
    TRecordArenaScope(const TRecordArenaScope&) = delete;
    TRecordArenaScope& operator=(const TRecordArenaScope&) = delete;

private:
    TRecordArena* FOuter;
};

// Bytes for a text from the thread's arena in scope; nil without one.
void* TakeArenaText(std::size_t Bytes) noexcept;
// Gives back a block taken from an arena (a record's or a text's).
void GiveArenaBlock(void* Block) noexcept;
// Whether Block was taken from an arena page.
bool IsArenaBlock(const void* Block) noexcept;
// Pages of all arenas that are in use or kept, for tests and status.
int64_t RecordArenaPagesMapped();
int64_t RecordArenaPagesKept();
