// What the editor benchmarks share: the large product they open (40
// description languages, 1,000 user keys) and a watcher of the first paint.
#pragma once

#include <QEvent>
#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "bench/BenchTiming.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "tests/support/QtTestSupport.h"

namespace bench {

// The offscreen application and the desktop program's globals as the editors
// expect them, with the data the build generated.
inline void StartEditorBench() {
    qtsupport::StartOffscreenApp();
    CreateFixedLists();
    MainOptions = std::make_unique<TOptionsList>();
    ExeFolder = LocalDataFolder = UserFolder = std::string(MV_DATA_BUILD_DIR) + "/";
    AppName = "Mervantis";
    AppBuild = "100";
}

// The product's names, six description texts in each of the first 40
// languages and 1,000 user keys; each benchmark tops it up to its size.
inline std::unique_ptr<TProduct> DescribedProduct() {
    auto p = std::make_unique<TProduct>();
    p->SetItems("Velocast/Product_UIN", "BENCH-1");
    p->SetItems("Program_Info/Program_Name", "Bench Notes");
    p->SetItems("Program_Info/Program_OS_Support", "WinXP,Linux");
    static const char* kinds[] = {"Keywords",      "Char_Desc_45",  "Char_Desc_80",
                                  "Char_Desc_250", "Char_Desc_450", "Char_Desc_2000"};
    for (int l = 0; l < 40 && l < LanguageList->Count(); ++l)
        for (const char* k : kinds)
            p->SetItems("Program_Descriptions/" + LanguageList->Get(l) + "/" + k,
                        std::string("Text of ") + k + " in " + LanguageList->Get(l));
    for (int i = 0; i < 1000; ++i)
        p->SetItems("User_Defined/Key_" + std::to_string(i), "value " + std::to_string(i));
    return p;
}

// Notes when the widget named Name first paints.
class TFirstPaint : public QObject {
public:
    explicit TFirstPaint(QString Name) : FName(std::move(Name)) {}
    Clock::time_point At{};
    bool eventFilter(QObject* Object, QEvent* Event) override {
        if (Event->type() == QEvent::Paint && At == Clock::time_point{} &&
            Object->objectName() == FName)
            At = Clock::now();
        return false;
    }

private:
    QString FName;
};

}  // namespace bench
