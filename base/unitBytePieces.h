// Bytes sent as three pieces, of which the middle one is held once for many
// senders: a large answer that many requests share except for a few bytes
// of their own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Before, then Length bytes of Shared from From, then After. Shared is held
// by whoever made it as long as any copy of this lives; Before and After are
// this one's own.
struct TBytePieces {
    std::string Before;
    std::shared_ptr<const std::string> Shared;
    size_t From = 0;
    size_t Length = 0;
    std::string After;

    explicit operator bool() const {
        return Shared != nullptr || !Before.empty() || !After.empty();
    }
    size_t Size() const { return Before.size() + Length + After.size(); }
    // The bytes as one string (a copy).
    std::string Joined() const {
        std::string s;
        s.reserve(Size());
        s += Before;
        if (Shared) s.append(*Shared, From, Length);
        s += After;
        return s;
    }
    // The whole of Body, shared.
    static TBytePieces Whole(std::shared_ptr<const std::string> Body) {
        TBytePieces p;
        p.Length = Body ? Body->size() : 0;
        p.Shared = std::move(Body);
        return p;
    }
};
