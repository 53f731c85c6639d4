// DEPS: mv_desktop_editors
// Varilex on a product with descriptions in 40 languages and 300 enabled
// overrides, with the shipped name space: building the override tree over
// the whole name space, and building the data file. Medians of 5 rounds.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/BenchTiming.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "desktop/editors/varilex/unitVXDataFile.h"
#include "desktop/editors/varilex/unitVXOverrideRules.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ShippedNameSpace.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Ms;

}  // namespace

// Builds one product in memory, then times two separate steps on it in each round. The setup runs
// once, so the rounds share the same product and company, while the editor data and the output
// string are made anew each time.
int main() {
    qtsupport::StartOffscreenApp();
    CreateFixedLists();
    testsupport::LoadShippedNameSpace();
    MainOptions = std::make_unique<TOptionsList>();
    // One assignment points all three folders at the build's data folder; the slash is added
    // because the macro's value is joined as a plain string.
    ExeFolder = LocalDataFolder = UserFolder = std::string(MV_DATA_BUILD_DIR) + "/";
    AppName = "Mervantis";
    AppBuild = "100";

    TProduct product;
    product.SetItems("Velocast/Product_UIN", "BENCH-1");
    product.SetItems("Program_Info/Program_Name", "Bench Notes");
    product.SetItems("Web_Info/Download_URLs/Primary_Download_URL", "http://x.com/notes.exe");
    for (int l = 0; l < 40 && l < LanguageList->Count(); ++l)
        product.SetItems("Program_Descriptions/" + LanguageList->Get(l) + "/Char_Desc_80",
                         "Notes in " + LanguageList->Get(l));
    // 300 overrides on the first fields of the name space and descriptions.
    std::vector<std::string> fields;
    // The cap of 300 is shared: Product's fields are taken first, and Company only fills what is
    // left.
    for (const char* section : {"Product", "Company"})
        if (TOptionsList* s = NameSpace->GetItemByID(section))
            for (int i = 0; i < s->Count() && fields.size() < 300; ++i) {
                const std::string f = s->Names(i);
                // rfind with position 0 is a prefix test, so names starting with "Velocast" are
                // left out, as are names without a slash.
                if (f.rfind("Velocast", 0) != 0 && f.find('/') != std::string::npos)
                    fields.push_back(f);
            }
    // Tops the list up to 300 when the name space gave fewer: l = 0 to 39 yields Char_Desc_45 for
    // each language index, and l = 40 starts again at index 0 with Char_Desc_2000.
    for (int l = 0; fields.size() < 300; ++l)
        fields.push_back("Program_Descriptions/" + LanguageList->Get(l % 40) + "/Char_Desc_" +
                         std::to_string(l / 40 == 0 ? 45 : 2000));
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string alt = FieldPathToAltPath(fields[i]);
        product.VarilexData.SetItems(alt + "/Command",
                                     "Enabled|GetAlternative|Randomly|FromGeneral");
        // The braces make this a spinning group with two variants.
        product.VarilexData.SetItems(alt + "/General_1", "{First|One} value " + std::to_string(i));
        product.VarilexData.SetItems(alt + "/General_2", "Second & <value> " + std::to_string(i));
        // S1 is the site identifier that each round adds to the editor data below.
        product.VarilexData.SetItems(alt + "/BySite_S1_1", "Site value");
    }
    TCompany company;
    company.SetItems("Company_Info/Company_Name", "Bench Soft");
    std::printf("overrides: %zu, languages: %d\n", fields.size(),
                std::min(40, LanguageList->Count()));

    std::vector<double> tree, data;
    size_t candidates = 0, bytes = 0;
    for (int round = 0; round < 5; ++round) {
        TVXOverrideEditorData d;
        d.Product = &product;
        d.Languages = {"German", "French", "Spanish"};
        d.Sites.Add("S1=Alpha");
        d.LoadOverrides();
        // The clock starts after LoadOverrides, so loading is not part of the tree figure.
        Clock::time_point start = Clock::now();
        d.BuildTree();
        tree.push_back(Ms(Clock::now() - start));
        // Runs after the tree time is stored, so collecting the fields is not measured.
        candidates = d.CollectOverridableFields().size();

        std::string file, error;
        start = Clock::now();
        if (!BuildVarilexDataFile(
                product, &company, [] { return true; }, file, error))
            std::printf("data file failed: %s\n", error.c_str());
        data.push_back(Ms(Clock::now() - start));
        bytes = file.size();
    }
    std::printf("candidate fields: %zu\n", candidates);
    // The targets are only printed; the exit code does not depend on them.
    std::printf("BuildTree: median %.1f ms (target <= 200)\n", Median(tree));
    std::printf("data file (%zu bytes): median %.1f ms (target <= 100)\n", bytes, Median(data));
    return 0;
}
