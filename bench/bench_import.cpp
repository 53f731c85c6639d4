// DEPS: mv_desktop_shell
// The product manager's imports against the real QXDBServer on loopback,
// offscreen: 1,000 PAD files as new products of one company, and 1,000 data
// files over stored products with "Yes to all". Each is timed through the
// frame's file loop (the progress window, the clash checks, the rows
// refreshed once at the end) and as the same core calls made directly (read
// the file, add or save the profile); the figure is the GUI path's overhead
// over the direct one, median of 5 rounds, each round on a fresh server.
// Also the profile-changes rows of two profiles of 2,000 keys.
//
//   bench_import
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "bench/BenchTiming.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/editors/unitDlgProfileChanges.h"
#include "desktop/shell/unitProductManFrame.h"
#include "tests/support/DesktopDBServer.h"
#include "tests/support/ShippedNameSpace.h"
#include "tests/support/TempFolder.h"

namespace {

using bench::Clock;
using bench::Median;

constexpr int kFiles = 1000;
constexpr int kRounds = 5;

double Since(Clock::time_point Start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

std::string PADFile(int I) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XML_DIZ_INFO><MASTER_PAD_VERSION_INFO>"
           "<MASTER_PAD_VERSION>3.11</MASTER_PAD_VERSION></MASTER_PAD_VERSION_INFO><Company_Info>"
           "<Company_Name>Bench "
           "Software</Company_Name><Contact_Info><Contact_Email>info@bench.example"
           "</Contact_Email></Contact_Info></Company_Info><Program_Info><Program_Name>Product " +
           std::to_string(I) +
           "</Program_Name><Program_Version>1.0</Program_Version></"
           "Program_Info><Program_Descriptions>"
           "<English><Keywords>alpha, beta</Keywords><Char_Desc_45>A product that does a "
           "thing</Char_Desc_45>"
           "</English></Program_Descriptions><Web_Info><Application_URLs><Application_XML_File_URL>"
           "http://bench.example/pad" +
           std::to_string(I) +
           ".xml</Application_XML_File_URL>"
           "</Application_URLs></Web_Info></XML_DIZ_INFO>\n";
}

// Answers every question with the given caption (the first one offered when empty).
void AnswerAll(const std::string& Caption) {
    TCoreUIHooks h;
    h.ShowCustom = [Caption](const std::string&, const std::string&, TUIMessageKind,
                             const std::string& Buttons, const std::string& Close,
                             const std::string&) {
        if (Buttons.find('|') == std::string::npos) return Close;
        return Caption.empty() ? Buttons.substr(0, Buttons.find('|')) : Caption;
    };
    h.AskServerAvailable = [](TServerQuestion, const std::string&) { return false; };
    SetCoreUIHooks(h);
}

struct TRound {
    testsupport::TDesktopDBServer Server;
    TRound() {
        if (!Server.Start(true)) std::abort();
    }
};

// The direct PAD path: the company read and added once, then each product
// read and added.
double DirectPAD(const std::vector<std::string>& Files) {
    const auto start = Clock::now();
    TCompany company;
    if (const int32_t rc = ImportCompanyFromPADFile(company, Files[0], nullptr, false); rc != 0) {
        std::fprintf(stderr, "cannot read %s: %d\n", Files[0].c_str(), rc);
        std::abort();
    }
    TMultiOptions cmo;
    company.SaveToMO(cmo);
    int32_t id = -1;
    if (QXDBClass()->AddCompanyToDB(cmo, id) != 0) std::abort();
    for (const std::string& f : Files) {
        TCompany c;
        if (ImportCompanyFromPADFile(c, f, nullptr, false) != 0) std::abort();
        TProduct p;
        TStringList elements;
        if (p.ImportProductFromPADFields(f, &elements, false) != 0) std::abort();
        p.SetItems("Velocast/Company_UIN", GetCompanyUIN(company));
        TMultiOptions mo;
        p.SaveToMO(mo);
        if (QXDBClass()->AddProductToDB(mo, id) != 0) std::abort();
    }
    return Since(start);
}

double ThroughFrame(const std::vector<std::string>& Files) {
    TfraProductMan frame;
    frame.resize(900, 500);
    frame.show();
    frame.OnCreate();
    const auto start = Clock::now();
    bool cancelled = false;
    frame.ImportFileList(Files, cancelled);
    const double ms = Since(start);
    if (cancelled) std::abort();
    return ms;
}

// Stores Count products of one company and writes each as a data file.
std::vector<std::string> StoreAndExport(const std::string& Folder) {
    TCompany c;
    c.SetItems("Velocast/Company_UIN", "CMP-BENCH");
    c.SetItems("Company_Info/Company_Name", "Bench Software");
    TMultiOptions cmo;
    c.SaveToMO(cmo);
    int32_t id = -1;
    if (QXDBClass()->AddCompanyToDB(cmo, id) != 0) std::abort();
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        TProduct p;
        p.SetItems("Velocast/Company_UIN", "CMP-BENCH");
        p.SetItems("Velocast/Product_UIN", "APP-" + std::to_string(100000 + i));
        p.SetItems("Program_Info/Program_Name", "Product " + std::to_string(i));
        p.SetItems("Program_Info/Program_Version", "1.0");
        p.SetItems("Program_Descriptions/English/Keywords", "alpha, beta");
        p.SiteLogin.SetItems("SITE-1", "user");
        TMultiOptions mo;
        p.SaveToMO(mo);
        if (QXDBClass()->AddProductToDB(mo, id) != 0) std::abort();
        files.push_back(Folder + "p" + std::to_string(i) + ".dat");
        if (!SaveMOToFile(mo, files.back())) std::abort();
    }
    return files;
}

