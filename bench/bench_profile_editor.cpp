// DEPS: mv_desktop_editors
// The field-tree profile editor on a product of 2,000 keys (40 description
// languages, 1,000 user keys) with the shipped definitions, offscreen:
// opening the editor to its first paint, repainting 40 visible rows (values
// read and loading rules applied afresh) and going to a field. Medians of 5
// rounds.
#include <QApplication>
#include <QPaintEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/BenchEditors.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/editors/profile/unitDlgProfileEditor.h"
#include "tests/support/QtTestSupport.h"

namespace {

using bench::Clock;
using bench::Median;
using bench::Ms;

std::unique_ptr<TProduct> BigProduct() {
    auto p = bench::DescribedProduct();
    for (int i = 0; p->Count() < 2000; ++i)
        p->SetItems("Runtime/Filler_" + std::to_string(i), std::to_string(i));
    return p;
}

}  // namespace

int main() {
    // The editor's information pane starts the web engine, which wants its
    // settings before the application exists.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    bench::StartEditorBench();
    auto product = BigProduct();
    std::printf("product keys: %d\n", product->Count());

    std::vector<double> open, repaint, go;
    for (int round = 0; round < 5; ++round) {
        bench::TFirstPaint first("vtListViewport");
        qApp->installEventFilter(&first);
        Clock::time_point start = Clock::now();
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* d = dynamic_cast<TdlgProfileEditor*>(QApplication::activeModalWidget());
            if (!d || first.At == Clock::time_point{}) return;
            poll.stop();
            TfrmProfileEditor* f = d->frmProfileEditor;
            d->resize(1024, 1000);
            f->GotoField("Program_Info/Program_Name");
            QApplication::processEvents();
            // Repaints of the visible rows (about 40 at this height).
            for (int i = 0; i < 20; ++i) {
                const auto t = Clock::now();
                f->vtList->viewport()->repaint();
                repaint.push_back(Ms(Clock::now() - t));
            }
            const char* fields[] = {
                "Program_Info/Program_Release_Month",  "Program_Descriptions/German/Char_Desc_80",
                "Company_Info/Company_Name",           "Virtual/Varilex",
                "Program_Info/File_Info/File_Size_MB", "Program_Descriptions/English/Keywords"};
            for (int i = 0; i < 30; ++i) {
                const auto t = Clock::now();
                f->GotoField(fields[i % 6]);
                go.push_back(Ms(Clock::now() - t));
            }
            QTimer::singleShot(0, d, [d] { d->Cancel(); });
        });
        poll.start();
        TProfileValidationStatistic stat;
        EditProduct(nullptr, product.get(), stat, "", "", 0);
        qApp->removeEventFilter(&first);
        open.push_back(Ms(first.At - start));
    }
    std::printf("open to first paint: median %.1f ms (target <= 500)\n", Median(open));
    std::printf("repaint of 40 rows: median %.2f ms (target <= 15)\n", Median(repaint));
    std::printf("go to a field: median %.3f ms (target <= 5)\n", Median(go));
    return 0;
}
