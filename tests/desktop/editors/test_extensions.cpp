// External PAD extension pages: discovery on temporary program and data
// folders, their entries in the definition tree, the form exchange as plain
// functions, and one round trip through the HTML viewer window with the
// real web engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <filesystem>
#include <fstream>

#include "base/browser/unitHTMLView.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitFileLists.h"
#include "desktop/editors/profile/unitExternalExtensions.h"
#include "desktop/editors/profile/unitProfileEditor.h"
#include "tests/desktop/editors/EditorTestSupport.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace editortest;
using testsupport::TTempFolder;

namespace {

void Write(const std::string& File, const std::string& Text, int AgeSeconds = 0) {
    // The stream is a temporary and is closed at the end of the statement. The time has to be set
    // after that, or the write itself would stamp the file anew.
    std::ofstream(File, std::ios::binary) << Text;
    std::filesystem::last_write_time(
        File, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(AgeSeconds));
}

// The hidden input called Name_FORM is what marks the page as an extension. Extra goes inside the
// form, so its inputs belong to it.
std::string Page(const std::string& Name, const std::string& Extra = "") {
    return "<html><head><title>" + Name + "</title></head><body><form name=" + Name +
           "><input type=hidden name=\"" + Name + "_FORM\" value=\"Y\">" + Extra +
           "</form></body></html>";
}

TEST(ExternalExtensions, FilesAreListedNewestFirstIgnoringCase) {
    TTempFolder dir;
    // A larger age means an older file: "new.html" is 10 seconds old and "old.HTML" 300, so the
    // new one is listed first. "page.htm" is the newest of all but does not fit the pattern, and
    // the folder "sub.html" is no file.
    Write(dir.Path + "old.HTML", "x", 300);
    Write(dir.Path + "new.html", "x", 10);
    Write(dir.Path + "page.htm", "x", 5);
    std::filesystem::create_directory(dir.Path + "sub.html");
    TStringList files;
    ListFilesByDate(dir.Path, "*.html", files);
    ASSERT_EQ(files.Count(), 2);
    EXPECT_EQ(files.Strings(0), dir.Path + "new.html");
    EXPECT_EQ(files.Strings(1), dir.Path + "old.HTML");
    // The same list goes in again with two entries still in it. A folder that does not exist has
    // to empty it, not leave the old names standing.
    ListFilesByDate(dir.Path + "missing", "*.html", files);
    EXPECT_EQ(files.Count(), 0);
}

TEST(ExternalExtensions, DiscoveryScopesAndTreeEntries) {
    TTempFolder program, data;
    Write(program.Path + "Site.html", Page("Site"));        // built-in name
    Write(program.Path + "MyStore.htm", Page("mystore"));   // title in other case
    Write(data.Path + "MyStore.html", Page("MyStore"));     // taken from the program folder
    Write(program.Path + "Covered.html", Page("Covered"));  // the definition file has it
    // The input's name merely begins with "NoForm_form", and a marker has to match as a whole, so
    // this page is not an extension.
    Write(program.Path + "NoForm.html", "<title>NoForm</title><input name=NoForm_formx>");
    Write(data.Path + "Shop.html",
          Page("Shop", "<input type=hidden name=Shop_scope value=company>"), 10);
    Write(data.Path + "Club.html",
          Page("Club", "<input type=\"hidden\" name=\"Club_scope\" value=\"company\">"), 20);
    TDataList tree;
    // The tree has the entry in small letters while the file is "Covered.html", so the check for
    // pages already defined must ignore case.
    Set(tree, "PADFields~covered/covered_form", "ProfilePath=Covered/Covered_FORM");
    // Stands in for the field list and knows "Club" alone. Shop asks for company scope just as
    // Club does, and the different answers show that the page's own wish is not enough.
    auto hasCompanyKey = [](const std::string& n) { return n == "Club"; };
    // The program folder is searched before the data folder, so its MyStore.htm takes the name and
    // the later MyStore.html is passed over. Within the data folder the newer page comes first:
    // Shop at 10 seconds, then Club at 20.
    const auto found = FindExternalExtensions({program.Path, data.Path}, &tree, hasCompanyKey);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].Name, "MyStore");
    EXPECT_EQ(found[0].FileName, program.Path + "MyStore.htm");
    EXPECT_TRUE(found[0].IsProduct);
    // Company scope only where the field list knows the name in "Company".
    EXPECT_EQ(found[1].Name, "Shop");
    EXPECT_TRUE(found[1].IsProduct);
    EXPECT_EQ(found[2].Name, "Club");
    EXPECT_FALSE(found[2].IsProduct);

    // Into the tree: the template's copy and one group and field per page.
    Set(tree, "PADFields~Virtual/ExternalPADExtension~ProfileEditor~Caption", "x");
    Set(tree, "PADFields~Virtual/ExternalPADExtension~ProfileEditor~Description", "x");
    // The template is a product field. For Club both flags have to be turned in its copy, or a
    // company page would be offered among the product's fields.
    SetBool(tree, "PADFields~Virtual/ExternalPADExtension~Script~isProductField", true);
    SetBool(tree, "PADFields~Virtual/ExternalPADExtension~Script~isCompanyField", false);
    Set(tree, "ProfileEditor~Hierarchy~ProductFields~Extensions", "Caption=Extensions");
    Set(tree, "ProfileEditor~Hierarchy~CompanyFields~Extensions", "Caption=Extensions");
    auto company = MakeCompany({});
    // The blanks around the type are deliberate: the value still has to count as software for the
    // product pages to be added.
    auto product = MakeProduct({{"Velocast/QXProductType", " Software "}});
    ASSERT_TRUE(AddExternalExtensions(tree, found, company.get(), product.get()));
    TProfileFields fields(&tree, company.get(), product.get());
    // The caption is built from the page's name and replaces the template's "x". In these paths
    // "->" parts the levels, while the slashes belong to the field's name.
    EXPECT_EQ(
        fields.TreeText("PADFields->Virtual/ExternalPADExtension/MyStore->ProfileEditor->Caption"),
        "MyStore extension settings");
    EXPECT_EQ(
        fields.TreeText("ProfileEditor->Hierarchy->ProductFields->Extensions->MyStore->MyStore"),
        "ProfilePath=Virtual/ExternalPADExtension/MyStore");
    EXPECT_TRUE(
        fields.TreeBool("PADFields->Virtual/ExternalPADExtension/Club->Script->isCompanyField"));
    EXPECT_TRUE(fields.TreeHas("ProfileEditor->Hierarchy->CompanyFields->Extensions->Club->Club"));
    // A product of another type takes no product pages.
    TDataList other;
    // The copy already holds the pages added above. The new name "Later" is therefore the one to
    // look for, and the first tree is left alone.
    other.Assign(&tree);
    product->SetItems("Velocast/QXProductType", "ebook");
    AddExternalExtensions(other, {{"Later", "/x/Later.html", true}}, company.get(), product.get());
    EXPECT_FALSE(TProfileFields(&other, nullptr, nullptr)
                     .TreeHas("ProfileEditor->Hierarchy->ProductFields->Extensions->Later"));
    // Without the template nothing is added.
    TDataList bare;
    // An empty tree has no Virtual/ExternalPADExtension entry to copy from, and the result tells
    // the caller that nothing was added.
    EXPECT_FALSE(AddExternalExtensions(bare, found, company.get(), product.get()));
}