// The direct data-file path: the file inspected, the parent checked, the
// stored product found, the file read into a product and saved over it.
double DirectDAT(const std::vector<std::string>& Files) {
    const auto start = Clock::now();
    for (const std::string& f : Files) {
        TMultiOptions mo;
        if (!LoadMOFromFile(mo, f)) std::abort();
        TOptionsList* general = mo.GetItemByID("General");
        int32_t count = 0, id = 0;
        if (QXDBClass()->IsCompanyExistsInDB(general->Items("Velocast/Company_UIN"), count, id) !=
            0)
            std::abort();
        TProduct* stored = ProductList->FindByUIN(general->Items("Velocast/Product_UIN"));
        if (!stored) std::abort();
        TProduct loaded;
        if (!loaded.LoadFromDATFile(f, false)) std::abort();
        stored->Assign(loaded);
        if (!SaveProductToDatabase(*stored)) std::abort();
    }
    return Since(start);
}

void Report(const char* What, const std::vector<double>& Gui, const std::vector<double>& Direct) {
    const double g = Median(Gui), d = Median(Direct);
    std::printf("%-52s GUI %8.1f ms  direct %8.1f ms  overhead %+6.1f %% (target <= 25 %%)\n", What,
                g, d, (g / d - 1) * 100);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    testsupport::LoadShippedNameSpace();
    CreateFixedLists();
    testsupport::TTempFolder folder("mvbench-import");
    UserFolder = LocalDataFolder = folder.Path;
    std::vector<std::string> pads;
    for (int i = 0; i < kFiles; ++i) {
        pads.push_back(folder.Path + "pad" + std::to_string(i) + ".xml");
        std::ofstream(pads.back()) << PADFile(i);
    }

    std::vector<double> gui, direct;
    for (int r = 0; r < kRounds; ++r) {
        AnswerAll("");
        {
            TRound round;
            direct.push_back(DirectPAD(pads));
        }
        {
            TRound round;
            gui.push_back(ThroughFrame(pads));
            if (ProductList->Index.Count() < kFiles) std::abort();
        }
    }
    Report("1,000 PAD files as new products of one company", gui, direct);

    gui.clear();
    direct.clear();
    for (int r = 0; r < kRounds; ++r) {
        AnswerAll("Yes to all");
        {
            TRound round;
            const std::vector<std::string> files = StoreAndExport(folder.Path);
            ProductList->Clear();
            QXDBClass()->LoadCopmaniesAndProductsChacheList(true, true, "", false);
            direct.push_back(DirectDAT(files));
        }
        {
            TRound round;
            const std::vector<std::string> files = StoreAndExport(folder.Path);
            gui.push_back(ThroughFrame(files));
        }
    }
    Report("1,000 data files over stored products, Yes to all", gui, direct);
    ResetCoreUIHooks();

    // Two profiles of 2,000 keys: 40 languages of descriptions, every tenth value changed.
    TOptionsList before, after;
    TStringList fields;
    if (TOptionsList* product = NameSpace->GetItemByID("Product"))
        for (int i = 0; i < product->Count(); ++i) fields.Add(product->Get(i));
    int keys = 0;
    for (int lang = 0; lang < 40 && keys < 2000; ++lang)
        for (int k = 0; k < 50 && keys < 2000; ++k, ++keys) {
            const std::string key =
                "Program_Descriptions/Lang" + std::to_string(lang) + "/Field_" + std::to_string(k);
            before.SetItems(key, "value " + std::to_string(keys));
            after.SetItems(key, keys % 10 ? "value " + std::to_string(keys) : "changed");
        }
    std::vector<double> rows;
    size_t count = 0;
    for (int r = 0; r < kRounds; ++r) {
        const auto start = Clock::now();
        count = BuildProfileChangeRows(fields, before, after).size();
        rows.push_back(Since(start));
    }
    std::printf("%-52s %8.2f ms (%zu rows; target <= 50 ms)\n", "profile-changes rows, 2,000 keys",
                Median(rows), count);
    return 0;
}
