// What the product manager's tests share: the core's globals set up and put
// back, a fixture index filled straight into the core's lists, and the
// dialogs the commands show, captured with the answers given to them.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "desktop/core/unitCompany.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"

namespace pmtest {

// Fresh core lists and options for one test; the previous ones come back after.
class TCoreGlobals {
public:
    TCoreGlobals() {
        FOptions = std::move(MainOptions);
        FCompanies = std::move(CompanyList);
        FProducts = std::move(ProductList);
        MainOptions = std::make_unique<TOptionsList>();
        CompanyList = std::make_unique<TCompanyList>();
        ProductList = std::make_unique<TProductList>();
    }
    ~TCoreGlobals() {
        MainOptions = std::move(FOptions);
        CompanyList = std::move(FCompanies);
        ProductList = std::move(FProducts);
    }

private:
    std::unique_ptr<TOptionsList> FOptions;
    std::unique_ptr<TCompanyList> FCompanies;
    std::unique_ptr<TProductList> FProducts;
};

inline void IndexCompany(const std::string& UIN, const std::string& Name) {
    TOptionsList* s = CompanyList->Index.AddItem2(UIN);
    s->SetItems("Velocast/Company_UIN", UIN);
    s->SetItems("Company_Info/Company_Name", Name);
}

inline void IndexProduct(const std::string& CompanyUIN, const std::string& UIN,
                         const std::string& Name, const std::string& Version = "",
                         const std::string& Description = "") {
    TOptionsList* s = ProductList->Index.AddItem2(UIN);
    s->SetItems("Velocast/Company_UIN", CompanyUIN);
    s->SetItems("Program_Info/Program_Name", Name);
    s->SetItems("Program_Info/Program_Version", Version);
    s->SetItems("Program_Descriptions/English/Char_Desc_80", Description);
}

// Every message, question and server prompt the commands show, in order;
// confirmations and Retry/Cancel questions take the next queued answer (none:
// No, Cancel); the server's Close prompt takes none.
class TDialogLog {
public:
    struct TShown {
        std::string Kind;  // "custom", "server"
        std::string Text;
    };
    std::vector<TShown> Shown;
    std::deque<bool> Answers;

    TDialogLog() {
        TCoreUIHooks h;
        h.ShowCustom = [this](const std::string&, const std::string& Message, TUIMessageKind,
                              const std::string& Buttons, const std::string& CloseCaption,
                              const std::string&) {
            Shown.push_back({"custom", Message});
            // A message with one button is only shown; a question takes an answer.
            const bool yes = Buttons.find('|') != std::string::npos && Next();
            const std::string first = Buttons.substr(0, Buttons.find('|'));
            return yes ? first : CloseCaption;
        };
        h.AskServerAvailable = [this](TServerQuestion Kind, const std::string& Message) {
            Shown.push_back({"server", Message});
            return Kind == TServerQuestion::Close ? false : Next();
        };
        SetCoreUIHooks(h);
    }
    ~TDialogLog() { ResetCoreUIHooks(); }

    bool Any(const std::string& Part) const {
        for (const TShown& s : Shown)
            if (s.Text.find(Part) != std::string::npos) return true;
        return false;
    }
    std::string All() const {
        std::string all;
        for (const TShown& s : Shown) all += s.Kind + ": " + s.Text + "\n";
        return all;
    }

private:
    bool Next() {
        if (Answers.empty()) return false;
        const bool a = Answers.front();
        Answers.pop_front();
        return a;
    }
};

}  // namespace pmtest