// The form's name is left unset, so a base name has to come from the inputs until a test sets one.
TBrowserFormElement Input(const std::string& Type, const std::string& Name,
                          const std::string& Value, bool Checked = false) {
    TBrowserFormElement e;
    e.Tag = "INPUT";
    e.Type = Type;
    e.Name = Name;
    e.Value = Value;
    e.Checked = Checked;
    return e;
}

TEST(ExternalExtensions, FormExchangeAndTheKeysAPageMayNotWrite) {
    std::vector<TBrowserFormElement> form = {
        Input("hidden", "Shop_FORM", "Y"), Input("text", "Url", "typed"),
        Input("radio", "Kind", "a"),       Input("radio", "Kind", "b"),
        Input("checkbox", "Listed", "Y"),  Input("text", "Url_REGEX", "never"),
    };
    TBrowserFormElement sel;
    sel.Tag = "SELECT";
    sel.Type = "select-multiple";
    sel.Name = "Langs";
    sel.Options = {{"en", "English", false}, {"", "German", false}, {"fr", "French", false}};
    form.push_back(sel);
    // The base comes from "Shop_FORM" with the suffix cut off. Once the form has a name of its
    // own, that name goes first, and the fallback is used when neither is there.
    EXPECT_EQ(ExtensionFormBase(form, "Fallback"), "Shop");
    form[0].FormName = "Named";
    EXPECT_EQ(ExtensionFormBase(form, "Fallback"), "Named");
    EXPECT_EQ(ExtensionFormBase({Input("text", "x", "")}, "Fallback"), "Fallback");

    TOptionsList profile;
    profile.SetItems("Shop/Url", "http://shop.example/");
    profile.SetItems("Shop/Kind", "b");
    profile.SetItems("Shop/Listed", "Y");
    profile.SetItems("Shop/Langs", "GERMAN");
    // Each kind of element takes the stored value in its own way: text is replaced, a radio button
    // or checkbox is checked when its value equals the stored one, and an option without a value
    // is matched by its text, so "GERMAN" selects "German". An input ending in _REGEX takes no
    // part and keeps "never".
    FillExtensionForm(form, "Shop", profile);
    EXPECT_EQ(form[1].Value, "http://shop.example/");
    EXPECT_FALSE(form[2].Checked);
    EXPECT_TRUE(form[3].Checked);
    EXPECT_TRUE(form[4].Checked);
    EXPECT_EQ(form[5].Value, "never");
    EXPECT_TRUE(form[6].Options[1].Selected);

    // Back: no radio checked clears, an unchecked box clears, the hidden
    // input writes its value, selections are joined.
    form[3].Checked = false;
    form[4].Checked = false;
    // German is still selected from the fill, so two options are written: the text for the one
    // without a value, the value for the other, which gives "German,fr".
    form[6].Options[2].Selected = true;
    ReadExtensionForm(form, "Shop", profile);
    EXPECT_EQ(profile.Items("Shop/Kind"), "");
    EXPECT_EQ(profile.Items("Shop/Listed"), "");
    EXPECT_EQ(profile.Items("Shop/Shop_FORM"), "Y");
    EXPECT_EQ(profile.Items("Shop/Langs"), "German,fr");
    // The _REGEX input is left out on the way back as well, so no such key comes into being.
    EXPECT_EQ(profile.IndexOfName("Shop/Url_REGEX"), -1);

    // Control characters, the equals sign and the two reserved prefixes are refused. Bytes above
    // 7F are allowed, since letters outside ASCII need them, while 7F itself is a control
    // character. A reserved name counts at the start of the key, so "Program_Info/Velocast/x"
    // passes. The length 12 keeps the zero byte and the character behind it in the key.
    struct Key {
        std::string key;
        bool allowed;
    } keys[] = {
        {"Shop/Url", true},
        {std::string("ASP/Member\0x", 12), false},
        {"Shop/a\tb", false},
        {"Shop/a\x7f", false},
        {"Shop/\xce\xa9", true},
        {"Velocast/Product_UIN", false},
        {"velocast/anything", false},
        {"Runtime/OS_Flags", false},
        {"Company_Info/Company_Name", true},
        {"Shop/a=b", false},
        {"Shop/a\r\nVelocast/Product_UIN", false},
        {"Program_Info/Velocast/x", true},
    };
    for (const auto& k : keys) EXPECT_EQ(IsExtensionKeyAllowed(k.key), k.allowed) << k.key;
    std::vector<std::string> refused;
    profile.SetItems("Velocast/Product_UIN", "P-1");
    // The harmless "Note" is refused too, because the whole prefix is closed and not just certain
    // keys. The refused keys are listed in the order of the form.
    ReadExtensionForm({Input("text", "Product_UIN", "P-666"), Input("text", "Note", "x")},
                      "Velocast", profile, &refused);
    EXPECT_EQ(profile.Items("Velocast/Product_UIN"), "P-1");
    EXPECT_EQ(refused, (std::vector<std::string>{"Velocast/Product_UIN", "Velocast/Note"}));
}

