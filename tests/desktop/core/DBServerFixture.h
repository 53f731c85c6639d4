// The desktop core against a real QXDBServer: the server, profiles to store
// in it and their in-memory form for comparisons.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitQXDBClass.h"
#include "tests/support/DesktopDBServer.h"
#include "tests/support/ShippedNameSpace.h"

namespace coretest {

using TDBServer = testsupport::TDesktopDBServer;
using testsupport::LoadShippedNameSpace;

// Builds small company and product profiles, saves them through QXDBClass() and turns a profile
// into one comparable string. A product is tied to its company only by the Company_UIN text, so
// both must be given the same UIN. AddToDB hands back the result code, which the tests compare
// with 0, and drops the id. Lines gives equal text for profiles that differ only in the order of
// their lines.
inline std::unique_ptr<TCompany> MakeCompany(const std::string& UIN, const std::string& Name) {
    auto c = std::make_unique<TCompany>();
    c->SetItems("Velocast/Company_UIN", UIN);
    c->SetItems("Company_Info/Company_Name", Name);
    c->SetItems("Company_Info/Country", "Germany");
    c->SiteLogin.SetItems("SITE-AAA", "login-" + UIN);
    c->Comments.SetItems("SITE-AAA", "a comment");
    return c;
}

inline std::unique_ptr<TProduct> MakeProduct(const std::string& CompanyUIN, const std::string& UIN,
                                             const std::string& Name, size_t Padding = 0) {
    auto p = std::make_unique<TProduct>();
    p->SetItems("Velocast/Company_UIN", CompanyUIN);
    p->SetItems("Velocast/Product_UIN", UIN);
    p->SetItems("Program_Info/Program_Name", Name);
    p->SetItems("Program_Info/Program_Version", "1.0");
    p->SetItems("Program_Descriptions/English/Keywords", "alpha, beta,,gamma");
    // Without padding the field is left out altogether, so a profile that never had a long
    // description can be told from one that has.
    if (Padding > 0)
        p->SetItems("Program_Descriptions/English/Char_Desc_2000", std::string(Padding, 'd'));
    p->SiteLogin.SetItems("SITE-BBB", "user");
    p->VersionListed.SetItems("SITE-BBB", "0.9");
    p->VarilexData.SetItems("Var1", "value");
    return p;
}

inline int32_t AddToDB(TCompany& C) {
    TMultiOptions mo;
    C.SaveToMO(mo);
    int32_t id = -1;
    return QXDBClass()->AddCompanyToDB(mo, id);
}
inline int32_t AddToDB(TProduct& P) {
    TMultiOptions mo;
    P.SaveToMO(mo);
    int32_t id = -1;
    return QXDBClass()->AddProductToDB(mo, id);
}

// The in-memory form of a profile: its lines and every side list, each
// sorted (the server keeps a profile's fields, not their order).
inline std::string Sorted(const TStrings& List) {
    std::vector<std::string> lines;
    for (int i = 0; i < List.Count(); ++i) lines.push_back(List.Get(i));
    std::sort(lines.begin(), lines.end());
    std::string s;
    for (const std::string& l : lines) s += l + "\n";
    return s;
}
inline std::string Lines(TCompany& C) {
    // The lists carry no names here; their fixed order and the bars between them show a line that
    // moved to another list.
    return Sorted(C) + "|" + Sorted(C.Comments) + "|" + Sorted(C.SiteLogin) + "|" +
           Sorted(C.SitePassword) + "|" + Sorted(C.SiteAccount) + "|" + Sorted(C.SMTP);
}
inline std::string Lines(TProduct& P) {
    std::string s = Sorted(P);
    // The name in front ties the lines to their list, so an entry in the wrong side list changes
    // the text.
    for (auto& [name, list] : P.SideLists()) s += std::string("|") + name + ":" + Sorted(*list);
    return s;
}

}  // namespace coretest
