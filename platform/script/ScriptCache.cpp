/*
 * Looks up compiled programs by script text, with a list kept in order of use and an index
 * pointing into it, both changed under one lock.
 */
#include "platform/script/ScriptCache.h"

#include "platform/script/ScriptCompiler.h"
#include "platform/script/ScriptNodes.h"

std::shared_ptr<const TPSProgram> TPSProgramCache::Get(TPSCompiler& compiler,
                                                       const std::string& text) {
    {
        TMutexLock g(FLock);
        auto it = FIndex.find(text);
        if (it != FIndex.end()) {
            // Splicing moves the node without copying it, so the iterator kept in the index stays
            // valid.
            FLru.splice(FLru.begin(), FLru, it->second);
            return it->second->second;
        }
    }
    // compiled outside the lock: the compiler belongs to the caller
    if (!compiler.Compile(text)) return nullptr;
    std::shared_ptr<const TPSProgram> prog = compiler.Program();
    TMutexLock g(FLock);
    auto it = FIndex.find(text);
    if (it != FIndex.end()) return it->second->second;  // another thread was quicker
    FLru.emplace_front(text, prog);
    FIndex[text] = FLru.begin();
    while (FLru.size() > FMaxEntries) {
        // The index entry goes first, since its key is read from the node that pop_back destroys.
        FIndex.erase(FLru.back().first);
        FLru.pop_back();
    }
    return prog;
}

void TPSProgramCache::Clear() {
    TMutexLock g(FLock);
    FIndex.clear();
    FLru.clear();
}

size_t TPSProgramCache::Count() const {
    TMutexLock g(FLock);
    return FLru.size();
}
