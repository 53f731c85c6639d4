// DEPS: mv_desktop_core
// Loading and saving a product profile of 200 fields (the product manager and
// every activation do it), and importing a PAD file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitProduct.h"

namespace {

// A field-definition set of the shipped file's shape: the company fields, the
// private keys with a secret, and the product's defined fields.
void LoadNameSpace() {
    // The early return lets every benchmark here call this first, whichever of them a filter
    // selects, while the global sets are filled a single time and then shared.
    if (NameSpace) return;
    NameSpace = std::make_unique<TMultiOptions>();
    AllFieldKeys = std::make_unique<TOptionsList>();
    TOptionsList* company = NameSpace->AddItem2("Company");
    for (const char* k :
         {"Company_Name", "Address_1", "City_Town", "Country", "Company_WebSite_URL",
          "Contact_Info/Contact_Email", "Support_Info/General_Phone"})
        company->Add(std::string("Company_Info/") + k + "=");
    NameSpace->AddItem2("Company/Private")->Add("Velocast/Company_UIN=");
    TOptionsList* product = NameSpace->AddItem2("Product");
    // Defines Field_0 to Field_59; Fill goes on to Field_197, so 138 of its values have no
    // definition in this set.
    for (int i = 0; i < 60; ++i) product->Add("Program_Info/Field_" + std::to_string(i) + "=");
    TOptionsList* priv = NameSpace->AddItem2("Product/Private");
    priv->Add("Velocast/Product_UIN=");
    priv->Add("Velocast/FTP_Password=*");
    NameSpace->AddItem2("Runtime")->Add("Runtime/IsNew=");
    // Flattens the sections into AllFieldKeys, so it has to follow the last Add above. It passes
    // on 71 lines: 7 + 1 + 60 + 2 + 1.
    for (int s = 0; s < NameSpace->Count(); ++s)
        for (int i = 0; i < NameSpace->Items(s)->Count(); ++i)
            AllFieldKeys->Add(NameSpace->Items(s)->Get(i));
}

void Fill(TProduct& p) {
    p.SetItems("Velocast/Product_UIN", "APP-01AA09ABCD");
    p.SetItems("Velocast/FTP_Password", "secret");
    // With the two keys set above, these 198 make the 200 fields; the site login goes into a list
    // of its own.
    for (int i = 0; i < 198; ++i)
        p.SetItems(
            "Program_Info/Field_" + std::to_string(i),
            "A value of some length, like a PAD description line number " + std::to_string(i));
    p.SiteLogin.SetItems("SITE-1", "login");
}

std::string Stored() {
    TProduct p;
    Fill(p);
    TStringStream s;
    p.SaveToStream(s);
    return s.DataString();
}

void BM_ProductSave(benchmark::State& state) {
    LoadNameSpace();
    TProduct p;
    Fill(p);
    // A new stream each pass keeps the output from piling up; creating it counts in the time.
    for (auto _ : state) {
        TStringStream s;
        p.SaveToStream(s);
        benchmark::DoNotOptimize(s.DataString().size());
    }
}
BENCHMARK(BM_ProductSave)->Unit(benchmark::kMicrosecond);

void BM_ProductLoad(benchmark::State& state) {
    LoadNameSpace();
    const std::string text = Stored();
    // Product and stream are new each pass, so no fields or read position carry over from the last
    // one.
    for (auto _ : state) {
        TProduct p;
        TStringStream s(text);
        p.LoadFromStream(s);
        benchmark::DoNotOptimize(p.Count());
    }
}
BENCHMARK(BM_ProductLoad)->Unit(benchmark::kMicrosecond);

void BM_PADImport(benchmark::State& state) {
    LoadNameSpace();
    const std::string file =
        std::filesystem::temp_directory_path().string() + "/bench_pad_import.xml";
    {
        // The export runs once, ahead of the timed loop, and the block frees the exporting product
        // and its field list before timing starts.
        TProduct p;
        for (int i = 0; i < 120; ++i)
            p.SetItems("Program_Info/Field_" + std::to_string(i),
                       "Value number " + std::to_string(i));
        p.SetItems("Program_Descriptions/English/Char_Desc_2000", std::string(1800, 'd'));
        TOptionsList fields;
        p.BuildPADExportFields(&fields);
        OptionsToPADXMLFile(file, &fields, nullptr);
    }
    // Has to come before the remove at the end, since it reads the size from disk.
    state.SetLabel(std::to_string(std::filesystem::file_size(file)) + " bytes");
    for (auto _ : state) {
        TProduct p;
        benchmark::DoNotOptimize(p.ImportProductFromPADFields(file, nullptr, true));
    }
    // The library may call this function several times while it settles the iteration count; each
    // call writes the file again.
    std::remove(file.c_str());
}
BENCHMARK(BM_PADImport)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
