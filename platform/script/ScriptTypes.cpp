/*
 * Creates, copies and names script values by their type, and finds class members along the chain
 * of ancestors. Arrays of numbers are held as packed bytes until Unpack turns them into separate
 * values. Sets, arrays and records sit behind a shared handle, which PSCopyValue duplicates for
 * types that must behave as independent values. Class members are parsed from Pascal headers by
 * the compiler and stored under upper-case names, so callers of the name lookups must pass upper
 * case.
 */
#include "platform/script/ScriptTypes.h"

#include "platform/script/ScriptCompiler.h"

using B = TPSBaseType;

// Unnamed types are described recursively: an array of unnamed sets of Byte reads 'array of set of
// Byte'.
std::string PSTypeName(const TPSType* t) {
    if (!t) return "nothing";
    if (!t->Name.empty()) return t->Name;
    switch (t->bt) {
        case B::Set:
            return "set of " + PSTypeName(t->Elem);
        case B::StaticArray:
        case B::DynArray:
            return "array of " + PSTypeName(t->Elem);
        case B::Record:
            return "record";
        case B::Enum:
            return "enumeration";
        case B::Nil:
            return "nil";
        case B::ArrayOfConst:
            return "array of const";
        default:
            return "type";
    }
}

// Changes only the ASCII letters a to z, whatever the locale; other bytes pass through untouched.
std::string PSUpper(const std::string& s) {
    std::string r = s;
    for (auto& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return r;
}

// Chooses how many bytes an element takes and how they are read back. A Width of 0 means no
// packing, with the elements held in Items instead.
void TPSArrayData::PackFor(const TPSType* elem) {
    Width = 0;
    Signed = IsFloat = false;
    if (!elem) return;
    switch (elem->bt) {
        case B::Bool:
        case B::Char:
        case B::U8:
            Width = 1;
            break;
        case B::S8:
            Width = 1;
            Signed = true;
            break;
        case B::WChar:
        case B::U16:
            Width = 2;
            break;
        case B::S16:
            Width = 2;
            Signed = true;
            break;
        case B::U32:
            Width = 4;
            break;
        case B::S32:
            Width = 4;
            Signed = true;
            break;
        case B::S64:
            Width = 8;
            Signed = true;
            break;
        case B::Enum:
            // Ordinals up to 255 fit in one byte, so a High of 255 gives a width of 1 and 256
            // gives 4.
            Width = elem->High < 256 ? 1 : 4;
            break;
        case B::Float:
            Width = 8;
            IsFloat = true;
            break;
        default:
            break;
    }
}

void TPSArrayData::Unpack() {
    if (!Width) return;
    // The elements are read while Width and Packed still describe the old layout; only when all
    // are collected is the layout given up.
    const size_t n = Count();
    std::vector<TPSValue> items(n);
    for (size_t k = 0; k < n; ++k) {
        if (IsFloat)
            items[k].d = GetFloat(k);
        else
            items[k].i = GetInt(k);
    }
    Items = std::move(items);
    // Swapping with an empty temporary gives the memory back, which clear() need not do.
    std::vector<uint8_t>().swap(Packed);
    Width = 0;
}

std::shared_ptr<TPSArrayData> PSNewArray(const TPSType* elem, size_t n) {
    auto d = std::make_shared<TPSArrayData>();
    d->PackFor(elem);
    if (d->Width) {
        // All-zero bytes stand for 0, 0.0 or False, so one fill sets every packed element. Other
        // types need a default built per element below, or nested sets and records would share one
        // handle.
        d->Packed.assign(n * d->Width, 0);
        return d;
    }
    d->Items.reserve(n);
    for (size_t k = 0; k < n; ++k) d->Items.push_back(PSDefaultValue(elem));
    return d;
}

TPSValue PSDefaultValue(const TPSType* t) {
    TPSValue v;
    if (!t) return v;
    switch (t->bt) {
        case B::Set:
            v.h = std::make_shared<TPSSetData>();
            break;
        case B::StaticArray: {
            // Both bounds are inclusive: 1 to 10 gives 10 elements. Reversed bounds give an empty
            // array.
            int64_t n = t->High - t->Low + 1;
            v.h = PSNewArray(t->Elem, static_cast<size_t>(n > 0 ? n : 0));
            break;
        }
        case B::Record: {
            auto d = std::make_shared<TPSArrayData>();
            for (auto& f : t->Fields) d->Items.push_back(PSDefaultValue(f.Type));
            v.h = std::move(d);
            break;
        }
        default:
            break;
    }
    return v;
}

// Copies sets, static arrays and records in depth. For other types, dynamic arrays included, the
// result shares its handle with the original.
TPSValue PSCopyValue(const TPSValue& v, const TPSType* t) {
    if (!t || !v.h) return v;
    switch (t->bt) {
        case B::Set: {
            TPSValue r = v;
            r.h = std::make_shared<TPSSetData>(*v.Set());
            return r;
        }
        case B::StaticArray:
        case B::Record: {
            TPSValue r = v;
            if (const TPSArrayData* a = v.Arr(); a->Width) {  // numbers: the bytes are the copy
                auto d = std::make_shared<TPSArrayData>();
                d->Packed = a->Packed;
                d->Width = a->Width;
                d->Signed = a->Signed;
                d->IsFloat = a->IsFloat;
                r.h = std::move(d);
                return r;
            }
            auto d = std::make_shared<TPSArrayData>();
            const auto& src = v.Arr()->Items;
            d->Items.reserve(src.size());
            for (size_t k = 0; k < src.size(); ++k) {
                // A record has a type per field, an array one for all. An item beyond the declared
                // fields gets a null type and is copied as it stands.
                const TPSType* et = t->bt == B::Record
                                        ? (k < t->Fields.size() ? t->Fields[k].Type : nullptr)
                                        : t->Elem;
                d->Items.push_back(PSCopyValue(src[k], et));
            }
            r.h = std::move(d);
            return r;
        }
        default:
            return v;
    }
}

// Returns a reference into the argument's own data, or to a shared empty vector if it has none.
// Unpacking changes that data in place, despite the const.
const std::vector<TPSValue>& TPSCallArgs::Array(size_t i) const {
    static const std::vector<TPSValue> empty;
    if (!FArgs[i].h) return empty;
    FArgs[i].Arr()->Unpack();  // host routines see the elements as values
    return FArgs[i].Arr()->Items;
}

bool TPSClassDecl::InheritsFrom(const TPSClassDecl* other) const {
    for (const TPSClassDecl* c = this; c; c = c->Parent)
        if (c == other) return true;
    return false;
}

// The search starts at this class, so a method declared here hides one of the same name in an
// ancestor.
TPSMethodDecl* TPSClassDecl::FindMethod(const std::string& upperName) const {
    for (const TPSClassDecl* c = this; c; c = c->Parent) {
        auto it = c->Methods.find(upperName);
        if (it != c->Methods.end()) return it->second.get();
    }
    return nullptr;
}

TPSPropertyDecl* TPSClassDecl::FindProperty(const std::string& upperName) const {
    for (const TPSClassDecl* c = this; c; c = c->Parent) {
        auto it = c->Properties.find(upperName);
        if (it != c->Properties.end()) return it->second.get();
    }
    return nullptr;
}

TPSPropertyDecl* TPSClassDecl::FindDefaultProperty() const {
    for (const TPSClassDecl* c = this; c; c = c->Parent)
        if (c->DefaultProperty) return c->DefaultProperty;
    return nullptr;
}

// Fails when FCompiler is null or the header does not parse, leaving Methods as it was. A second
// method of the same name replaces the first.
bool TPSClassDecl::RegisterMethod(const std::string& header, TPSMethodHandler handler) {
    auto m = std::make_unique<TPSMethodDecl>();
    if (!FCompiler || !FCompiler->ParseMethodHeader(header, this, *m)) return false;
    m->Handler = std::move(handler);
    Methods[PSUpper(m->Name)] = std::move(m);
    return true;
}

bool TPSClassDecl::RegisterConstructor(const std::string& header, TPSConstructorHandler handler) {
    auto m = std::make_unique<TPSMethodDecl>();
    if (!FCompiler || !FCompiler->ParseMethodHeader(header, this, *m)) return false;
    m->IsConstructor = true;
    // A constructor's result is the class it was registered on, whatever the header says.
    m->Sig.Result = Type;
    m->Constructor = std::move(handler);
    Methods[PSUpper(m->Name)] = std::move(m);
    return true;
}

bool TPSClassDecl::RegisterProperty(const std::string& header, TPSMethodHandler getter,
                                    TPSMethodHandler setter) {
    auto p = std::make_unique<TPSPropertyDecl>();
    bool isDefault = false;
    if (!FCompiler || !FCompiler->ParsePropertyHeader(header, this, *p, isDefault)) return false;
    p->Getter = std::move(getter);
    p->Setter = std::move(setter);
    // Taken before the move empties p; the object itself stays put, so the pointer remains good
    // for DefaultProperty.
    TPSPropertyDecl* raw = p.get();
    Properties[PSUpper(p->Name)] = std::move(p);
    if (isDefault) DefaultProperty = raw;
    return true;
}