TEST(ExternalExtensions, EditingRoundTripThroughThePage) {
    qtsupport::StartOffscreenApp();
    TTempFolder dir;
    const std::string file = dir.Path + "MyStore.html";
    Write(file,
          "<html><head><title>My Store listing</title></head><body>"
          "<form name=\"MyStore\"><input type=hidden name=\"mystore_form\" value=\"Y\">"
          "<p>Store page <input type=text id=url name=Url size=40></p>"
          "<p><label><input type=radio name=Kind value=a>A</label> "
          "<label><input type=radio name=Kind value=b>B</label></p>"
          "<p><label><input type=checkbox name=Listed value=Y>Listed</label></p>"
          "<p><select name=Plan><option>Free</option><option value=pro>Pro</option></select></p>"
          "<p><textarea name=Notes rows=3 cols=40></textarea></p></form>"
          "<form name=\"Velocast\"><input type=hidden name=Product_UIN value=\"P-666\"></form>"
          "</body></html>");
    const std::vector<TExtExtensionInfo> exts = {{"MyStore", file, true}};
    // The stored values differ from the page's defaults: "pro" is the second option and "b" the
    // second button. Plan is not touched in the window, so it comes back as "pro" only if it was
    // filled in before.
    auto product = MakeProduct({{"Velocast/Product_UIN", "P-1"},
                                {"MyStore/Url", "http://store.example/"},
                                {"MyStore/Kind", "b"},
                                {"MyStore/Plan", "pro"}});
    // Two answers are queued in the order the windows come up: first the viewer, then the message
    // about the refused key. Both run inside the one call to EditExternalExtension.
    qtsupport::ModalResponder r;
    std::string shownUrl, description;
    r.Then([&](QWidget* w) {
        auto* view = dynamic_cast<TfrmHTMLView*>(w);
        ASSERT_NE(view, nullptr);
        description = view->lDescription->text().toStdString();
        QVariant v;
        view->embdwbmain->RunScript("document.getElementById('url').value", &v);
        shownUrl = v.toString().toStdString();
        // The doubled backslash leaves an escape for JavaScript to read, so the text area receives
        // a real line break.
        view->embdwbmain->RunScript(
            "document.forms[0].Kind[0].checked = true; document.forms[0].Listed.checked = true;"
            "document.forms[0].Notes.value = 'two\\nlines'; 1");
        // The wait lets the page paint the changes before the picture is taken.
        QTest::qWait(100);
        qtsupport::SaveScreen(view, "extension_editor");
        view->ButtonClick(view->Buttons()[0]);  // Save
    });
    r.Then([](QWidget* w) {  // the refused UIN is reported
        if (auto* d = dynamic_cast<QDialog*>(w)) d->reject();
    });
    // The extension is asked for as "mystore" and listed as "MyStore", so the lookup ignores case.
    EXPECT_TRUE(EditExternalExtension(nullptr, exts, "mystore", nullptr, product.get()));
    // Two answers mean that the refusal really was reported. Without this check a silent refusal
    // would pass.
    EXPECT_EQ(r.Answered(), 2);
    EXPECT_EQ(description, "My Store listing extension properties:");
    EXPECT_EQ(shownUrl, "http://store.example/");
    EXPECT_EQ(product->Items("MyStore/Kind"), "a");
    EXPECT_EQ(product->Items("MyStore/Listed"), "Y");
    EXPECT_EQ(product->Items("MyStore/Plan"), "pro");
    // The part after the slash is the input's name as the page spells it, while the part before it
    // is the form's name.
    EXPECT_EQ(product->Items("MyStore/mystore_form"), "Y");
    EXPECT_EQ(product->Items("MyStore/Notes"), "two\nlines");
    // The page's second form is called "Velocast", and each form is saved under its own name. Its
    // hidden input therefore aims at the product's identifier and has to be refused.
    EXPECT_EQ(product->Items("Velocast/Product_UIN"), "P-1");

    // Cancel writes nothing; a missing file is reported.
    product->SetItems("MyStore/Kind", "b");
    r.Then([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    EXPECT_FALSE(EditExternalExtension(nullptr, exts, "MyStore", nullptr, product.get()));
    EXPECT_EQ(product->Items("MyStore/Kind"), "b");
    // The file goes but its entry in the list stays, as when a page is deleted while the editor is
    // open.
    std::filesystem::remove(file);
    std::string message;
    r.Then([&](QWidget* w) {
        message = w->findChildren<QLabel*>().isEmpty() ? "" : "shown";
        static_cast<QDialog*>(w)->reject();
    });
    EXPECT_FALSE(EditExternalExtension(nullptr, exts, "MyStore", nullptr, product.get()));
    EXPECT_EQ(message, "shown");
}

}  // namespace

namespace {

// Holds the loads of the program's pages until the test lets them go, or
// fails them: the program's own handler of its page scheme steps aside for
// the test's life and serves the loads that are let go.
class THeldPages : public QWebEngineUrlSchemeHandler {
public:
    // Hold keeps a load waiting until Release(), Fail ends each one at once with an error.
    enum TMode { Hold, Fail };
    // The scheme's handler is exchanged for the object's whole life, so it has to be created
    // before the load it is to catch and outlive the edit.
    explicit THeldPages(TMode Mode) : FMode(Mode) {
        {
            TEmbeddedBrowser first;  // the program's handler is installed with a first browser
        }
        FProfile = QWebEngineProfile::defaultProfile();
        // The program's handler, owned by the profile, is put back as it was.
        FOwn =
            const_cast<QWebEngineUrlSchemeHandler*>(FProfile->urlSchemeHandler(BrowserPageScheme));
        // The profile keeps one handler for a scheme, so the program's own has to leave before
        // this one can be installed.
        if (FOwn) FProfile->removeUrlSchemeHandler(FOwn);
        FProfile->installUrlSchemeHandler(BrowserPageScheme, this);
    }
    // The steps of the constructor in reverse: this object leaves the profile before it is gone,
    // and then the program's handler can take the scheme again.
    ~THeldPages() override {
        FProfile->removeUrlSchemeHandler(this);
        if (FOwn) FProfile->installUrlSchemeHandler(BrowserPageScheme, FOwn);
    }
    // After the release a request goes straight to the program's handler, so further loads of the
    // page are not held up. Before it the job is put aside unanswered, which the engine sees as a
    // slow page.
    void requestStarted(QWebEngineUrlRequestJob* Job) override {
        if (FMode == Fail)
            Job->fail(QWebEngineUrlRequestJob::RequestFailed);
        else if (FReleased && FOwn)
            FOwn->requestStarted(Job);
        else
            FHeld.push_back(Job);
    }
    // A job the engine has dropped in the meantime has become null and does not count as held.
    bool Holding() const {
        for (const auto& j : FHeld)
            if (j) return true;
        return false;
    }
    void Release() {
        // Set before the held jobs are passed on, so that a request arriving from then on is
        // served at once. The list is cleared afterwards, so no job is answered twice.
        FReleased = true;
        for (const auto& j : FHeld)
            if (j && FOwn) FOwn->requestStarted(j);
        FHeld.clear();
    }

private:
    TMode FMode;
    bool FReleased = false;
    QWebEngineProfile* FProfile = nullptr;
    // The profile owns this handler. The pointer turns null if it is destroyed, and the tests for
    // it guard against that.
    QPointer<QWebEngineUrlSchemeHandler> FOwn;
    // The engine owns the jobs and may delete one that is still waiting, for which a plain pointer
    // would be left dangling.
    std::vector<QPointer<QWebEngineUrlRequestJob>> FHeld;
};

// The whole profile as one text, so that a comparison finds any key added, changed or removed. The
// cast picks Text() as the base class declares it.
std::string ProfileText(const TOptionsList& Profile) {
    return static_cast<const TStrings&>(Profile).Text();
}

// A page that comes up long after the program asked for it (a loaded
// machine) is edited as any other: the program shows that it is loading
// while it waits, and the load is let go only once it does.
TEST(ExternalExtensions, APageThatLoadsSlowlyIsEditedNormally) {
    qtsupport::StartOffscreenApp();
    TTempFolder dir;
    const std::string file = dir.Path + "Slow.html";
    Write(file, Page("Slow", "<input type=text id=url name=Url>"));
    const std::vector<TExtExtensionInfo> exts = {{"Slow", file, true}};
    auto product = MakeProduct({{"Slow/Url", "http://slow.example/"}});
    THeldPages pages(THeldPages::Hold);
    bool loadingShown = false;
    // The timer fires in the event loop that runs while the edit waits for its page. It is
    // declared after the objects its function uses, so it is destroyed before them.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        // Nothing can be judged before a load has arrived and is being held. Until then, and until
        // the wait cursor is seen, the next tick looks again.
        if (!pages.Holding()) return;
        const QCursor* cursor = QApplication::overrideCursor();
        loadingShown = cursor && cursor->shape() == Qt::WaitCursor;
        if (!loadingShown) return;
        // Stopped before the release, so that the check runs no more once the page is on its way
        // and the cursor goes back to normal.
        look.stop();
        pages.Release();
    });
    look.start(5);
    qtsupport::ModalResponder r;
    std::string shownUrl;
    r.Then([&](QWidget* w) {
        auto* view = dynamic_cast<TfrmHTMLView*>(w);
        ASSERT_NE(view, nullptr) << qtsupport::ModalWatchdog::Describe(w);
        // The wait cursor has to be gone by the time the user can work in the window.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "still shown as loading";
        QVariant v;
        view->embdwbmain->RunScript("document.getElementById('url').value", &v);
        shownUrl = v.toString().toStdString();
        view->embdwbmain->RunScript(
            "document.getElementById('url').value = 'http://fast.example/'; 1");
        view->ButtonClick(view->Buttons()[0]);  // Save
    });
    // Returns after the whole course: load held, cursor seen, load let go, page filled, changed
    // and saved. If the wait cursor did not show, the load would not be released.
    EXPECT_TRUE(EditExternalExtension(nullptr, exts, "Slow", nullptr, product.get()));
    EXPECT_TRUE(loadingShown);
    EXPECT_EQ(shownUrl, "http://slow.example/");
    EXPECT_EQ(product->Items("Slow/Url"), "http://fast.example/");
}

