#include "base/unitRecordBlocks.h"

#include <atomic>
#include <cstdlib>
#include <new>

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

void* TakeRecordBlock(std::size_t Size) {
    if (RecordBlocksKept && Size <= RecordBlocksLargest) {
        const std::size_t c = ClassOf(Size);
        if (void* b = tBlocks.Take(c)) return b;
        return ::operator new(static_cast<std::size_t>(BytesOf(c)));
    }
    return ::operator new(Size);
}

void GiveRecordBlock(void* Block, std::size_t Size) noexcept {
    if (Block == nullptr) return;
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
