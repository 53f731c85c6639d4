/*
 * Implements a named lock that its holder may take again, a process-wide list of the live locks,
 * and a byte cipher. Enter and TryEnter wait until the depth in TState is 0 and then record the
 * calling thread as owner; Leave lowers the depth and wakes one waiter when it reaches 0. The
 * cipher is separate from the locks: InitCipher turns a key string into a TCipherContext, and
 * encryption and decryption advance the key in the same way, so one undoes the other when both
 * start from equal contexts.
 */
#include "base/unitCriticalSection.h"

#include <chrono>
#include <condition_variable>
#include <vector>

namespace {

// Every live section, for diagnostics. A destroyed section's slot is cleared
// and reused, so the list never grows past the most sections alive at once.
// The registry is never destroyed: sections owned by other static objects
// may outlive any ordinary static.
struct TSectionRegistry {
    std::mutex Lock;
    std::vector<TCriticalSection*> Items;
    // Kept apart from Items.size(), which also counts the cleared slots.
    size_t Live = 0;
};

TSectionRegistry& Registry() {
    static TSectionRegistry* registry = new TSectionRegistry;  // never freed, see above
    return *registry;
}

}  // namespace

inline namespace mv_base_locks {

struct TCriticalSection::TState {
    std::mutex Lock;               // guards Owner and Held
    std::condition_variable Free;  // Held fell to 0
    std::thread::id Owner;         // the holder while Held > 0
    int32_t Held = 0;              // the holder's depth
};

TCriticalSection::TCriticalSection(const std::string& Name) : FName(Name), FState(new TState) {
    TSectionRegistry& reg = Registry();
    std::lock_guard<std::mutex> guard(reg.Lock);
    for (auto& slot : reg.Items) {
        if (slot == nullptr) {
            slot = this;
            ++reg.Live;
            return;
        }
    }
    reg.Items.push_back(this);
    ++reg.Live;
}

TCriticalSection::~TCriticalSection() {
    delete FState;
    TSectionRegistry& reg = Registry();
    std::lock_guard<std::mutex> guard(reg.Lock);
    for (auto& slot : reg.Items) {
        if (slot == this) {
            slot = nullptr;
            --reg.Live;
            break;
        }
    }
}

void TCriticalSection::Enter() {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> state(FState->Lock);
    // The owner passes straight through and just raises the depth; without this test it would wait
    // for itself.
    if (FState->Owner != me && FState->Held != 0) {
        FWaiting.fetch_add(1, std::memory_order_relaxed);
        // The wait releases state while asleep, so that Leave can get in. The condition is tested
        // again after a wake-up, since another thread may have taken the section in between.
        FState->Free.wait(state, [&] { return FState->Held == 0; });
        FWaiting.fetch_sub(1, std::memory_order_relaxed);
    }
    FState->Owner = me;
    ++FState->Held;
    FDepth.fetch_add(1, std::memory_order_relaxed);
}

void TCriticalSection::Leave() {
    {
        std::lock_guard<std::mutex> state(FState->Lock);
        FDepth.fetch_sub(1, std::memory_order_relaxed);
        // Just the outermost Leave frees the section: after two Enters the first Leave takes the
        // depth from 2 to 1 and returns. An Enter must be paired with one Leave by the same
        // thread.
        if (--FState->Held != 0) return;
        FState->Owner = std::thread::id();
    }
    // Notified after the inner mutex is released, so the woken thread need not wait for it.
    FState->Free.notify_one();
}

bool TCriticalSection::TryEnter(int32_t Timeout) {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> state(FState->Lock);
    if (FState->Owner != me && FState->Held != 0) {
        if (Timeout < 1) return false;
        FWaiting.fetch_add(1, std::memory_order_relaxed);
        const bool freed = FState->Free.wait_for(state, std::chrono::milliseconds(Timeout),
                                                 [&] { return FState->Held == 0; });
        FWaiting.fetch_sub(1, std::memory_order_relaxed);
        // On a timeout nothing has been taken, so the caller must not call Leave.
        if (!freed) return false;
    }
    FState->Owner = me;
    ++FState->Held;
    FDepth.fetch_add(1, std::memory_order_relaxed);
    return true;
}

int32_t TCriticalSection::GetLockCount() const {
    int32_t waiting = FWaiting.load(std::memory_order_relaxed);
    if (waiting > 0) return waiting;
    return FDepth.load(std::memory_order_relaxed) > 0 ? 0 : -1;
}

}  // namespace mv_base_locks

