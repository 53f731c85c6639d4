#include "base/unitRecordBlocks.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = RecordBlocksLargest / kGranule;

// Class c keeps blocks of (c + 1) * kGranule bytes.
std::size_t ClassOf(std::size_t Size) {
    return Size == 0 ? 0 : (Size - 1) / kGranule;
}
int64_t BytesOf(std::size_t Class) {
    return static_cast<int64_t>((Class + 1) * kGranule);
}

// Bytes of the process cap all threads hold.
std::atomic<int64_t> gLeased{0};

// Takes Bytes of the process cap if they fit.
bool LeaseRecordMemory(int64_t Bytes) {
    const int64_t before = gLeased.fetch_add(Bytes, std::memory_order_relaxed);
    if (before + Bytes <= RecordBlocksProcessCap) return true;
    gLeased.fetch_sub(Bytes, std::memory_order_relaxed);
    return false;
}

void ReturnRecordMemory(int64_t Bytes) {
    if (Bytes != 0) gLeased.fetch_sub(Bytes, std::memory_order_relaxed);
}

// The free blocks of one size, newest last. An array rather than links
// through the blocks: taking a block then reads no memory of the block.
struct TBlockStack {
    void** Slots;
    std::size_t Count;
    std::size_t Capacity;

    bool Push(void* Block) {
        if (Count == Capacity) {
            const std::size_t grown = Capacity == 0 ? 256 : Capacity * 2;
            void* more = std::realloc(Slots, grown * sizeof(void*));
            if (more == nullptr) return false;
            Slots = static_cast<void**>(more);
            Capacity = grown;
        }
        Slots[Count++] = Block;
        return true;
    }
};

// One thread's free blocks. Trivially destructible on purpose: records freed
// while the thread's other thread-locals are being destroyed still find it,
// see that it is closed and give their blocks straight back to the heap.
struct TThreadBlocks {
    TBlockStack Free[kClasses];
    int64_t Held;
    int64_t Lease;
    void* Spare;
    TSpareDeleter SpareDelete;
    int64_t SpareBytes;  // of the process cap, held apart from the lease
    bool Armed;          // the releaser below is registered for this thread
    bool Closed;         // the thread is ending: nothing more is kept

    void* Take(std::size_t c) {
        TBlockStack& s = Free[c];
        if (s.Count == 0) return nullptr;
        Held -= BytesOf(c);
        // A thread that made records again no longer needs all of its lease.
        if (Lease - Held > 2 * RecordBlocksLease) {
            Lease -= RecordBlocksLease;
            ReturnRecordMemory(RecordBlocksLease);
        }
        return s.Slots[--s.Count];
    }

    bool Keep(void* Block, std::size_t c) {
        const int64_t bytes = BytesOf(c);
        if (Held + bytes > Lease && !Extend()) return false;
        if (!Free[c].Push(Block)) return false;
        Held += bytes;
        return true;
    }

    bool Extend() {
        if (Lease + RecordBlocksLease > RecordBlocksThreadCap) return false;
        if (!LeaseRecordMemory(RecordBlocksLease)) return false;
        Lease += RecordBlocksLease;
        return true;
    }

    void ReleaseAll() {
        for (TBlockStack& s : Free) {
            for (std::size_t i = 0; i < s.Count; ++i) ::operator delete(s.Slots[i]);
            std::free(s.Slots);
            s = TBlockStack{};
        }
        ReturnRecordMemory(Lease);
        Held = Lease = 0;
        DropSpare();
        Closed = true;
    }

    void DropSpare() {
        if (Spare != nullptr) SpareDelete(Spare);
        ReturnRecordMemory(SpareBytes);
        Spare = nullptr;
        SpareBytes = 0;
    }
};

thread_local TThreadBlocks tBlocks{};

// Frees the thread's blocks when it ends; made on the thread's first kept block.
struct TReleaser {
    bool Registered = false;
    ~TReleaser() { tBlocks.ReleaseAll(); }
};
thread_local TReleaser tReleaser;

// Whether this thread may keep anything; registers the releaser on first use.
bool MayKeep() {
    if (!RecordBlocksKept || tBlocks.Closed) return false;
    if (!tBlocks.Armed) {
        tReleaser.Registered = true;
        tBlocks.Armed = true;
    }
    return true;
}

}  // namespace

thread_local TRecordArena* tArena = nullptr;

