#pragma once
// A destination stream that keeps nothing and only counts what it is given,
// so a transfer is measured or checked without a buffer growing behind it.
// With a limit it refuses every write once that many bytes have arrived, as
// a full disk would.

#include <cstdint>

#include "platform/rtl/Classes.h"

class TCountingStream : public TStream {
public:
    explicit TCountingStream(int64_t limit = -1) : FLimit(limit) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override {
        if (FLimit >= 0 && FSize >= FLimit) return 0;
        FSize += count;
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return FSize; }
    int64_t Size() override { return FSize; }

private:
    int64_t FLimit;
    int64_t FSize = 0;
};