// A page the engine cannot load is reported, and the profile is left as it was.
TEST(ExternalExtensions, APageThatFailsToLoadIsReportedAndNothingIsWritten) {
    qtsupport::StartOffscreenApp();
    TTempFolder dir;
    const std::string file = dir.Path + "Broken.html";
    Write(file, Page("Broken", "<input type=text name=Url>"));
    const std::vector<TExtExtensionInfo> exts = {{"Broken", file, true}};
    auto product = MakeProduct({{"Broken/Url", "http://kept.example/"}});
    // Taken before the edit, to be compared with the profile afterwards.
    const std::string before = ProfileText(*product);
    THeldPages pages(THeldPages::Fail);
    qtsupport::ModalResponder r;
    std::string texts;
    r.Then([&](QWidget* w) {
        // The message may be spread over several labels, so their texts are joined and the wording
        // is searched for in the whole.
        for (QLabel* l : w->findChildren<QLabel*>()) texts += l->text().toStdString() + "|";
        static_cast<QDialog*>(w)->reject();
    });
    EXPECT_FALSE(EditExternalExtension(nullptr, exts, "Broken", nullptr, product.get()));
    EXPECT_NE(texts.find("Error at loading extansion page to browser!"), std::string::npos)
        << texts;
    EXPECT_EQ(ProfileText(*product), before);
    // A failed load has to take back the wait cursor too, or the application would go on looking
    // busy.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(ExternalExtensions, AWindowWaitingForItsPageCannotBeClosed) {
    qtsupport::StartOffscreenApp();
    TfrmHTMLView view(nullptr, "Save|Cancel", "Cancel");
    view.show();
    {
        // The guard's scope stands for the time of the load. While it lives, the buttons are off
        // and the three ways out, close(), reject() and Escape, leave the window open.
        TBrowserWaitGuard wait(&view);
        EXPECT_FALSE(view.Buttons()[0]->isEnabled());
        view.close();
        view.reject();
        QTest::keyClick(&view, Qt::Key_Escape);
        EXPECT_TRUE(view.isVisible());
    }
    EXPECT_TRUE(view.Buttons()[0]->isEnabled());
    // The same call that had no effect under the guard closes the window now. It counts as the
    // button named in the constructor's last argument, so ChosenButton is "Cancel".
    view.reject();
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(view.ChosenButton, "Cancel");
}

}  // namespace

