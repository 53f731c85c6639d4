// The product manager's rules, without a window: search keys, row reading
// from a fixture index, the task pane, the popup menu, shortcut routing and
// the stored pane width.
#include <gtest/gtest.h>

#include "ProductManTestSupport.h"
#include "desktop/shell/unitProductManRules.h"

using namespace pmtest;

// Both texts are reduced to keys before comparing: letters are lower-cased, blanks and punctuation
// dropped, digits kept. "ACME-Corp" becomes "acmecorp" and "acme co" becomes "acmeco", which
// matches as a prefix. It has to be a true prefix: "ωα" fails on "Ωμέγα" because the second letter
// differs.
TEST(ProductManSearch, KeysAndPrefixMatching) {
    struct Case {
        const char* Row;
        const char* Typed;
        bool Matches;
    } cases[] = {
        {"ACME-Corp", "acme co", true},            // blank and hyphen dropped on both sides
        {"ACME-Corp", "acme corporation", false},  // typed key longer than the row's
        {"ACME-Corp", "ACME-CORP", true},
        {"Acme 2000 Ltd.", "acme2", true},
        {"Ёлка Софт", "ёлка с", true},  // Cyrillic letters have two cases: kept
        {"Ωμέγα", "ΩΜ", true},
        {"Ωμέγα", "ωα", false},
        {"Beta", "acme", false},
    };
    // The row's key goes first and the typed key second. The order matters, since only the typed
    // key may be the shorter one.
    for (const Case& c : cases)
        EXPECT_EQ(SearchKeyMatches(MakeSearchKey(QString::fromUtf8(c.Row)),
                                   MakeSearchKey(QString::fromUtf8(c.Typed))),
                  c.Matches)
            << c.Row << " / " << c.Typed;
    // Characters without case (Japanese, punctuation) do not take part in the key.
    EXPECT_EQ(MakeSearchKey(QString::fromUtf8("日本Soft-2!")), QString("soft2"));
}

TEST(ProductManRows, TextsAndOrder) {
    // The node is filled by position, and name, version and description are neighbouring strings.
    // If those fields changed places this would still compile, with the texts mixed up.
    TProductManNode product{pmnProduct, nullptr, "APP-1", u"Editor", u"2.1", u"Edits text", false};
    EXPECT_EQ(ProductManNodeText(product, kColumnName), QString("Editor 2.1"));
    EXPECT_EQ(ProductManNodeText(product, kColumnDescription), QString("Edits text"));
    product.Version.clear();
    // With no version the name stands alone, without a trailing blank.
    EXPECT_EQ(ProductManNodeText(product, kColumnName), QString("Editor"));
    TProductManNode company{pmnCompany, nullptr, "CMP-1", u"Acme", u"", u"x", false};
    // The description "x" is set on purpose: a company row shows nothing in that column even when
    // the node holds a text.
    EXPECT_EQ(ProductManNodeText(company, kColumnDescription), QString());
    // The result is -1, 0 or 1 and ignores case. Compared by character code, "Beta" would come
    // before "alpha", because capitals have lower codes; here it comes after.
    EXPECT_EQ(CompareProductManTexts("acme", "ACME"), 0);
    EXPECT_EQ(CompareProductManTexts("Beta", "alpha"), 1);
    EXPECT_EQ(CompareProductManTexts("alpha", "Beta"), -1);
}

