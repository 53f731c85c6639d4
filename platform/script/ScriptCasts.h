// Checked casts of the objects scripts hold. A script can cast any object to
// any class ("TStream(aStringList)"), so a host routine must not trust the
// class its argument or instance is declared with. Objects travel as
// pointers to their root class (TStrings, TStream, ...); every such object is
// polymorphic with its virtual table first, so its real class can be read
// and tested before the object is used as Base.
#pragma once

#include <cxxabi.h>

#include <typeinfo>

// The object at P (handed out as a Root*) as a Base*, or nullptr when it is
// not a Base (or P is nullptr).
template <class Base, class Root>
Base* PSCheckedCast(void* P) {
    if (!P) return nullptr;
    auto* root = static_cast<Root*>(P);
    const std::type_info& real = typeid(*root);
    void* whole = dynamic_cast<void*>(root);
    void* adjusted = whole;
    // The run time's own base-class search (the one exception handlers use).
    if (!real.__do_upcast(static_cast<const abi::__class_type_info*>(&typeid(Base)), &adjusted))
        return nullptr;
    return static_cast<Base*>(adjusted);
}
