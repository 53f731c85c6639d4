// DEPS: mv_desktop_shell
// The product manager over an index of 1,000 companies and 10,000 products
// (one company holds 2,000 of them), offscreen: rebuilding the company list,
// expanding the big company, one incremental-search keystroke and the
// actions with the task pane on a selection change. Each figure is the median
// of 5 rounds, printed with its ratio to a plain QStandardItemModel fill of
// the same rows into the same kind of view. The server's round trip of an
// expansion is not part of it (the index is already in memory).
#include <QApplication>
#include <QStandardItemModel>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "desktop/core/unitCompany.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "desktop/shell/unitProductManFrame.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCompanies = 1000;
constexpr int kProducts = 10000;
constexpr int kBigCompany = 2000;
constexpr int kRounds = 5;

// The offset gives every UIN six digits, so sorting them as text is also sorting them by number.
std::string CompanyUIN(int i) {
    return "CMP-" + std::to_string(100000 + i);
}

// Fills the global indexes directly, with no server. CompanyList and ProductList must exist before
// the call.
void FillIndex() {
    for (int i = 0; i < kCompanies; ++i) {
        TOptionsList* s = CompanyList->Index.AddItem2(CompanyUIN(i));
        s->SetItems("Velocast/Company_UIN", CompanyUIN(i));
        // 7919 shares no factor with 1,000, so each number from 0 to 999 comes up once, out of
        // order: i = 1 gives 100919 and i = 2 gives 100838. The names are unique, and sorting them
        // is real work. Changing kCompanies to a multiple of 7919 would break this.
        s->SetItems("Company_Info/Company_Name",
                    "Company " + std::to_string(100000 + (i * 7919) % kCompanies));
    }
    for (int i = 0; i < kProducts; ++i) {
        // The first 2,000 products go to company 0. The rest are dealt over companies 1 to 999 and
        // never reach company 0: i = 2000 gives 1 + 2 = 3.
        const int company = i < kBigCompany ? 0 : 1 + (i % (kCompanies - 1));
        TOptionsList* s = ProductList->Index.AddItem2("APP-" + std::to_string(1000000 + i));
        s->SetItems("Velocast/Company_UIN", CompanyUIN(company));
        // Scatters the names in the same way: i = 1 gives 4729, i = 2 gives 9458. The largest
        // product, 9999 * 104729, is about 1.05 billion and still fits a 32-bit int; many more
        // products would overflow it.
        s->SetItems("Program_Info/Program_Name",
                    "Product " + std::to_string((i * 104729) % kProducts));
        s->SetItems("Program_Info/Program_Version", "1." + std::to_string(i % 10));
        s->SetItems("Program_Descriptions/English/Char_Desc_80",
                    "A product that does a thing well");
    }
}