// Fixture index cases: what the company rows and one company's product rows hold.
TEST(ProductManRows, ReadFromTheIndex) {
    struct Case {
        const char* Name;
        std::function<void()> Fill;
        size_t Companies;
        // One flag per company. The test reads it with the same position as the returned row, so
        // the order must follow the index and the length must equal Companies.
        std::vector<bool> HasProducts;  // by index order
        const char* Company;            // whose products are read
        size_t Products;
    } cases[] = {
        {"empty index", [] {}, 0, {}, "CMP-A", 0},
        {"one company",
         [] {
             IndexCompany("CMP-A", "Acme");
             IndexProduct("CMP-A", "APP-1", "Editor", "1.0");
         },
         1,
         {true},
         "CMP-A",
         1},
        {"company without products",
         [] {
             IndexCompany("CMP-A", "Acme");
             IndexCompany("CMP-B", "Beta");
             IndexProduct("cmp-a", "APP-1", "Editor");  // company named in another case
         },
         2,
         {true, false},
         "CMP-A",
         1},
        {"1,000 products",
         [] {
             IndexCompany("CMP-A", "Acme");
             for (int i = 0; i < 1000; ++i)
                 IndexProduct("CMP-A", "APP-" + std::to_string(i), "P" + std::to_string(i));
         },
         1,
         {true},
         "CMP-A",
         1000},
        {"non-Latin names",
         [] {
             IndexCompany("CMP-J", "株式会社テスト");
             IndexCompany("CMP-R", "Рога и копыта");
             IndexProduct("CMP-R", "APP-R", "Редактор", "1.0", "Пишет тексты");
         },
         2,
         {false, true},
         "CMP-R",
         1},
    };
    for (const Case& c : cases) {
        // Fresh globals for each case, so nothing indexed by the previous one is counted. Fill
        // must run after this line, as it writes into them.
        TCoreGlobals globals;
        c.Fill();
        const auto companies = ReadCompanyRows(*CompanyList, *ProductList);
        // An assertion that stops the test, because the loop below uses the row number to read
        // HasProducts and would run past its end if there were too many rows.
        ASSERT_EQ(companies.size(), c.Companies) << c.Name;
        for (size_t i = 0; i < companies.size(); ++i)
            EXPECT_EQ(companies[i].HasProducts, c.HasProducts[i]) << c.Name << " row " << i;
        // Company UINs are compared without regard to case: the product indexed under "cmp-a"
        // counts for "CMP-A", both in its flag and in its product rows. Asking for a company that
        // is not in the index gives an empty list.
        EXPECT_EQ(ReadCompanyProductRows(*ProductList, c.Company).size(), c.Products) << c.Name;
    }
    // The globals made in the loop ended with each pass, so this part starts from an empty index
    // again.
    TCoreGlobals globals;
    IndexCompany("CMP-R", "Рога и копыта");
    IndexProduct("CMP-R", "APP-R", "Редактор", "1.0", "Пишет тексты");
    const auto rows = ReadCompanyProductRows(*ProductList, "CMP-R");
    EXPECT_EQ(ProductManNodeText(rows[0], kColumnName), QString::fromUtf8("Редактор 1.0"));
    EXPECT_EQ(ProductManNodeText(rows[0], kColumnDescription), QString::fromUtf8("Пишет тексты"));
    EXPECT_EQ(ReadCompanyRows(*CompanyList, *ProductList)[0].Node.Name, u"Рога и копыта");
}

TEST(ProductManRows, BlankNamesAndLoadedProfiles) {
    TCoreGlobals globals;
    // Three blanks, not an empty string: a name made only of white space must count as missing
    // too.
    IndexCompany("CMP-BLANK", "   ");
    IndexCompany("CMP-L", "Indexed name");
    IndexProduct("CMP-L", "APP-N", "");
    auto company = std::make_unique<TCompany>();
    // The same UIN as the indexed "CMP-L", which ties this loaded profile to that index entry.
    company->SetItems("Velocast/Company_UIN", "CMP-L");
    company->SetItems("Company_Info/Company_Name", "Loaded name");
    // Taken before the move below, after which company is empty and the list owns the profile. It
    // is used later only to compare addresses.
    TCompany* raw = company.get();
    CompanyList->AddCompany(std::move(company));
    const auto rows = ReadCompanyRows(*CompanyList, *ProductList);
    // Two rows, not three: a company that is both indexed and loaded is listed once, with the name
    // of the loaded profile taking the place of the indexed one.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Node.Name, u"CMP-BLANK");  // a blank name is listed under the UIN
    EXPECT_EQ(rows[1].Node.Name, u"Loaded name");
    EXPECT_TRUE(rows[1].Node.Loaded);
    EXPECT_EQ(rows[1].Node.Profile, raw);
    // Products follow the same rule as companies: an empty name is replaced by the UIN.
    EXPECT_EQ(ReadCompanyProductRows(*ProductList, "CMP-L")[0].Name, u"APP-N");
    EXPECT_EQ(ProductCompanyUIN(*ProductList, "APP-N"), "CMP-L");
    // An unknown product gives an empty company UIN.
    EXPECT_EQ(ProductCompanyUIN(*ProductList, "APP-NONE"), "");
}

