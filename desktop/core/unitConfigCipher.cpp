// The option-value cipher of the configuration, in a unit of its own: the
// profile classes encipher their secret fields with it and need nothing else
// of the configuration code.
#include <mutex>

#include "base/unitCriticalSection.h"
#include "desktop/core/unitConfig.h"

namespace {

std::mutex& CipherLock() {
    static std::mutex m;
    return m;
}

TCipherContext& OptionCipher() {
    static TCipherContext context = [] {
        TCipherContext c;
        InitCipher(c, "DuskMire");
        return c;
    }();
    return context;
}

}  // namespace

// ---- Option-value cipher ------------------------------------------------------

void SetOptionValueCipherKey(const std::string& KeyWord) {
    std::lock_guard<std::mutex> lock(CipherLock());
    InitCipher(OptionCipher(), KeyWord);
}

std::string EncipherOptionValue(const std::string& Value) {
    std::lock_guard<std::mutex> lock(CipherLock());
    return EncryptString(OptionCipher(), Value);
}

std::string DecipherOptionValue(const std::string& Value) {
    std::lock_guard<std::mutex> lock(CipherLock());
    return DecryptString(OptionCipher(), Value);
}
