// Bytes as the modules put them on the wire, written out by hand in the
// tests' expectations: little-endian counts, records saved to a stream, and
// the options block an answer carries. Whoever includes this links the base
// library.
#pragma once

#include <cstdint>
#include <string>

#include "base/unitMemoryStream.h"
#include "base/unitOptionsList.h"

namespace testsupport {

// V as four little-endian bytes.
inline std::string Le32(uint32_t V) {
    return {char(V & 255), char((V >> 8) & 255), char((V >> 16) & 255), char(V >> 24)};
}

// What Record writes when it saves itself to a stream.
template <class R>
std::string SavedBytes(R& Record) {
    TMemoryStream m;
    Record.SaveToStream(&m);
    return m.GetAsString();
}

// Key of the "General" section of the options block Body holds; "#no block"
// when Body holds no such section.
inline std::string GeneralValue(const std::string& Body, const std::string& Key) {
    TMultiOptions o;
    TMemoryStream m;
    m.Write(Body.data(), int64_t(Body.size()));
    m.SetPosition(0);
    o.LoadFromStream(m);
    TOptionsList* g = o.GetItemByID("General");
    return g ? g->Items(Key) : "#no block";
}

}  // namespace testsupport
