// Compiled programs kept by their text, for hosts that run the same scripts
// again and again under the same declarations (a compiled program is
// immutable, so one copy serves every run and thread).
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/rtl/ThreadAnnotations.h"

class TPSCompiler;
class TPSProgram;

class TPSProgramCache {
public:
    // Holds at most maxEntries programs and drops the least recently used.
    explicit TPSProgramCache(size_t maxEntries = 256) : FMaxEntries(maxEntries ? maxEntries : 1) {}

    // The program compiled from text: from the cache, or compiled now with
    // compiler and kept. nullptr when it does not compile (compiler.Messages()
    // tells why); failures are not kept, so a fixed declaration set retries.
    // Use one cache per set of declarations: the key is the text alone.
    std::shared_ptr<const TPSProgram> Get(TPSCompiler& compiler, const std::string& text);
    void Clear();
    size_t Count() const;

private:
    using TLru = std::list<std::pair<std::string, std::shared_ptr<const TPSProgram>>>;
    mutable TMutex FLock;
    size_t FMaxEntries;
    TLru FLru GUARDED_BY(FLock);  // most recently used first
    std::unordered_map<std::string, TLru::iterator> FIndex GUARDED_BY(FLock);
};
