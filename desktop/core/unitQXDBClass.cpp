#include "desktop/core/unitQXDBClass.h"

#include "platform/rtl/Random.h"

TProfileDatabase* DBClass = nullptr;

bool RetryFileOperation(const std::function<void()>& Attempt,
                        const std::function<void()>& OnFailure, int Attempts, int PauseMs) {
    for (int i = 0; i < Attempts; ++i) {
        try {
            Attempt();
            return true;
        } catch (...) {
            if (OnFailure) {
                try {
                    OnFailure();
                } catch (...) {}
            }
            if (PauseMs > 0) Sleep(static_cast<uint32_t>(PauseMs));
        }
    }
    return false;
}

bool LoadMOFromFile(TMultiOptions& Options, const std::string& FileName) {
    try {
        if (!FileExists(FileName)) return false;
        return RetryFileOperation([&] { Options.LoadFromFile(FileName); },
                                  [&] { Options.Clear(); });
    } catch (...) {
        return false;
    }
}

bool LoadOptionsFromFile(TOptionsList& Options, const std::string& FileName) {
    try {
        if (!FileExists(FileName)) return false;
        return RetryFileOperation([&] { Options.LoadFromFile(FileName); },
                                  [&] { Options.Clear(); });
    } catch (...) {
        return false;
    }
}

bool LoadStringListFromFile(TStrings& List, const std::string& FileName) {
    try {
        if (!FileExists(FileName)) return false;
        return RetryFileOperation([&] { List.LoadFromFile(FileName); }, [&] { List.Clear(); });
    } catch (...) {
        return false;
    }
}

bool SaveMOToFile(TMultiOptions& Options, const std::string& FileName, int Mode) {
    return RetryFileOperation(
        [&] {
            Classes::TMemoryStream mem;
            Options.SaveToStream(mem);
            SaveFileAtomically(FileName, std::string_view(mem.Memory(), size_t(mem.Size())), Mode);
        },
        nullptr);
}

std::string FormatUINBody(TDateTime Date, int32_t RandomPart) {
    int year, month, day;
    DecodeDate(Date, year, month, day);
    return IntToHex(year % 1000, 3) + IntToHex(month, 1) + IntToHex(day, 2) +
           IntToHex(RandomPart, 4);
}

std::string GenerateCompanyUIN() {
    return "CMP-" + FormatUINBody(Date(), Random(0xFFFFF));
}

std::string GenerateProductUIN() {
    return "APP-" + FormatUINBody(Date(), Random(0xFFFFF));
}