void* TakeRecordBlock(std::size_t Size) {
    if (RecordBlocksKept && Size <= RecordBlocksLargest) {
        const std::size_t c = ClassOf(Size);
        if (tArena != nullptr)
            if (void* b = tArena->Take(static_cast<std::size_t>(BytesOf(c)))) return b;
        if (void* b = tBlocks.Take(c)) return b;
        return ::operator new(static_cast<std::size_t>(BytesOf(c)));
    }
    return ::operator new(Size);
}

void GiveRecordBlock(void* Block, std::size_t Size) noexcept {
    if (Block == nullptr) return;
    if (RecordBlocksKept && Size <= RecordBlocksLargest && IsArenaBlock(Block)) {
        GiveArenaBlock(Block);
        return;
    }
    if (Size <= RecordBlocksLargest && MayKeep() && tBlocks.Keep(Block, ClassOf(Size))) return;
    ::operator delete(Block);
}

bool KeepSpare(void* Spare, int64_t Bytes, TSpareDeleter Delete) noexcept {
    if (Spare == nullptr || !MayKeep() || Bytes <= tBlocks.SpareBytes) return false;
    if (Bytes > RecordBlocksThreadCap || !LeaseRecordMemory(Bytes)) return false;
    tBlocks.DropSpare();
    tBlocks.Spare = Spare;
    tBlocks.SpareDelete = Delete;
    tBlocks.SpareBytes = Bytes;
    return true;
}

void* TakeSpare(int64_t MinBytes) noexcept {
    if (tBlocks.Spare == nullptr || tBlocks.SpareBytes < MinBytes) return nullptr;
    void* spare = tBlocks.Spare;
    ReturnRecordMemory(tBlocks.SpareBytes);
    tBlocks.Spare = nullptr;
    tBlocks.SpareBytes = 0;
    return spare;
}

int64_t RecordBlocksHeldByThread() {
    return tBlocks.Held;
}

int64_t RecordBlocksLeased() {
    return gLeased.load(std::memory_order_relaxed);
}

// ================================================================ arenas

// The head of an arena page. Live counts the blocks taken from the page and
// not yet given back, plus kOpenBias while an arena still takes from it.
struct TPageHead {
    std::atomic<int64_t> Live;
};

namespace {

constexpr std::size_t kHeadBytes = 64;
constexpr int64_t kOpenBias = int64_t{1} << 62;
constexpr unsigned kPageShift = 21;
static_assert(RecordArenaPage == std::size_t{1} << kPageShift);

// Which page numbers are arena pages: one bit per page, in leaves of
// kLeafPages made when first needed and never freed, so that a look-up
// takes no lock. 48-bit addresses give 2^27 page numbers.
constexpr std::size_t kLeafPages = std::size_t{1} << 14;
constexpr std::size_t kLeaves = std::size_t{1} << (48 - kPageShift - 14);
using TLeaf = std::atomic<uint64_t>;
std::atomic<TLeaf*> gLeaves[kLeaves];

std::mutex gPagesLock;
std::vector<void*> gKeptPages;  // under gPagesLock
int64_t gPagesMapped = 0;       // under gPagesLock

// Under gPagesLock.
bool MarkPage(void* Page, bool On) {
    const uintptr_t id = reinterpret_cast<uintptr_t>(Page) >> kPageShift;
    const std::size_t leaf = id / kLeafPages;
    if (leaf >= kLeaves) return false;
    TLeaf* bits = gLeaves[leaf].load(std::memory_order_acquire);
    if (bits == nullptr) {
        bits = new (std::nothrow) TLeaf[kLeafPages / 64]();
        if (bits == nullptr) return false;
        gLeaves[leaf].store(bits, std::memory_order_release);
    }
    const std::size_t bit = id % kLeafPages;
    const uint64_t mask = uint64_t{1} << (bit % 64);
    if (On)
        bits[bit / 64].fetch_or(mask, std::memory_order_release);
    else
        bits[bit / 64].fetch_and(~mask, std::memory_order_release);
    return true;
}

// A page aligned to its size: a mapping of twice the size, trimmed.
void* MapPage() noexcept {
    const std::size_t size = RecordArenaPage;
    void* raw =
        ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + size - 1) & ~(uintptr_t{size} - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    if (aligned + size < start + 2 * size)
        ::munmap(reinterpret_cast<void*>(aligned + size), start + 2 * size - (aligned + size));
    void* page = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    // One fault per page instead of one per 4 KB; a hint only.
    ::madvise(page, size, MADV_HUGEPAGE);
#endif
    return page;
}

void* NewPage() noexcept {
    {
        std::lock_guard<std::mutex> g(gPagesLock);
        if (!gKeptPages.empty()) {
            void* page = gKeptPages.back();
            gKeptPages.pop_back();
            return page;
        }
    }
    void* page = MapPage();
    if (page == nullptr) return nullptr;
    std::lock_guard<std::mutex> g(gPagesLock);
    if (!MarkPage(page, true)) {
        ::munmap(page, RecordArenaPage);
        return nullptr;
    }
    ++gPagesMapped;
    return page;
}

void ReleasePage(TPageHead* Head) noexcept {
    void* page = Head;
    std::unique_lock<std::mutex> g(gPagesLock);
    const int64_t kept = static_cast<int64_t>(gKeptPages.size() + 1) * int64_t{RecordArenaPage};
    if (kept <= RecordArenaKeptCap) {
        try {
            // Kept as it is: the next long list writes into it without
            // faulting it in again (memory the system took back would be).
            gKeptPages.push_back(page);
            return;
        } catch (...) {
            // Not kept: unmapped below.
        }
    }
    MarkPage(page, false);
    --gPagesMapped;
    g.unlock();
    ::munmap(page, RecordArenaPage);
}

TPageHead* HeadOf(const void* Block) {
    return reinterpret_cast<TPageHead*>(reinterpret_cast<uintptr_t>(Block) &
                                        ~(uintptr_t{RecordArenaPage} - 1));
}

}  // namespace

