#include "platform/script/ScriptTypes.h"

#include "platform/script/ScriptCompiler.h"

using B = TPSBaseType;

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

std::string PSUpper(const std::string& s) {
    std::string r = s;
    for (auto& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return r;
}

TPSValue PSDefaultValue(const TPSType* t) {
    TPSValue v;
    if (!t) return v;
    switch (t->bt) {
        case B::Set:
            v.h = std::make_shared<TPSSetData>();
            break;
        case B::StaticArray: {
            auto d = std::make_shared<TPSArrayData>();
            int64_t n = t->High - t->Low + 1;
            d->Items.reserve(static_cast<size_t>(n > 0 ? n : 0));
            for (int64_t k = 0; k < n; ++k) d->Items.push_back(PSDefaultValue(t->Elem));
            v.h = std::move(d);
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
            auto d = std::make_shared<TPSArrayData>();
            const auto& src = v.Arr()->Items;
            d->Items.reserve(src.size());
            for (size_t k = 0; k < src.size(); ++k) {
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

const std::vector<TPSValue>& TPSCallArgs::Array(size_t i) const {
    static const std::vector<TPSValue> empty;
    if (!FArgs[i].h) return empty;
    return FArgs[i].Arr()->Items;
}

bool TPSClassDecl::InheritsFrom(const TPSClassDecl* other) const {
    for (const TPSClassDecl* c = this; c; c = c->Parent)
        if (c == other) return true;
    return false;
}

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
    TPSPropertyDecl* raw = p.get();
    Properties[PSUpper(p->Name)] = std::move(p);
    if (isDefault) DefaultProperty = raw;
    return true;
}