size_t LiveCriticalSectionCount() {
    TSectionRegistry& reg = Registry();
    std::lock_guard<std::mutex> guard(reg.Lock);
    return reg.Live;
}

// ---------------------------------------------------------------------------
// Line cipher. All arithmetic is on 16 bits; the context keeps 32-bit words
// but only their low halves ever matter.
// ---------------------------------------------------------------------------

void InitCipher(TCipherContext& Context, const std::string& Key) {
    uint16_t key = CipherKeySeed;
    // Multiplies modulo 65536: for the key "A" (65), 16017 * 65 = 1041105, which leaves 58065. An
    // empty key leaves the seed.
    for (unsigned char b : Key) key = static_cast<uint16_t>(uint32_t{key} * b);
    Context.Key = key;
    Context.Multiplier = CipherMultiplierSeed;
    Context.Addend = CipherAddendSeed;
}

namespace {

// In unsigned 32-bit arithmetic: two 16-bit operands would be promoted to int,
// whose product overflows (undefined) for large keys; the low 16 bits are the same.
inline uint16_t NextKey(uint16_t key, unsigned char cipherByte, uint16_t mul, uint16_t add) {
    // With key 58065, cipher byte 131, multiplier 52845 and addend 22719, the sum is 58196 and the
    // next key is 48003.
    const uint32_t sum = static_cast<uint16_t>(cipherByte + key);
    return static_cast<uint16_t>(sum * uint32_t{mul} + uint32_t{add});
}

uint16_t EncryptBytes(uint16_t key, uint16_t mul, uint16_t add, unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The key's high byte is mixed in, and the next key depends on the cipher byte, so a
        // byte's result depends on those before it. Key 58065 is 0xE2D1, so "a" (0x61) becomes
        // 0x83.
        unsigned char c = static_cast<unsigned char>(p[i] ^ (key >> 8));
        p[i] = c;
        key = NextKey(key, c, mul, add);
    }
    return key;
}

uint16_t DecryptBytes(uint16_t key, uint16_t mul, uint16_t add, unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The cipher byte is saved before it is overwritten, because NextKey must get the same
        // byte as in EncryptBytes.
        unsigned char c = p[i];
        p[i] = static_cast<unsigned char>(c ^ (key >> 8));
        key = NextKey(key, c, mul, add);
    }
    return key;
}

}  // namespace

std::string EncryptString(const TCipherContext& Context, const std::string& S) {
    std::string out = S;
    EncryptBytes(static_cast<uint16_t>(Context.Key), static_cast<uint16_t>(Context.Multiplier),
                 static_cast<uint16_t>(Context.Addend),
                 reinterpret_cast<unsigned char*>(out.data()), out.size());
    return out;
}

std::string DecryptString(const TCipherContext& Context, const std::string& S) {
    std::string out = S;
    DecryptBytes(static_cast<uint16_t>(Context.Key), static_cast<uint16_t>(Context.Multiplier),
                 static_cast<uint16_t>(Context.Addend),
                 reinterpret_cast<unsigned char*>(out.data()), out.size());
    return out;
}

void EncryptBuffer(TCipherContext& Context, void* Buffer, int32_t Len) {
    if (Len < 1 || Buffer == nullptr) return;
    // Since the key moves on, the pieces of a stream must be deciphered in the order they were
    // enciphered, starting from a fresh InitCipher.
    Context.Key =
        EncryptBytes(static_cast<uint16_t>(Context.Key), static_cast<uint16_t>(Context.Multiplier),
                     static_cast<uint16_t>(Context.Addend), static_cast<unsigned char*>(Buffer),
                     static_cast<size_t>(Len));
}

void DecryptBuffer(TCipherContext& Context, void* Buffer, int32_t Len) {
    if (Len < 1 || Buffer == nullptr) return;
    Context.Key =
        DecryptBytes(static_cast<uint16_t>(Context.Key), static_cast<uint16_t>(Context.Multiplier),
                     static_cast<uint16_t>(Context.Addend), static_cast<unsigned char*>(Buffer),
                     static_cast<size_t>(Len));
}