TEST(ProductManActions, EnablingStatusAndPaneWidth) {
    struct Case {
        bool CompanyRow, HasProduct;
        // Listed in the order of the rule table, since the loop gathers the names in that order
        // and the vectors are compared element by element. Reordering the rules breaks this test
        // even if their conditions stay the same.
        std::vector<std::string> Enabled;
    } cases[] = {
        {false, false, {}},
        {true,
         false,
         {"actDeleteCompany", "actEditCompany", "actExportCompanyToPAD", "actExportCompanyToDAT",
          "actCreateProduct", "actImportProductFromPAD", "actImportProductFromDAT", "actExport"}},
        {false,
         true,
         {"actCreateProduct", "actImportProductFromPAD", "actImportProductFromDAT",
          "actDeleteProduct", "actEditProduct", "actExportProductToPAD", "actExportProductToDAT",
          "actUpload", "actClone", "actValidateProduct", "actExport"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> enabled;
        // Only actions that have a rule can turn up here. The "new company" action is in none of
        // the expected lists, not even for a company row.
        for (const TEnablingRule& r : ProductManEnablingRules)
            if (IsEnabledBy(r.When, c.CompanyRow, c.HasProduct)) enabled.push_back(r.Action);
        EXPECT_EQ(enabled, c.Enabled) << c.CompanyRow << c.HasProduct;
    }
    // The three blanks separate the two parts, so they appear only when both names are given.
    EXPECT_EQ(ProductManStatusText("Acme", "Editor"), "Company: \"Acme\"   Product: \"Editor\"");
    EXPECT_EQ(ProductManStatusText("", "Editor"), "Product: \"Editor\"");
    EXPECT_EQ(ProductManStatusText("Acme", ""), "Company: \"Acme\"");

    // A stored "0" means a collapsed pane and comes back as width 1 with the flag set, so a caller
    // has to look at Collapsed and not at the width alone. Negative numbers and text that is not a
    // number fall back to 245, as does an absent option.
    struct Width {
        const char* Value;
        int Expected;
        bool Collapsed;
    } widths[] = {{nullptr, 245, false},
                  {"0", 1, true},
                  {"300", 300, false},
                  {"-7", 245, false},
                  {"wide", 245, false}};
    for (const Width& w : widths) {
        TOptionsList options;
        // Skipped for a null value, so that the option is truly absent and not just empty.
        if (w.Value) options.SetItems("ProductManager Tasks Table Width", w.Value);
        const TTaskPaneWidth got = TaskPaneWidthFromOptions(options);
        EXPECT_EQ(got.Width, w.Expected) << (w.Value ? w.Value : "absent");
        EXPECT_EQ(got.Collapsed, w.Collapsed);
    }
}

namespace {

// Turns the rows into plain strings, so that a whole pane can be compared at once. Headers are put
// in brackets to tell them from action names, and a spacer (" ") is kept apart from a separator
// ("-"). There is no default branch: a row of a further kind would add no entry and shorten the
// list.
std::vector<std::string> Describe(const std::vector<TProductManTaskRow>& Rows) {
    std::vector<std::string> out;
    for (const TProductManTaskRow& r : Rows) {
        switch (r.Kind) {
            case ptkAction:
                out.push_back(r.Action);
                break;
            case ptkCompanyHeader:
                out.push_back("[Company tasks]");
                break;
            case ptkProductHeader:
                out.push_back("[Product tasks]");
                break;
            case ptkLinksHeader:
                out.push_back("[Links]");
                break;
            case ptkSpacer:
                out.push_back(" ");
                break;
            case ptkSeparator:
                out.push_back("-");
                break;
        }
    }
    return out;
}

}  // namespace

TEST(ProductManTasks, SectionsBySelectionAndAvailability) {
    // Every action counts as available here, so the differences between the next two lists come
    // from the selection alone.
    const auto all = [](const std::string&) { return true; };
    // The arguments are: company row selected, product selected, the link actions, and the
    // availability test. With a company row, edit, delete and export appear in the company section
    // only, while create and import stay in the product section.
    EXPECT_EQ(Describe(BuildTaskRows(true, false, {"actLinkAll"}, all)),
              (std::vector<std::string>{"[Company tasks]", "actCreateCompany", "actEditCompany",
                                        "actDeleteCompany", "-", "actImport", "actExport", " ",
                                        "[Product tasks]", "actCreateProduct", "actImport", " ",
                                        "[Links]", "actLinkAll"}));
    // With a product row it is the other way round: the company section shrinks to create and
    // import, and the product section holds the full set.
    const auto rows = BuildTaskRows(false, true, {}, all);
    EXPECT_EQ(Describe(rows),
              (std::vector<std::string>{"[Company tasks]", "actCreateCompany", "actImport", " ",
                                        "[Product tasks]", "actCreateProduct", "actEditProduct",
                                        "actDeleteProduct", "-", "actClone", "actUpload", "-",
                                        "actImport", "actExport", "actExportProductToPAD", "-",
                                        "actValidateProduct", " ", "[Links]"}));
    // Rows carry the section they belong to (the wizards offer only that kind).
    EXPECT_TRUE(rows[2].CompanyTasksOnly && !rows[2].ProductTasksOnly);
    // Rows 2 and 12 both carry actImport, and only these flags tell them apart: row 2 stands in
    // the company section, row 12 in the product section. The numbers count headers, spacers and
    // separators, so they shift when an entry is added above.
    EXPECT_TRUE(rows[12].ProductTasksOnly && !rows[12].CompanyTasksOnly);
    // A section with no available action is hidden, and so is its spacer.
    const auto onlyProducts = [](const std::string& a) {
        // Goes by the action's name: "actCreateProduct" passes, while "actCreateCompany" and
        // "actImport" do not. The company section is therefore left empty, and the product section
        // keeps a single entry.
        return a.find("Product") != std::string::npos;
    };
    EXPECT_EQ(Describe(BuildTaskRows(false, false, {}, onlyProducts)),
              (std::vector<std::string>{"[Product tasks]", "actCreateProduct", " ", "[Links]"}));
    // The "Links" header stays even when no action is available and no link is given.
    EXPECT_EQ(Describe(BuildTaskRows(false, false, {}, [](const std::string&) { return false; })),
              (std::vector<std::string>{"[Links]"}));
}

TEST(ProductManPopup, EntriesBySelection) {
    // A separator is an entry with an empty action name, shown here as "-".
    const auto names = [](bool c, bool p) {
        std::vector<std::string> out;
        for (const TPopupEntry& e : BuildPopupEntries(c, p))
            out.push_back(e.Action.empty() ? "-" : e.Action);
        return out;
    };
    // With nothing selected there are no entries at all, not even the one for a new company.
    EXPECT_TRUE(names(false, false).empty());
    EXPECT_EQ(names(true, false),
              (std::vector<std::string>{"actCreateCompany", "actEditCompany", "actDeleteCompany",
                                        "-", "actImport", "actExport"}));
    EXPECT_EQ(names(false, true),
              (std::vector<std::string>{"actCreateProduct", "actEditProduct", "actDeleteProduct",
                                        "actClone", "actUpload", "-", "actImport", "actExport",
                                        "actExportProductToPAD", "-", "actValidateProduct"}));
    const auto entries = BuildPopupEntries(true, false);
    // Entry 2 is the delete command. It carries a flag for showing its shortcut instead of relying
    // on the action's own.
    EXPECT_TRUE(entries[2].ShowDeleteShortcut);
    EXPECT_EQ(entries[2].Image, 32);
}

TEST(ProductManShortcuts, RoutedBySelectedRow) {
    // The shortcut-carrying part of the action list, in its order.
    const auto actions = [](bool companyRow, bool product) {
        return std::vector<TRoutableAction>{
            {"actCreateCompany", "Ins", 1, true},
            {"actEditCompany", "F4", 1, companyRow},
            {"actExportCompanyToPAD", "Ctrl+X", 0, companyRow},
            {"actCreateProduct", "Ins", 1, companyRow || product},
            {"actEditProduct", "F4", 1, product},
            {"actImportProductFromPAD", "Ctrl+I", 1, companyRow || product},
            {"actExportProductToPAD", "Ctrl+X", 1, product},
            {"actUpload", "Ctrl+U", 1, product},
        };
    };
    // Taking the first enabled action with the right key would not be enough. On a product row
    // "Ins" fits both create actions, both are enabled and the company one comes first, yet the
    // product one must run. On a company row both are enabled as well, and there the company one
    // wins.
    struct Case {
        const char* Key;
        bool CompanyRow, ProductRow;
        const char* Runs;  // nullptr: nothing
    } cases[] = {
        {"Ins", true, false, "actCreateCompany"},
        {"Ins", false, true, "actCreateProduct"},  // a product row: New Product in its company
        {"Ins", false, false, "actCreateCompany"},
        {"F4", true, false, "actEditCompany"},
        {"F4", false, true, "actEditProduct"},
        {"F4", false, false, nullptr},
        {"Ctrl+X", true, false, "actExportCompanyToPAD"},
        {"Ctrl+X", false, true, "actExportProductToPAD"},
        {"Ctrl+I", true, false, "actImportProductFromPAD"},  // no company twin: runs itself
        {"Ctrl+U", false, true, "actUpload"},
        {"Ctrl+U", true, false, nullptr},
        {"F9", true, false, nullptr},
    };
    for (const Case& c : cases) {
        // Built anew for each case, because the enabled flags depend on the selected row.
        const auto list = actions(c.CompanyRow, c.ProductRow);
        const int i = RouteShortcut(list, c.Key, c.CompanyRow, c.ProductRow);
        // A negative result means that no action runs. It has to be tested before the cast, since
        // -1 as size_t would be a huge index. Names are compared instead of positions, so a
        // failure shows which action was chosen.
        EXPECT_EQ(i < 0 ? std::string("(none)") : list[size_t(i)].Name,
                  c.Runs ? std::string(c.Runs) : std::string("(none)"))
            << c.Key << " company " << c.CompanyRow << " product " << c.ProductRow;
    }
}
