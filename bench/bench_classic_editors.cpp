// DEPS: mv_desktop_editors
// The classic product editor form on a product of 2,000 keys (40
// description languages, 1,000 user keys), offscreen: opening the form to
// its first paint, and filling the User Defined grid with the 1,000 user
// keys. Medians of 5 rounds.
#include <QApplication>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/BenchEditors.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/editors/classic/unitFrmProductEditor.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ShippedNameSpace.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Ms;

// Tops the described product up to 2,000 keys in two steps, known fields first and numbered
// fillers for whatever is still lacking. The caller owns the result.
std::unique_ptr<TProduct> BigProduct() {
    auto p = bench::DescribedProduct();
    // The rest are known fields, so that the grid lists the 1,000 user keys.
    for (int i = 0; i < AllFieldKeys->Count() && p->Count() < 2000; ++i) {
        // An entry may have no name part, in which case the whole entry is the field name.
        const std::string name =
            AllFieldKeys->Names(i).empty() ? AllFieldKeys->Get(i) : AllFieldKeys->Names(i);
        // Only empty fields are filled, so the described product's own values stay. Filled ones
        // add nothing, hence the loop watches Count() and not just i.
        if (p->Items(name).empty()) p->SetItems(name, "known " + std::to_string(i));
    }
    for (int i = 0; p->Count() < 2000; ++i)
        p->SetItems("Program_Descriptions/English/Filler_" + std::to_string(i), std::to_string(i));
    return p;
}

}  // namespace

int main() {
    bench::StartEditorBench();
    testsupport::LoadShippedNameSpace();
    CategoriesList = std::make_unique<TStringList>();
    LoadStringListByPathID(*CategoriesList, 19, false);
    auto product = BigProduct();
    // The one-minute load average, to judge the timings by; it prints 0.00 if it cannot be read.
    std::printf("host load: %.2f\n", [] {
        double l = 0;
        if (FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (std::fscanf(f, "%lf", &l) != 1) l = 0;
            std::fclose(f);
        }
        return l;
    }());
    std::printf("product keys: %d\n", product->Count());

    std::vector<double> open, grid;
    int rows = 0;
    for (int round = 0; round < 5; ++round) {
        // Made anew each round, because an unset At is what tells the poll that no paint has
        // happened yet.
        bench::TFirstPaint first("frmProductEditor");
        qApp->installEventFilter(&first);
        QTimer poll;
        poll.setInterval(1);
        // ExecuteProductEditor does not return while the form is open, so a timer has to close it
        // from inside the modal loop, once the form is active and painted.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* f = dynamic_cast<TfrmProductEditor*>(QApplication::activeModalWidget());
            if (!f || first.At == Clock::time_point{}) return;
            poll.stop();
            // Cancels on a later pass of the event loop, after this handler has returned. With f
            // as the context object, the call is dropped if the form is gone by then.
            QTimer::singleShot(0, f, [f] { f->PressCancel(); });
        });
        poll.start();
        const Clock::time_point start = Clock::now();
        // The editor works on a copy, so each round opens the same product. The copying is part of
        // the measured time.
        TProduct copy;
        copy.Assign(*product);
        ExecuteProductEditor(copy);
        qApp->removeEventFilter(&first);
        // At was taken at the paint itself, so the polling delay and the closing are left out.
        open.push_back(Ms(first.At - start));

        // A second form that is never shown: opening it stays outside the clock, and only the grid
        // fill is timed.
        TfrmProductEditor f;
        f.Open(*product);
        const auto t = Clock::now();
        f.TabUserDefinedEnter();
        grid.push_back(Ms(Clock::now() - t));
        rows = f.editUserDefined->rowCount();
    }
    std::printf("open to first paint: median %.1f ms (target <= 300)\n", Median(open));
    std::printf("fill the User Defined grid (%d rows): median %.1f ms (target <= 100)\n", rows,
                Median(grid));
    return 0;
}
