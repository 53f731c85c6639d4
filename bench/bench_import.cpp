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
//   bench_import [pad|dat|rows]... [commands] [rounds]
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "bench/BenchTiming.h"
#include "desktop/core/unitCoreUI.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/core/unitQXDBClassISClient.h"
#include "desktop/editors/dialogs/unitDlgProfileChanges.h"
#include "desktop/shell/unitProductManFrame.h"
#include "tests/support/DesktopDBServer.h"
#include "tests/support/ShippedNameSpace.h"
#include "tests/support/TempFolder.h"

namespace {

using bench::Clock;
using bench::Median;

constexpr int kFiles = 1000;
constexpr int kRounds = 5;

// Stops the run with what failed: a benchmark that measured a failure measured nothing.
void Require(bool Ok, const char* What) {
    if (Ok) return;
    std::fprintf(stderr, "bench_import: %s\n", What);
    std::exit(1);
}

// The process's CPU time in milliseconds: with the wall time it tells the
// client's own work from the waits on the server.
double CPUms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The CPU time of the path timed last.
double LastCPU = 0;

// The wall time since Start; the CPU time since StartCPU goes to LastCPU.
double Since(Clock::time_point Start, double StartCPU) {
    LastCPU = CPUms() - StartCPU;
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

// With "commands" on the command line, the commands each path sends are
// counted by name and listed after each round: both paths should send the
// same ones, bar the frame's one index reload at the end.
std::map<std::string, int>& CommandCounts() {
    static std::map<std::string, int> counts;
    return counts;
}

void CountCommands() {
    StatisticsHook = [](const std::string& Line) {
        ++CommandCounts()[Line.substr(0, Line.find(' '))];
    };
}

void ListCommands(const char* Path) {
    if (!StatisticsHook) return;
    std::fprintf(stderr, "%s:", Path);
    for (const auto& [name, count] : CommandCounts())
        std::fprintf(stderr, " %s %d", name.c_str(), count);
    std::fprintf(stderr, "\n");
    CommandCounts().clear();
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
    TRound() { Require(Server.Start(true), "the server did not start"); }
};

// The direct PAD path: the company read and added once, then each product
// read and added. A fresh UIN is random (20 bits a day), so among a thousand
// two meet now and then; the frame then gives the later one another UIN, and
// so does this path, or the server refuses the second add.
double DirectPAD(const std::vector<std::string>& Files) {
    CommandCounts().clear();
    const auto start = Clock::now();
    const double cpu = CPUms();
    TCompany company;
    Require(ImportCompanyFromPADFile(company, Files[0], nullptr, false) == 0,
            "the company was not read");
    TMultiOptions cmo;
    company.SaveToMO(cmo);
    int32_t id = -1;
    Require(QXDBClass()->AddCompanyToDB(cmo, id) == 0, "the company was not added");
    std::set<std::string> used;
    for (const std::string& f : Files) {
        TCompany c;
        Require(ImportCompanyFromPADFile(c, f, nullptr, false) == 0, "a company was not read");
        TProduct p;
        TStringList elements;
        Require(p.ImportProductFromPADFields(f, &elements, false) == 0, "a product was not read");
        while (!used.insert(GetProductUIN(p)).second) p.NewProductUIN();
        p.SetItems("Velocast/Company_UIN", GetCompanyUIN(company));
        TMultiOptions mo;
        p.SaveToMO(mo);
        Require(QXDBClass()->AddProductToDB(mo, id) == 0, "a product was not added");
    }
    return Since(start, cpu);
}

double ThroughFrame(const std::vector<std::string>& Files) {
    TfraProductMan frame;
    frame.resize(900, 500);
    frame.show();
    frame.OnCreate();
    CommandCounts().clear();
    const auto start = Clock::now();
    const double cpu = CPUms();
    bool cancelled = false;
    frame.ImportFileList(Files, cancelled);
    const double ms = Since(start, cpu);
    Require(!cancelled, "the import was cancelled");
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
    Require(QXDBClass()->AddCompanyToDB(cmo, id) == 0, "the company was not added");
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
        Require(QXDBClass()->AddProductToDB(mo, id) == 0, "a stored product was not added");
        files.push_back(Folder + "p" + std::to_string(i) + ".dat");
        Require(SaveMOToFile(mo, files.back()), "a data file was not written");
    }
    return files;
}

// The direct data-file path: the file inspected, the parent checked, the
// stored product found, the file read into a product and saved over it.
double DirectDAT(const std::vector<std::string>& Files) {
    const auto start = Clock::now();
    const double cpu = CPUms();
    for (const std::string& f : Files) {
        TMultiOptions mo;
        Require(LoadMOFromFile(mo, f), "a data file was not read");
        TOptionsList* general = mo.GetItemByID("General");
        int32_t count = 0, id = 0;
        Require(QXDBClass()->IsCompanyExistsInDB(general->Items("Velocast/Company_UIN"), count,
                                                 id) == 0,
                "the parent company was not checked");
        TProduct* stored = ProductList->FindByUIN(general->Items("Velocast/Product_UIN"));
        Require(stored != nullptr, "a stored product was not found");
        TProduct loaded;
        Require(loaded.LoadFromDATFile(f, false), "a data file was not loaded");
        stored->Assign(loaded);
        Require(SaveProductToDatabase(*stored), "a product was not saved");
    }
    return Since(start, cpu);
}

void Report(const char* What, const std::vector<double>& Gui, const std::vector<double>& Direct) {
    const double g = Median(Gui), d = Median(Direct);
    std::printf("%-52s GUI %8.1f ms  direct %8.1f ms  overhead %+6.1f %% (target <= 25 %%)\n", What,
                g, d, (g / d - 1) * 100);
    std::fflush(stdout);
}

// One round's figures as they come, on standard error: a long run shows it is alive.
void Progress(const char* What, int Round, double Gui, double GuiCPU, double Direct,
              double DirectCPU) {
    std::fprintf(stderr, "%s round %d: GUI %.1f ms (CPU %.1f ms), direct %.1f ms (CPU %.1f ms)\n",
                 What, Round + 1, Gui, GuiCPU, Direct, DirectCPU);
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // "pad", "dat" or "rows" run that part alone (for a profiler); a number
    // sets the rounds.
    std::set<std::string> parts;
    int rounds = kRounds;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "pad" || a == "dat" || a == "rows")
            parts.insert(a);
        else if (a == "commands")
            CountCommands();
        else
            rounds = std::max(1, std::atoi(a.c_str()));
    }
    const auto wanted = [&](const char* Part) { return parts.empty() || parts.count(Part) > 0; };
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
    double guiCPU = 0, directCPU = 0;
    for (int r = 0; wanted("pad") && r < rounds; ++r) {
        AnswerAll("");
        {
            TRound round;
            direct.push_back(DirectPAD(pads));
            directCPU = LastCPU;
            ListCommands("direct");
        }
        {
            TRound round;
            gui.push_back(ThroughFrame(pads));
            guiCPU = LastCPU;
            Require(ProductList->Index.Count() >= kFiles, "products are missing after the import");
            ListCommands("GUI");
        }
        Progress("PAD", r, gui.back(), guiCPU, direct.back(), directCPU);
    }
    if (wanted("pad")) Report("1,000 PAD files as new products of one company", gui, direct);

    gui.clear();
    direct.clear();
    for (int r = 0; wanted("dat") && r < rounds; ++r) {
        AnswerAll("Yes to all");
        {
            TRound round;
            const std::vector<std::string> files = StoreAndExport(folder.Path);
            ProductList->Clear();
            QXDBClass()->LoadCopmaniesAndProductsChacheList(true, true, "", false);
            CommandCounts().clear();
            direct.push_back(DirectDAT(files));
            directCPU = LastCPU;
            ListCommands("direct");
        }
        {
            TRound round;
            const std::vector<std::string> files = StoreAndExport(folder.Path);
            CommandCounts().clear();
            gui.push_back(ThroughFrame(files));
            guiCPU = LastCPU;
            ListCommands("GUI");
        }
        Progress("data files", r, gui.back(), guiCPU, direct.back(), directCPU);
    }
    if (wanted("dat")) Report("1,000 data files over stored products, Yes to all", gui, direct);
    ResetCoreUIHooks();
    if (!wanted("rows")) return 0;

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
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        const double cpu = CPUms();
        count = BuildProfileChangeRows(fields, before, after).size();
        rows.push_back(Since(start, cpu));
    }
    std::printf("%-52s %8.2f ms (%zu rows; target <= 50 ms)\n", "profile-changes rows, 2,000 keys",
                Median(rows), count);
    return 0;
}