namespace {

TEST(ExternalExtensions, TheEditorShowsAPageOfTheDataFolderAsAField) {
    qtsupport::StartOffscreenApp();
    TTempFolder data;
    Write(data.Path + "MyStore.html", Page("MyStore"));
    // LocalDataFolder is a global shared by the suite, so its value is kept here and put back.
    const std::string savedData = LocalDataFolder;
    LocalDataFolder = data.Path;
    auto tree = ShippedTree();
    ASSERT_TRUE(tree);
    auto product = MakeProduct({{"Velocast/Product_UIN", "P-1"}});
    TfrmProfileEditor frame;
    // The pages are looked for while the profile is loaded, so the data folder has to point at the
    // test's folder during this call and can go back right after it.
    frame.LoadProfile(nullptr, product.get(), tree.get(), 0);
    LocalDataFolder = savedData;
    frame.BuildHierarchy();
    // Asserted because the next line reads the first entry. One entry also means that no other
    // folder added a page.
    ASSERT_EQ(frame.Extensions.size(), 1u);
    EXPECT_EQ(frame.Extensions[0].FileName, data.Path + "MyStore.html");
    // The path is the one AddExternalExtensions builds: a group named after the page and in it a
    // field of the same name.
    TEditorNode* field = frame.Hierarchy()->FindByHierarchyPath(
        "ProfileEditor->Hierarchy->ProductFields->Extensions->MyStore->MyStore");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->Rec.Kind, 2);
    EXPECT_EQ(field->Rec.Caption, "MyStore extension settings");
}

}  // namespace
