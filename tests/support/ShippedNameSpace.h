// The shipped field definitions, loaded the way the desktop's start-up loads
// them, for the profile tests and benchmarks. Whoever includes this links the
// desktop core and defines MV_SOURCE_DIR.
#pragma once

#include <memory>
#include <string>

#include "desktop/core/unitGlobals.h"

namespace testsupport {

// Loads NameSpace.dat of the source tree's data folder into NameSpace and
// AllFieldKeys: every line as read goes to AllFieldKeys, and a line without
// "=" becomes "line= " in its section.
inline void LoadShippedNameSpace() {
    NameSpace = std::make_unique<TMultiOptions>();
    AllFieldKeys = std::make_unique<TOptionsList>();
    NameSpace->LoadFromFile(std::string(MV_SOURCE_DIR) + "/data/NameSpace.dat");
    for (int s = 0; s < NameSpace->Count(); ++s) {
        TOptionsList* section = NameSpace->Items(s);
        for (int i = 0; i < section->Count(); ++i) {
            AllFieldKeys->Add(section->Get(i));
            if (section->Get(i).find('=') == std::string::npos)
                section->Put(i, section->Get(i) + "= ");
        }
    }
}

}  // namespace testsupport
