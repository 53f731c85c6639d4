// DEPS: mv_desktop_editors
// The profile editor's texts, offscreen with the shipped definitions and the
// build's en_US dictionaries:
// - building the "Info" pane's page for a selection (variables, template
//   expansion; the browser's paint not included), over a short text field,
//   a long description with its value shown and a group;
// - the long-text editor with a 20,000-character licence text, spelling
//   and both character checks on: one keystroke (the change, its re-marking
//   and the counters) in a text of paragraphs and in one single-line block,
//   and the re-marking of the whole text.
#include <hunspell/hunspell.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTextCursor>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/BenchEditors.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/editors/profile/unitDlgProfileTextEditor.h"
#include "desktop/editors/profile/unitFieldInfo.h"
#include "desktop/editors/profile/unitProfileHierarchy.h"
#include "tests/support/QtTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration D) {
    return std::chrono::duration<double, std::milli>(D).count();
}

double Percentile(std::vector<double> V, double P) {
    if (V.empty()) return 0;
    std::sort(V.begin(), V.end());
    return V[std::min(V.size() - 1, size_t(P * double(V.size())))];
}

// A licence text of about Chars characters: English sentences with a few
// unknown words and accented letters, in paragraphs of about 600.
std::string Licence(size_t Chars, bool Paragraphs) {
    static const char* sentences[] = {
        "The licensee may install the software on any number of computers it owns. ",
        "Redistribution of the program in modified form requires written permission. ",
        "The authors disclaim every warranty, express or implied, to the extent allowed. ",
        "Support is provided by e-mail on business days within two working days. ",
        "Registration keys are personal and must not be shared with third parties. ",
        "The qwzzyx module and its sample data are provided as they are. ",
        "Translations into the languages of the caf\xC3\xA9 edition follow the English text. ",
    };
    std::string s;
    for (size_t i = 0; s.size() < Chars; ++i) {
        s += sentences[i % std::size(sentences)];
        if (Paragraphs && i % 8 == 7) s += "\r\n";
    }
    s.resize(Chars);
    return s;
}

struct TKeystrokes {
    std::vector<double> Key;
    double Full = 0;
    size_t Marks = 0;
};

TKeystrokes TimeKeystrokes(const std::string& Text, bool MultiLine,
                           const std::function<bool(const std::string&)>& Dict) {
    TKeystrokes out;
    TdlgProfileTextEditor d;
    d.CounterMax = 30000;
    d.MultiLine = MultiLine;
    d.CheckNonAscii = d.CheckControlChars = true;
    d.ShowWordCounter = true;
    d.SetSpellChecker(Dict);
    d.SetText(Text);
    d.DescChange();
    d.resize(690, 477);
    d.show();
    QApplication::processEvents();
    out.Marks = d.Marks().size();
    QTextCursor c = d.editText->textCursor();
    c.setPosition(int(d.editText->toPlainText().size() / 2));
    d.editText->setTextCursor(c);
    for (int i = 0; i < 60; ++i) {
        const QString letter(QChar(u'a' + i % 26));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + i % 26, Qt::NoModifier, letter);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + i % 26, Qt::NoModifier, letter);
        const auto t = Clock::now();
        QApplication::sendEvent(d.editText, &press);
        QApplication::sendEvent(d.editText, &release);
        out.Key.push_back(Ms(Clock::now() - t));
    }
    const auto t = Clock::now();
    d.SetSpellChecker(Dict);  // a new cache: every word asked again
    out.Full = Ms(Clock::now() - t);
    d.hide();
    return out;
}

}  // namespace

int main() {
    bench::StartEditorBench();

    // The info pane's page.
    TDataList tree;
    if (!LoadDataListFile(tree, std::string(MV_DATA_BUILD_DIR) + "/PadHierarchy.dl", false)) {
        std::printf("no shipped definitions in %s\n", MV_DATA_BUILD_DIR);
        return 1;
    }
    TProduct product;
    product.LoadFromDATFile(GetDataPath(35), false);
    product.SetItems("Program_Descriptions/English/Char_Desc_2000", Licence(1900, true));
    TProfileFields fields(&tree, nullptr, &product);
    fields.AddLanguageNodes();
    TProfileHierarchy hierarchy(fields);
    hierarchy.BuildHierarchy();
    const char* paths[] = {"Program_Info/Program_Name",
                           "Program_Descriptions/English/Char_Desc_2000",
                           "ProfileEditor->Hierarchy->ProductFields->Program_Info"};
    std::vector<double> page;
    size_t bytes = 0;
    for (const char* p : paths) {
        TEditorNode* n = hierarchy.FindField(p);
        if (!n) {
            std::printf("no node %s\n", p);
            return 1;
        }
        for (int i = 0; i < 200; ++i) {
            const auto t = Clock::now();
            bytes = BuildFieldInfoPage(fields, n->Rec, CurrentInfoProgram()).size();
            page.push_back(Ms(Clock::now() - t));
        }
    }
    std::printf(
        "info page for a selection: median %.3f ms, p95 %.3f ms (target <= 10; last page %zu "
        "bytes)\n",
        Percentile(page, 0.5), Percentile(page, 0.95), bytes);

    // The long-text editor.
    const std::string dir = std::string(MV_DATA_BUILD_DIR) + "/SpellChecker/en_US.";
    Hunhandle* handle = Hunspell_create((dir + "aff").c_str(), (dir + "dic").c_str());
    if (!handle) {
        std::printf("no en_US dictionary in %s\n", MV_DATA_BUILD_DIR);
        return 1;
    }
    auto dict = [handle](const std::string& w) { return Hunspell_spell(handle, w.c_str()) != 0; };
    for (const bool multi : {true, false}) {
        const TKeystrokes k = TimeKeystrokes(Licence(20000, multi), multi, dict);
        std::printf(
            "long text, 20,000 characters, %s, spelling on (%zu marks): keystroke median %.2f ms, "
            "p95 %.2f ms, max %.2f ms (target <= 50); whole text re-marked %.1f ms\n",
            multi ? "in paragraphs" : "one line", k.Marks, Percentile(k.Key, 0.5),
            Percentile(k.Key, 0.95), Percentile(k.Key, 1.0), k.Full);
    }
    Hunspell_destroy(handle);
    return 0;
}
