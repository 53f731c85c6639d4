// The desktop's side of a command exchange, for the tests and benchmarks that
// drive the intermediate server: requests of the desktop's shape, profile
// texts as the desktop stores them, and a command client on 127.0.0.1.
// Whoever includes this links the common library.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/unitOptionsList.h"
#include "common/unitCommandClient.h"
#include "common/unitCommandProtocol.h"
#include "common/unitSharedRoutines.h"

namespace testsupport {

// Sections of name=value lines, in order.
using TProfileSections =
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

// A request with the command and the company and product it is about.
inline std::unique_ptr<TMultiOptions> CommandRequest(int32_t Command,
                                                     const std::string& CompanyUIN = "",
                                                     const std::string& ProductUIN = "") {
    auto mo = std::make_unique<TMultiOptions>();
    TOptionsList* g = mo->AddItem2(SECTION_GENERAL);
    g->SetInts(KEY_COMMAND, Command);
    g->SetItems(KEY_COMPANY_UIN, CompanyUIN);
    g->SetItems(KEY_PRODUCT_UIN, ProductUIN);
    return mo;
}

// The stored text of a profile given as its sections.
inline std::string ProfileText(const TProfileSections& Sections) {
    TMultiOptions mo;
    for (const auto& [name, lines] : Sections) {
        TOptionsList* s = mo.AddItem2(name);
        for (const auto& [k, v] : lines) s->SetItems(k, v);
    }
    return SaveMOToString(mo);
}

// Command 24 for company UIN: its identifier and the sections More.
inline std::unique_ptr<TMultiOptions> AddCompanyRequest(const std::string& UIN,
                                                        const TProfileSections& More = {}) {
    auto r = CommandRequest(cmdAddCompanyToDB, UIN);
    TProfileSections sections = {{"General", {{"Velocast/Company_UIN", UIN}}}};
    sections.insert(sections.end(), More.begin(), More.end());
    r->AddItem2(SECTION_COMPANY_DATA)->SetItems(KEY_DATA, ProfileText(sections));
    return r;
}

// Command 16 for product UIN of Company: its identifiers, a program name and
// one per-site section.
inline std::unique_ptr<TMultiOptions> AddProductRequest(const std::string& Company,
                                                        const std::string& UIN) {
    auto r = CommandRequest(cmdAddProductToDB, Company, UIN);
    r->AddItem2(SECTION_PRODUCT_DATA)
        ->SetItems(KEY_DATA, ProfileText({{"General",
                                           {{"Velocast/Company_UIN", Company},
                                            {"Velocast/Product_UIN", UIN},
                                            {"Program_Info/Program_Name", "Prog " + UIN}}},
                                          {"Site One", {{"Login", "user"}}}}));
    return r;
}

// A command client of 127.0.0.1:Port that keeps its failures to itself.
inline std::unique_ptr<TCommandClient> LoopbackClient(int Port,
                                                      const std::string& Login = "commonguest",
                                                      const std::string& Password = "") {
    TCommandClientSettings s;
    s.Host = "127.0.0.1";
    s.Port = std::to_string(Port);
    s.Login = Login;
    s.Password = Password;
    return std::make_unique<TCommandClient>(s, [](const std::string&) {});
}

}  // namespace testsupport
