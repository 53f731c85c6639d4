// DEPS: mv_desktop_core
// What a restore does on the desktop's side for each new product of an
// archive, at 1,000, 10,000 and 100,000 products: read the record, look the
// product up in the product list (a miss: it is new), store it in the
// profile sections it is sent as, keep it in the list (which files it in the
// list's index by UIN) and let it go again. The server's answers are left
// out: they cost the same for every product (bench_dbclient measures them),
// while the list work is what grew with the number of products restored
// before. The time per product must stay flat from 1k to 100k.
//
//   bench_restore [--benchmark_filter=/100000]

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/unitOptionsList.h"
#include "desktop/core/unitProduct.h"
#include "platform/rtl/Classes.h"

namespace {

// One archived product: a profile of the usual fields and one side list.
std::string ProductRecord() {
    TProduct p;
    p.SetItems("Velocast/Company_UIN", "CMP-R");
    p.SetItems("Velocast/Product_UIN", "APP-TEMPLATE");
    p.SetItems("Program_Info/Program_Name", "Restored product");
    p.SetItems("Program_Info/Program_Version", "1.0");
    p.SetItems("Program_Descriptions/English/Keywords", "alpha, beta, gamma, delta");
    p.SetItems("Program_Descriptions/English/Char_Desc_2000", std::string(2000, 'd'));
    p.SiteLogin.SetItems("SITE-1", "user");
    Classes::TMemoryStream s;
    p.SaveToStream(s);
    return std::string(s.Memory(), size_t(s.Size()));
}

void BM_RestoreProductsListPath(benchmark::State& State) {
    const int products = int(State.range(0));
    const std::string record = ProductRecord();
    double perProductUs = 0;
    for (auto _ : State) {
        State.PauseTiming();
        ProductList = std::make_unique<TProductList>();
        State.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < products; ++k) {
            Classes::TMemoryStream in;
            in.WriteBuffer(record.data(), int64_t(record.size()));
            in.SetPosition(0);
            auto product = std::make_unique<TProduct>();
            product->LoadFromStream(in);
            const std::string uin = "APP-R" + std::to_string(k);
            product->SetItems("Velocast/Product_UIN", uin);
            if (ProductList->FindByUIN(uin) != nullptr) State.SkipWithError("found a new product");
            TMultiOptions sections;
            product->SaveToMO(sections);
            benchmark::DoNotOptimize(sections.Count());
            TProduct* added = product.get();
            ProductList->AddProduct(std::move(product));
            ProductList->Remove(added);
        }
        perProductUs =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count() /
            products;
        State.PauseTiming();
        if (ProductList->Index.Count() != products) State.SkipWithError("index entries lost");
        ProductList.reset();
        State.ResumeTiming();
    }
    State.counters["us_per_product"] = perProductUs;
}
BENCHMARK(BM_RestoreProductsListPath)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