TRecordArena::~TRecordArena() {
    Close();
}

void* TRecordArena::Take(std::size_t Bytes) noexcept {
    Bytes = (Bytes + 15) & ~std::size_t{15};
    if (Bytes > RecordArenaPage - kHeadBytes) return nullptr;
    if (FPage == nullptr || static_cast<std::size_t>(FEnd - FNext) < Bytes) {
        Close();
        void* page = NewPage();
        if (page == nullptr) return nullptr;
        FPage = static_cast<TPageHead*>(page);
        FPage->Live.store(kOpenBias, std::memory_order_relaxed);
        FNext = static_cast<char*>(page) + kHeadBytes;
        FEnd = static_cast<char*>(page) + RecordArenaPage;
        FTaken = 0;
    }
    void* block = FNext;
    FNext += Bytes;
    ++FTaken;
    return block;
}

void TRecordArena::Close() noexcept {
    if (FPage == nullptr) return;
    // The blocks taken are counted at once; the page goes when they are all
    // back already.
    const int64_t change = FTaken - kOpenBias;
    if (FPage->Live.fetch_add(change, std::memory_order_acq_rel) + change == 0) ReleasePage(FPage);
    FPage = nullptr;
    FNext = FEnd = nullptr;
    FTaken = 0;
}

TRecordArenaScope::TRecordArenaScope(TRecordArena* Arena) noexcept : FOuter(tArena) {
    if (RecordBlocksKept) tArena = Arena;
}

TRecordArenaScope::~TRecordArenaScope() {
    tArena = FOuter;
}

void* TakeArenaText(std::size_t Bytes) noexcept {
    return tArena != nullptr ? tArena->Take(Bytes) : nullptr;
}

void GiveArenaBlock(void* Block) noexcept {
    if (Block == nullptr) return;
    TPageHead* head = HeadOf(Block);
    if (head->Live.fetch_sub(1, std::memory_order_acq_rel) == 1) ReleasePage(head);
}

bool IsArenaBlock(const void* Block) noexcept {
    const uintptr_t id = reinterpret_cast<uintptr_t>(Block) >> kPageShift;
    const std::size_t leaf = id / kLeafPages;
    if (leaf >= kLeaves) return false;
    const TLeaf* bits = gLeaves[leaf].load(std::memory_order_acquire);
    if (bits == nullptr) return false;
    const std::size_t bit = id % kLeafPages;
    return (bits[bit / 64].load(std::memory_order_relaxed) >> (bit % 64)) & 1;
}

int64_t RecordArenaPagesMapped() {
    std::lock_guard<std::mutex> g(gPagesLock);
    return gPagesMapped;
}

int64_t RecordArenaPagesKept() {
    std::lock_guard<std::mutex> g(gPagesLock);
    return static_cast<int64_t>(gKeptPages.size());
}
