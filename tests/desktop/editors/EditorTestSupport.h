// Small definition trees written in code, the shipped tree the build
// generated, and profiles to edit.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/unitDataList.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitProduct.h"
#include "desktop/editors/profile/unitProfileFields.h"

namespace editortest {

// The result is used at once, so this relies on the true argument to create the nodes missing from
// the path.
inline void Set(TDataList& Tree, const std::string& Path, const std::string& Value) {
    Tree.ItemByPath(Path, '~', true)->SetAsString(Value);
}
inline void SetBool(TDataList& Tree, const std::string& Path, bool Value) {
    Tree.ItemByPath(Path, '~', true)->SetAsBoolean(Value);
}

// A field definition: Scope "Company" or "Product"; Type the PC_FieldType.
inline void Define(TDataList& Tree, const std::string& Field, const std::string& Scope,
                   const std::string& Type = "string", bool Visible = true) {
    // Paths are split at the tilde, so the slashes in a field name stay inside one node:
    // Program_Info/Program_Name is a single child of PADFields.
    const std::string d = "PADFields~" + Field;
    Set(Tree, d, "ProfilePath=" + Field);
    SetBool(Tree, d + "~Script~isCompanyField", Scope == "Company");
    SetBool(Tree, d + "~Script~isProductField", Scope == "Product");
    SetBool(Tree, d + "~Script~isVirtual", Type == "virtual");
    Set(Tree, d + "~Script~PC_FieldType", Type);
    // A hidden field gets no Visible node at all, rather than one that holds false.
    if (Visible) SetBool(Tree, d + "~ProfileEditor~Visible", true);
    Set(Tree, d + "~ProfileEditor~Caption", Field);
}

// The generated tree of the build, loaded afresh with its language groups.
inline std::unique_ptr<TDataList> ShippedTree() {
    auto t = std::make_unique<TDataList>();
    // The result is null when the generated tree cannot be loaded, so callers test the pointer
    // first.
    if (!LoadDataListFile(*t, std::string(MV_DATA_BUILD_DIR) + "/PadHierarchy.dl", false))
        return nullptr;
    // The TProfileFields object lasts for this statement only; the language nodes it adds go into
    // the tree, which t still owns.
    TProfileFields(t.get(), nullptr, nullptr).AddLanguageNodes();
    return t;
}

inline std::unique_ptr<TProduct> MakeProduct(
    std::initializer_list<std::pair<const char*, const char*>> Keys) {
    auto p = std::make_unique<TProduct>();
    for (const auto& [k, v] : Keys) p->SetItems(k, v);
    return p;
}

inline std::unique_ptr<TCompany> MakeCompany(
    std::initializer_list<std::pair<const char*, const char*>> Keys) {
    auto c = std::make_unique<TCompany>();
    for (const auto& [k, v] : Keys) c->SetItems(k, v);
    return c;
}

// The shipped sample profiles.
inline std::unique_ptr<TProduct> SampleProduct() {
    auto p = std::make_unique<TProduct>();
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void: a failed load marks
    // the test as failed and the product is still returned.
    EXPECT_TRUE(p->LoadFromDATFile(GetDataPath(35), false));
    return p;
}

inline std::unique_ptr<TCompany> SampleCompany() {
    auto c = std::make_unique<TCompany>();
    EXPECT_TRUE(c->LoadFromDATFile(GetDataPath(34)));
    return c;
}

}  // namespace editortest