// Median milliseconds of Rounds runs of Work, Prepare run untimed before each.
double Median(const std::function<void()>& Prepare, const std::function<void()>& Work,
              int Rounds = kRounds) {
    std::vector<double> times;
    for (int r = 0; r < Rounds; ++r) {
        // An empty Prepare, passed as {}, is skipped.
        if (Prepare) Prepare();
        const auto start = Clock::now();
        Work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With five rounds this is the third smallest time. Rounds must be at least 1, or there is no
    // element to return.
    return times[times.size() / 2];
}

// Passing the limit changes the printed word and nothing else; the program's exit code stays 0. A
// plain time of zero prints a ratio of 0 rather than dividing by it.
void Report(const char* What, double Ours, double Plain, double Limit) {
    std::printf("%-44s %8.3f ms  plain %8.3f ms  ratio %5.2f  (limit %.0f ms) %s\n", What, Ours,
                Plain, Plain > 0 ? Ours / Plain : 0.0, Limit, Ours <= Limit ? "ok" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
    // Qt chooses its platform when the application object is made, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The global lists are made and filled before the frame is created, so it finds them in place.
    MainOptions = std::make_unique<TOptionsList>();
    CompanyList = std::make_unique<TCompanyList>();
    ProductList = std::make_unique<TProductList>();
    FillIndex();

    TfraProductMan frame;
    frame.resize(1200, 800);
    frame.show();
    // Lets the events of the first showing run now, so that they do not fall into the first timed
    // round.
    QApplication::processEvents();

    // The plain fill: the same texts into a standard model under a tree view.
    QTreeView plainView;
    plainView.resize(955, 760);
    // Spares the view from measuring each row, which would make the plain figure slower than it
    // need be.
    plainView.setUniformRowHeights(true);
    plainView.show();
    // The names are looked up and converted beforehand, so the plain figure covers the model and
    // the view alone.
    std::vector<QString> companyNames;
    for (int i = 0; i < CompanyList->Index.Count(); ++i)
        companyNames.push_back(QString::fromStdString(
            CompanyList->Index.Items(i)->Items("Company_Info/Company_Name")));

    // 1. Rebuilding the company list.
    const double rebuild = Median({}, [&] {
        frame.RebuildCompanyList();
        // Qt puts off layout and painting to the event loop. Running it inside the timed part
        // counts that work as well.
        QApplication::processEvents();
    });
    // Outlives the rounds: the model of the last one is used again for the plain expansion and
    // deleted at the end of main.
    QStandardItemModel* plain = nullptr;
    const double rebuildPlain = Median(
        [&] {
            // The view lets go of the old model before it is deleted. Both happen in the untimed
            // step, and in the first round there is nothing to delete.
            plainView.setModel(nullptr);
            delete plain;
            plain = nullptr;
        },
        [&] {
            plain = new QStandardItemModel(0, 4);
            for (const QString& name : companyNames) {
                QList<QStandardItem*> row{new QStandardItem(name), new QStandardItem,
                                          new QStandardItem, new QStandardItem};
                // An empty child makes the company row expandable before its products are filled
                // in.
                row[0]->appendRow(new QStandardItem);
                plain->appendRow(row);
            }
            // Sorted before the view is given the model, so the view does not have to follow the
            // moves.
            plain->sort(0);
            plainView.setModel(plain);
            QApplication::processEvents();
        });

    // 2. Expanding the company of 2,000 products.
    const auto big = [&] { return frame.FindNode(CompanyUIN(0), pmnCompany); };
    const double expand = Median(
        [&] {
            // Every round begins with a rebuilt list. The lambda big finds the company's node anew
            // at each use, because a model index must not be kept across such a change.
            frame.RebuildCompanyList();
            QApplication::processEvents();
        },
        [&] {
            frame.FillCompanyProducts(big(), true, false);
            frame.vtList->expand(big());
            QApplication::processEvents();
        });
    std::vector<QString> productTexts;
    // The first kBigCompany entries are those of company 0, as FillIndex adds them first. This
    // loop depends on that order.
    for (int i = 0; i < kBigCompany; ++i) {
        TOptionsList* s = ProductList->Index.Items(i);
        productTexts.push_back(QString::fromStdString(s->Items("Program_Info/Program_Name") + " " +
                                                      s->Items("Program_Info/Program_Version")));
    }
    const double expandPlain = Median(
        [&] {
            // Puts the row back to collapsed with one empty child, so each round replaces the same
            // placeholder with 2,000 rows. Row 0 is simply the first company after sorting; its
            // name plays no part.
            plainView.collapseAll();
            plain->item(0)->removeRows(0, plain->item(0)->rowCount());
            plain->item(0)->appendRow(new QStandardItem);
            QApplication::processEvents();
        },
        [&] {
            QStandardItem* parent = plain->item(0);
            parent->removeRows(0, parent->rowCount());
            for (const QString& t : productTexts)
                parent->appendRow({new QStandardItem(t), new QStandardItem, new QStandardItem,
                                   new QStandardItem("A product that does a thing well")});
            parent->sortChildren(0);
            plainView.expand(parent->index());
            QApplication::processEvents();
        });

    // 3. One keystroke of the incremental search (the last company: a full scan).
    const QString typed = "company 100999";
    std::vector<double> keys;
    // Typing the 14 characters in each of 5 rounds gives 70 single times. The median is taken over
    // all of them, and the slowest is reported on its own line.
    for (int r = 0; r < kRounds; ++r) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the search starts over
        for (QChar c : typed) {
            const auto start = Clock::now();
            frame.vtList->keyboardSearch(QString(c));
            keys.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::sort(keys.begin(), keys.end());
    const double key = keys[keys.size() / 2], keyWorst = keys.back();
    const double keyPlain = Median({},
                                   [&] {
                                       for (QChar c : typed) {
                                           (void)c;
                                           // A round makes one search per typed character, 14 in
                                           // all; dividing the median round by that number gives
                                           // the time of one keystroke.
                                           plainView.keyboardSearch(typed.left(1));
                                       }
                                   }) /
                            double(typed.size());

    // 4. Actions and task pane on a selection change: a product row, then a company row.
    frame.RebuildCompanyList();
    frame.FillCompanyProducts(big(), true, false);
    frame.vtList->expand(big());
    QApplication::processEvents();
    // Both indexes are taken after the last rebuild and fill, and stay valid because the loop
    // below changes the selection and not the rows.
    const QModelIndex product = frame.ListModel()->index(10, 0, big());
    const QModelIndex company = frame.ListModel()->index(500, 0);
    bool flip = false;
    std::vector<double> changes;
    for (int r = 0; r < 50; ++r) {
        // Switching between the two rows makes every call a real change; setting the same current
        // row again would measure next to nothing. The first change goes to the product, and each
        // kind gets 25 of the 50 times.
        flip = !flip;
        const auto start = Clock::now();
        frame.vtList->selectionModel()->setCurrentIndex(
            flip ? product : company,
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        // No events are processed here, so the figure holds what the selection change does at
        // once, without painting that is put off.
        changes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(changes.begin(), changes.end());
    const double change = changes[changes.size() / 2];
    QStandardItemModel tasks(0, 2);
    const double changePlain = Median({}, [&] {
        // Removes the rows of the round before, so that each round adds the same 22 to an empty
        // model.
        tasks.clear();
        for (int i = 0; i < 22; ++i)
            tasks.appendRow({new QStandardItem("Task"), new QStandardItem});
    });

    std::printf("Product manager: %d companies, %d products (%d in one company), median of %d\n",
                kCompanies, kProducts, kBigCompany, kRounds);
    Report("rebuild the company list", rebuild, rebuildPlain, 100);
    Report("expand a company of 2,000 products", expand, expandPlain, 100);
    Report("one search keystroke", key, keyPlain, 5);
    std::printf("%-44s %8.3f ms\n", "  slowest search keystroke", keyWorst);
    Report("actions + task pane on a selection change", change, changePlain, 2);
    // A view does not own the model set on it, so the last plain model is deleted here by hand.
    delete plain;
    return 0;
}
