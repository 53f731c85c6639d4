// The in-place editors of the field tree: the rules they follow without a
// window, then every editor kind in a real tree on the offscreen platform
// (value in, keys, value out; refused input keeps the old value), the
// pseudo editors' dialogs, the Navigate and extra buttons, the clipboard
// and the wheel; and a picture of each kind open in the tree.
#include <gtest/gtest.h>

#include <QAccessible>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "base/controls/TBYDialogs.h"
#include "base/controls/unitStdMessages.h"
#include "desktop/editors/dialogs/unitDlgCheckListBox.h"
#include "desktop/editors/profile/unitDlgProfileTextEditor.h"
#include "desktop/editors/profile/unitProfileEditor.h"
#include "desktop/editors/profile/unitPropertyEditLink.h"
#include "desktop/editors/profile/unitPropertyEditRules.h"
#include "tests/desktop/editors/EditorTestSupport.h"
#include "tests/support/Locales.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/TypedKeys.h"

using namespace editortest;
using qtsupport::TypeInto;

namespace {

// ---- the rules --------------------------------------------------------------------

TEST(InplaceEditorRules, EditorKindsAndLongTexts) {
    TDataList t;
    Define(t, "A/Short", "Product");
    Set(t, "PADFields~A/Short~Script~PC_MaxLength", "80");
    Define(t, "A/Long", "Product");
    Set(t, "PADFields~A/Long~Script~PC_MaxLength", "200");
    Define(t, "A/Multi", "Product");
    SetBool(t, "PADFields~A/Multi~Script~PC_MultiLine", true);
    Define(t, "A/Memo", "Product");
    Set(t, "PADFields~A/Memo~ProfileEditor~ForceMemoEditor", "true");
    TProfileFields f(&t, nullptr, nullptr);
    auto rec = [](const char* Field, uint8_t Kind) {
        vtItemsRec r;
        r.Kind = 2;
        r.ProfilePath = Field;
        r.DefinitionPath = std::string("PADFields->") + Field;
        r.ValueKind = Kind;
        return r;
    };
    using K = TInplaceEditorKind;
    const struct {
        const char* Field;
        uint8_t Kind;
        bool Shift;
        K Expected;
    } rows[] = {
        {"A/Short", vkString, false, K::LineEdit},
        {"A/Short", vkUTF8String, true, K::Pseudo},
        {"A/Long", vkString, false, K::Pseudo},
        {"A/Multi", vkUTF8String, false, K::Pseudo},
        {"A/Memo", vkString, false, K::Pseudo},
        {"A/Short", vkFixedSelect, false, K::FixedCombo},
        {"A/Short", vkSelect, false, K::Combo},
        {"A/Short", vkDate, false, K::Date},
        {"A/Short", vkMask, false, K::Mask},
        {"A/Short", vkInteger, true, K::Spin},
        {"A/Short", vkMultiSelect, false, K::Pseudo},
        {"A/Short", vkVirtual, false, K::Pseudo},
        {"A/Short", vkNone, false, K::None},
    };
    for (const auto& row : rows)
        EXPECT_EQ(EditorKindFor(f, rec(row.Field, row.Kind), row.Shift), row.Expected)
            << row.Field << " kind " << int(row.Kind) << " shift " << row.Shift;
    EXPECT_FALSE(IsLongText(f, rec("A/Short", vkString)));
    EXPECT_TRUE(IsLongText(f, rec("A/Long", vkString)));
}

TEST(InplaceEditorRules, MasksTextsNumbersAndButtons) {
    const struct {
        const char* Mask;
        const char* Qt;
        bool Keep;
    } masks[] = {
        {"!99/99/0000;1;_", "00/00/9999;_", true}, {"000-000;0;_", "999-999;_", false},
        {">LL 0000;1;*", ">AA 9999;*", true},      {"\\H\\B 00;1;_", "\\H\\B 99;_", true},
        {"(999) 000;1; ", "(000) 999; ", true},
    };
    for (const auto& m : masks) {
        const TQtMask q = ConvertEditMask(m.Mask);
        EXPECT_EQ(q.InputMask, m.Qt) << m.Mask;
        EXPECT_EQ(q.KeepLiterals, m.Keep) << m.Mask;
    }
    EXPECT_EQ(MaskedText(ConvertEditMask("000-000;0;_"), u"123-45_"), "12345");
    EXPECT_EQ(MaskedText(ConvertEditMask("000-000;1;_"), u"123-456"), "123-456");

    EXPECT_EQ(StoredLineText("  Notes \u2013 Pro\r\nEdition ", false), "Notes - Pro Edition");
    EXPECT_EQ(StoredLineText("Ноты \u2013 It\u2019s", false), "Ноты - It's");
    EXPECT_EQ(StoredLineText("a\r\nb", true), "a\r\nb");

    EXPECT_EQ(ClampToLimits(15, 1, 10), 10);
    EXPECT_EQ(ClampToLimits(-3, 1, 10), 1);
    EXPECT_EQ(ClampToLimits(123456, 0, 0), 123456);

    const TExtraButtonSpec b = ParseExtraButton("4|12|Copy name|Copy the product name");
    EXPECT_TRUE(b.Valid);
    EXPECT_EQ(b.Tag, 4);
    EXPECT_EQ(b.Image, 12);
    EXPECT_EQ(b.Caption, "Copy name");
    EXPECT_EQ(ParseExtraButton("1||Take|").Image, -1);
    EXPECT_FALSE(ParseExtraButton("x|1|Bad|").Valid);
    EXPECT_FALSE(ParseExtraButton("  ").Valid);

    EXPECT_EQ(MappedCaption("USD=US dollar\r\nEUR=Euro", "EUR"), "Euro");
    EXPECT_EQ(MappedValue("USD=US dollar\r\nEUR=Euro", "Euro"), "EUR");
    EXPECT_EQ(MappedValue("USD=US dollar", "Yen"), "Yen");
    // The size button writes into the field: the dot under every locale.
    for (const char* name : testsupport::kLocales) {
        SCOPED_TRACE(name);
        testsupport::TLocaleScope locale(name);
        EXPECT_EQ(MegabytesText(0), "0.00");
        EXPECT_EQ(MegabytesText(1572864), "1.50");
        EXPECT_EQ(MegabytesText(5000000000), "4768.37");
    }
}

TEST(InplaceEditorRules, CopyButtonsRefuseABlankSourceWhereTheySay) {
    TDataList t;
    for (const char* f : {"Program_Info/Program_Name", "Site/Site_Site_Title",
                          "Press_Release/Headline", "Velocast/Press_Release_Search_String",
                          "Press_Release/Press_Release", "Press_Release/Press_Release_Plain"})
        Define(t, f, "Product");
    auto p = MakeProduct({{"Site/Site_Site_Title", "Old"},
                          {"Velocast/Press_Release_Search_String", "Old"},
                          {"Press_Release/Press_Release", "<p>Notes <b>2.0</b> is out</p>"}});
    TProfileFields f(&t, nullptr, p.get());
    std::string message;
    EXPECT_FALSE(RunCopyAction(f, *CopyActionFor(4), message));
    EXPECT_EQ(message, "Cannot copy value from Product name.\r\nThe field is empty as well.");
    EXPECT_EQ(p->Items("Site/Site_Site_Title"), "Old");
    // The search strings copy even an empty headline.
    EXPECT_TRUE(RunCopyAction(f, *CopyActionFor(2), message));
    EXPECT_EQ(p->Items("Velocast/Press_Release_Search_String"), "");
    EXPECT_TRUE(RunCopyAction(f, *CopyActionFor(15), message));
    EXPECT_EQ(p->Items("Press_Release/Press_Release_Plain"), "Notes 2.0 is out");
    EXPECT_EQ(CopyActionFor(11), nullptr);
}

// ---- the editors in a tree ----------------------------------------------------------

constexpr const char* kGroup = "ProfileEditor~Hierarchy~ProductFields~Fields~";

void Field(TDataList& t, const std::string& Key, const std::string& Type,
           const std::string& Caption) {
    const std::string leaf = Key.substr(Key.find('/') + 1);
    Set(t, kGroup + leaf, "Caption=" + Caption + "\r\nProfilePath=" + Key);
    Define(t, Key, "Product", Type);
}

std::unique_ptr<TDataList> KindsTree() {
    auto t = std::make_unique<TDataList>();
    Set(*t, "ProfileEditor~Hierarchy~ProductFields", "Caption=Product");
    Set(*t, "ProfileEditor~Hierarchy~ProductFields~Fields", "Caption=Fields");
    Field(*t, "K/Text", "string", "Text");
    Set(*t, "PADFields~K/Text~Script~PC_MaxLength", "12");
    Field(*t, "K/Wide", "string", "Wide text");
    SetBool(*t, "PADFields~K/Wide~Script~isUTF8", true);
    Field(*t, "K/Fixed", "fixedselect", "Fixed select");
    Set(*t, "PADFields~K/Fixed~Script~PC_ValueVariants", "Alpha|Beta|Gamma");
    Field(*t, "K/Select", "select", "Select");
    Set(*t, "PADFields~K/Select~Script~PC_ValueVariants", "Alpha|Beta");
    Field(*t, "K/Mapped", "fixedselect", "Mapped");
    Set(*t, "PADFields~K/Mapped~Script~PC_ValueVariants", "USD|EUR");
    Set(*t, "PADFields~K/Mapped~Script~PC_ValueVariantsMapping", "USD=US dollar\r\nEUR=Euro");
    Field(*t, "K/Mask", "mask", "Mask");
    Set(*t, "PADFields~K/Mask~Script~PC_Mask", "000-000;0;_");
    Field(*t, "K/Spin", "integer", "Spin");
    Set(*t, "PADFields~K/Spin~Script~PC_MinValue", "1");
    Set(*t, "PADFields~K/Spin~Script~PC_MaxValue", "10");
    Field(*t, "K/Free", "integer", "Free number");
    Field(*t, "K/Fixed_RO", "string", "Read-only");
    SetBool(*t, "PADFields~K/Fixed_RO~ProfileEditor~ReadOnly", true);
    Field(*t, "K/OS", "multiselect", "Systems");
    Set(*t, "PADFields~K/OS~Script~PC_ValueVariants", "Linux|WinXP|Mac OS X");
    Field(*t, "K/Site", "string", "Site");
    SetBool(*t, "PADFields~K/Site~ProfileEditor~ShowURLButton", true);
    Field(*t, "K/Long", "string", "Long text");
    Set(*t, "PADFields~K/Long~Script~PC_MaxLength", "2000");
    Set(*t, "PADFields~K/Long~ProfileEditor~DialogCaption", "Long text editor");
    Field(*t, "Site/Site_Site_Title", "string", "Site title");
    Set(*t, "PADFields~Site/Site_Site_Title~ProfileEditor~ShowExtraButton_1", "4||Copy name|");
    Field(*t, "Program_Info/Program_Name", "string", "Program name");
    return t;
}

class InplaceEditors : public ::testing::Test {
protected:
    void SetUp() override {
        qtsupport::StartOffscreenApp();
        Tree = KindsTree();
        Product = MakeProduct({{"K/Text", "Notes"},
                               {"K/Wide", "Ноты"},
                               {"K/Fixed", "Omega"},
                               {"K/Select", "Custom"},
                               {"K/Mapped", "USD"},
                               {"K/Mask", "123456"},
                               {"K/Spin", "5"},
                               {"K/Free", "7"},
                               {"K/Fixed_RO", "Fixed"},
                               {"K/OS", "WinXP"},
                               {"K/Site", "https://example.org/"},
                               {"K/Long", "A long text"}});
        Frame = std::make_unique<TfrmProfileEditor>();
        Frame->ShiftHeld = [this] { return Shift; };
        Frame->LoadProfile(nullptr, Product.get(), Tree.get(), 2);
        Frame->BuildHierarchy();
        Frame->resize(760, 420);
        Frame->show();
        QApplication::processEvents();
    }
    void TearDown() override { Frame.reset(); }

    // Opens Key's editor; nil when none opened. A field that opens none
    // (Expected false) is not waited for: nothing would end the wait.
    TPropertyEditLink* Open(const std::string& Key, bool Expected = true) {
        EXPECT_TRUE(Frame->GotoField(Key)) << Key;
        if (Expected)
            qtsupport::WaitUntil([&] { return Frame->OpenEditLink() != nullptr; });
        else
            QApplication::processEvents();
        return Frame->OpenEditLink();
    }
    void Key(QWidget* W, Qt::Key K) { QTest::keyClick(W, K); }
    // Waits for a posted end of edit and for the next field's editor that
    // Enter opens, and closes that one again. A slow machine may run the
    // end and open the next editor in one turn of the event loop: the edit
    // has ended then too, the selection being on the next field.
    void Settle() {
        const TEditorNode* edited = Frame->FocusedNode();
        EXPECT_TRUE(qtsupport::WaitUntil(
            [&] { return !Frame->IsEditing() || Frame->FocusedNode() != edited; }));
        EXPECT_TRUE(qtsupport::WaitUntil([&] { return !Frame->timOpenEditor.isActive(); }));
        QApplication::processEvents();
        Frame->CancelEditNode();
    }

    std::unique_ptr<TDataList> Tree;
    std::unique_ptr<TProduct> Product;
    std::unique_ptr<TfrmProfileEditor> Frame;
    bool Shift = false;
};

// Every kind: what its editor shows, what the user does, what is stored.
TEST_F(InplaceEditors, EachKindTakesItsValueAndStoresWhatWasTyped) {
    const struct {
        const char* Key;
        TInplaceEditorKind Kind;
        QString Shown;  // what the editor shows on opening
        std::function<void(TPropertyEditLink*)> Act;
        const char* Stored;
    } rows[] = {
        {"K/Text", TInplaceEditorKind::LineEdit, "Notes",
         [](TPropertyEditLink* l) {
             l->LineEdit->selectAll();
             l->LineEdit->insert(QString("Notes \u2013 Pro Edition 2"));
         },
         "Notes - Pro"},  // at most 12 characters, the dash made "-"
        {"K/Wide", TInplaceEditorKind::LineEdit, "Ноты",
         [](TPropertyEditLink* l) { l->LineEdit->setText(QString("Ноты \u2013 Über")); },
         "Ноты - Über"},
        {"K/Fixed", TInplaceEditorKind::FixedCombo, "",
         [](TPropertyEditLink* l) { QTest::keyClicks(l->Combo, "B"); }, "Beta"},
        {"K/Select", TInplaceEditorKind::Combo, "Custom",
         [](TPropertyEditLink* l) {
             l->Combo->lineEdit()->selectAll();
             QTest::keyClicks(l->Combo, "Mine");
         },
         "Mine"},
        {"K/Mapped", TInplaceEditorKind::FixedCombo, "US dollar",
         [](TPropertyEditLink* l) { l->Combo->setCurrentIndex(1); }, "EUR"},
        {"K/Mask", TInplaceEditorKind::Mask, "123-456",
         [](TPropertyEditLink* l) {
             l->LineEdit->selectAll();
             QTest::keyClicks(l->LineEdit, "98x7ab65");  // letters refused
         },
         "98765"},
        {"K/Spin", TInplaceEditorKind::Spin, "5",
         [](TPropertyEditLink* l) {
             l->SpinEdit->selectAll();
             QTest::keyClicks(l->SpinEdit, "15");
         },
         "10"},
        {"K/Free", TInplaceEditorKind::Spin, "7",
         [](TPropertyEditLink* l) {
             l->SpinEdit->selectAll();
             QTest::keyClicks(l->SpinEdit, "12abc345");  // letters refused
         },
         "12345"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Key);
        TPropertyEditLink* l = Open(row.Key);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->Kind, row.Kind);
        const QString shown = l->LineEdit   ? l->LineEdit->text()
                              : l->Combo    ? l->Combo->currentText()
                              : l->SpinEdit ? l->SpinEdit->text()
                                            : QString();
        EXPECT_EQ(shown, row.Shown);
        row.Act(l);
        Key(l->Edit, Qt::Key_Return);
        Settle();
        EXPECT_EQ(Product->Items(row.Key), row.Stored);
    }
    EXPECT_TRUE(Frame->Modified());
}

TEST_F(InplaceEditors, EscapeKeepsTheOldValueAndReadOnlyOpensNothing) {
    TPropertyEditLink* l = Open("K/Text");
    ASSERT_NE(l, nullptr);
    l->LineEdit->setText("Discarded");
    Key(l->LineEdit, Qt::Key_Escape);
    Settle();
    EXPECT_EQ(Product->Items("K/Text"), "Notes");

    // A fixed select whose value is not among its variants shows nothing
    // chosen, and passing through it keeps the value.
    l = Open("K/Fixed");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Combo->currentIndex(), -1);
    Key(l->Combo, Qt::Key_Return);
    Settle();
    EXPECT_EQ(Product->Items("K/Fixed"), "Omega");
    EXPECT_FALSE(Frame->Modified());

    EXPECT_EQ(Open("K/Fixed_RO", false), nullptr);
    EXPECT_FALSE(Frame->IsEditing());
    EXPECT_EQ(Product->Items("K/Fixed_RO"), "Fixed");
}

TEST_F(InplaceEditors, ShiftOpensThePseudoEditorAndDownMovesOn) {
    Shift = true;
    TPropertyEditLink* l = Open("K/Text");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Kind, TInplaceEditorKind::Pseudo);
    EXPECT_EQ(l->PseudoEditor->text(), "Notes");
    EXPECT_EQ(l->Edit->objectName(), "InplacePropertyButton");
    Frame->CancelEditNode();
    Shift = false;

    l = Open("K/Text");
    ASSERT_NE(l, nullptr);
    l->LineEdit->setText("Moved down");
    Key(l->LineEdit, Qt::Key_Down);
    ASSERT_TRUE(qtsupport::WaitUntil([&] {
        return Frame->OpenEditLink() && Frame->OpenEditLink()->Node->Rec.ProfilePath == "K/Wide";
    }));
    EXPECT_EQ(Product->Items("K/Text"), "Moved down");
}

TEST_F(InplaceEditors, CheckListAndTextDialogsOfThePseudoEditor) {
    qtsupport::ModalResponder r;
    r.Then([](QWidget* w) {
        auto* d = dynamic_cast<TdlgCheckListBox*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), "Please select...");
        d->cbList->item(0)->setCheckState(Qt::Checked);  // Linux
        d->cbList->item(2)->setCheckState(Qt::Checked);  // Mac OS X
        QTest::mouseClick(d->btnOk, Qt::LeftButton);
    });
    TPropertyEditLink* l = Open("K/OS");
    ASSERT_NE(l, nullptr);
    l->PseudoEditorClick();
    EXPECT_EQ(Product->Items("K/OS"), "Linux,WinXP,Mac OS X");
    EXPECT_EQ(l->PseudoEditor->text(), "Linux,WinXP,Mac OS X");

    TTextDialogArgs seen;
    Frame->OnEditText = [&](const TTextDialogArgs& a, std::string& Text) {
        seen = a;
        Text = "  A longer text \u2013 edited  ";
        return true;
    };
    l = Open("K/Long");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->Kind, TInplaceEditorKind::Pseudo);
    l->PseudoEditorClick();
    EXPECT_EQ(seen.Caption, "Long text editor");
    EXPECT_EQ(seen.CounterMax, 2000);
    EXPECT_EQ(seen.HardLimit, -1);
    EXPECT_TRUE(seen.CheckNonAscii);
    EXPECT_EQ(Product->Items("K/Long"), "A longer text - edited");
}

// Without a test's own hook the long-text field opens the program's
// long-text dialog, and what it accepts is stored.
TEST_F(InplaceEditors, LongTextOpensTheLongTextDialog) {
    std::string caption;
    qtsupport::ModalResponder r;
    r.Then([&](QWidget* w) {
        auto* d = dynamic_cast<TdlgProfileTextEditor*>(w);
        ASSERT_NE(d, nullptr);
        caption = d->windowTitle().toStdString();
        d->editText->setPlainText("Typed in the long-text dialog");
        QTest::mouseClick(d->btnOK, Qt::LeftButton);
    });
    TPropertyEditLink* l = Open("K/Long");
    ASSERT_NE(l, nullptr);
    l->PseudoEditorClick();
    EXPECT_EQ(r.Answered(), 1);
    EXPECT_EQ(caption, "Long text editor");
    EXPECT_EQ(Product->Items("K/Long"), "Typed in the long-text dialog");
}

// Typing on a row edited in a dialog opens the dialog with what was typed,
// whether the row's "..." button or the tree has the focus; the search among
// the fields never takes the keys away.
TEST_F(InplaceEditors, TypingOnADialogRowOpensItsDialogWithTheKey) {
    for (const bool onTree : {false, true}) {
        Product->SetItems("K/Long", "");
        std::string shown;
        qtsupport::ModalResponder r;
        r.Then([&](QWidget* w) {
            auto* d = dynamic_cast<TdlgProfileTextEditor*>(w);
            ASSERT_NE(d, nullptr);
            shown = d->editText->toPlainText().toStdString();
            QTest::keyClicks(d->editText, "el");
            QTest::mouseClick(d->btnOK, Qt::LeftButton);
        });
        TPropertyEditLink* l = Open("K/Long");
        ASSERT_NE(l, nullptr);
        QWidget* target = onTree ? static_cast<QWidget*>(Frame->vtList) : l->Edit;
        target->setFocus();
        QTest::keyClick(target, 'r');
        ASSERT_TRUE(qtsupport::WaitUntil([&] { return r.Answered() == 1; })) << onTree;
        EXPECT_EQ(shown, "r") << onTree;
        EXPECT_EQ(Product->Items("K/Long"), "rel") << onTree;
        ASSERT_NE(Frame->FocusedNode(), nullptr);
        EXPECT_EQ(Frame->FocusedNode()->Rec.ProfilePath, "K/Long") << onTree;
        Frame->CancelEditNode();
    }
}

// Plays the fast typist once the long-text dialog has the focus: types
// During into it, then waits for the dialog to hold Expected and presses OK,
// or for an Escape among the keys to close it.
// What the dialog held is kept for the test; after the suite's deadline it
// is taken as it is.
class TFastTypist : public QObject {
public:
    TFastTypist(QString During, const char* Expected)
        : FDuring(std::move(During)), FExpected(Expected) {
        qApp->installEventFilter(this);
    }
    ~TFastTypist() override { qApp->removeEventFilter(this); }
    std::string Held;
    int Shown = 0;
    int Closed = 0;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() != QEvent::Show && Event->type() != QEvent::Hide) return false;
        auto* d = dynamic_cast<TdlgProfileTextEditor*>(Watched);
        if (!d) return false;
        if (Event->type() == QEvent::Hide) {
            ++Closed;
        } else if (++Shown == 1) {
            FDialog = d;
            FSince.start();
            QTimer::singleShot(0, this, [this] { Answer(); });
        }
        return false;
    }

private:
    void Answer() {
        if (!FDialog || !FDialog->isVisible()) return;
        if (!FTyped && QGuiApplication::focusWindow() == FDialog->windowHandle()) {
            FTyped = true;
            TypeInto(FDialog->windowHandle(), FDuring);
        }
        const std::string held = FDialog->editText->toPlainText().toStdString();
        const bool waited = FSince.elapsed() > testsupport::kEventDeadlineMs;
        if (!waited && (!FExpected || held != FExpected)) {
            QTimer::singleShot(10, this, [this] { Answer(); });
            return;
        }
        Held = held;
        QTest::mouseClick(FExpected ? FDialog->btnOK : FDialog->btnCancel, Qt::LeftButton);
    }
    bool FTyped = false;
    QString FDuring;
    const char* FExpected;
    QPointer<TdlgProfileTextEditor> FDialog;
    QElapsedTimer FSince;
};

// Keys typed fast on a dialog row: the first opens the dialog, the letters
// after it come before it exists (Early), to the window they were typed in,
// and the rest once it has the focus (During). Every one goes into the
// dialog, in order, Backspace and Escape too, whichever widget of the row
// took the first; none moves on in the field tree, and Escape closes the
// dialog with nothing stored. (Under X11 keys of any kind typed before the
// dialog has the focus are held for it: tested in an X server of their own.)
TEST_F(InplaceEditors, KeysTypedWhileTheDialogComesUpGoIntoIt) {
    const struct {
        bool onTree;
        const char* first;
        const char* early;
        const char* during;
        const char* stored;  // nil: Escape closed the dialog
    } cases[] = {
        {true, "r", "elay", "", "relay"},
        {true, "R", "elay", " Mail, SMTP relay", "Relay Mail, SMTP relay"},
        {false, "r", "", "elay", "relay"},
        {true, "r", "ex", "\blay", "relay"},
        {false, "r", "elay", "\x1b", nullptr},
        {true, "r", "e", "lay\x1b", nullptr},
    };
    // In the program the field tree is in a modal dialog of its own.
    Frame->hide();
    Frame->setWindowModality(Qt::ApplicationModal);
    Frame->show();
    for (const auto& c : cases) {
        const std::string name = std::string(c.first) + c.early + "|" + c.during;
        Product->SetItems("K/Long", "");
        TPropertyEditLink* l = Open("K/Long");
        ASSERT_NE(l, nullptr);
        (c.onTree ? static_cast<QWidget*>(Frame->vtList) : l->Edit)->setFocus();
        QWindow* window = Frame->window()->windowHandle();
        ASSERT_NE(window, nullptr);
        Frame->activateWindow();
        ASSERT_TRUE(qtsupport::WaitUntil([&] { return QGuiApplication::focusWindow() == window; }));
        TFastTypist typist(c.during, c.stored);
        // The first key and the early ones before the event loop turns: the
        // dialog is not there yet.
        TypeInto(window, QString(c.first) + c.early);
        ASSERT_TRUE(qtsupport::WaitUntil([&] { return typist.Closed == 1; })) << name;
        if (c.stored)
            EXPECT_EQ(typist.Held, c.stored) << name;
        else
            EXPECT_EQ(typist.Held, "") << name << ": Escape left the dialog open";
        EXPECT_EQ(typist.Shown, 1) << name;
        EXPECT_EQ(Product->Items("K/Long"), c.stored ? c.stored : "") << name;
        ASSERT_NE(Frame->FocusedNode(), nullptr);
        EXPECT_EQ(Frame->FocusedNode()->Rec.ProfilePath, "K/Long") << name;
        EXPECT_EQ(QApplication::activeModalWidget(), Frame.get()) << name;
        Frame->CancelEditNode();
    }
}

// The same for a dialog opened by the row's button: Space presses it, and the
// keys typed on as the check list takes the focus pick an item in it (a
// letter finds it, Space checks it, Enter accepts), or Escape leaves it.
TEST_F(InplaceEditors, KeysTypedAfterSpaceOnTheButtonGoIntoTheCheckList) {
    const struct {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"m \r", "Mac OS X"},
        {"w \r", "WinXP"},
        {"m \x1b", ""},
    };
    Frame->hide();
    Frame->setWindowModality(Qt::ApplicationModal);
    Frame->show();
    for (const auto& c : cases) {
        Product->SetItems("K/OS", "");
        TPropertyEditLink* l = Open("K/OS");
        ASSERT_NE(l, nullptr);
        l->Edit->setFocus();
        QWindow* window = Frame->window()->windowHandle();
        ASSERT_NE(window, nullptr);
        Frame->activateWindow();
        ASSERT_TRUE(qtsupport::WaitUntil([&] { return QGuiApplication::focusWindow() == window; }));
        // Once the check list has the focus, the keys go into it.
        qtsupport::TTypistAtDialog typist(
            c.typed, [](QWidget* w) { return dynamic_cast<TdlgCheckListBox*>(w) != nullptr; });
        // Space presses the button: the dialog runs until a key closes it.
        TypeInto(window, " ");
        EXPECT_GT(typist.Seen, 0) << c.typed;
        EXPECT_FALSE(typist.GaveUp) << c.typed << ": the keys never reached the dialog";
        EXPECT_EQ(Product->Items("K/OS"), c.stored) << c.typed;
        EXPECT_EQ(QApplication::activeModalWidget(), Frame.get()) << c.typed;
        Frame->CancelEditNode();
    }
}

// A screen reader names a cell by what it shows, and value and issue cells
// often show nothing: every one says whose it is (its field) and what it holds.
TEST_F(InplaceEditors, EveryCellIsNamedByItsField) {
    Product->SetItems("K/Text", "");
    TProfileTreeModel* m = Frame->Model();
    ASSERT_NE(m, nullptr);
    int cells = 0;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < m->rowCount(parent); ++row) {
            const QModelIndex field = m->index(row, colField, parent);
            const QString caption = m->data(field, Qt::DisplayRole).toString();
            for (const int col : {colValue, colIcon}) {
                const QString name =
                    m->data(field.siblingAtColumn(col), Qt::AccessibleTextRole).toString();
                EXPECT_TRUE(name.startsWith(caption) && !caption.isEmpty())
                    << caption.toStdString() << " / " << name.toStdString();
                ++cells;
            }
            walk(field);
        }
    };
    walk(QModelIndex());
    EXPECT_GT(cells, 20);
    TEditorNode* text = Frame->Hierarchy()->FindField("K/Text");
    TEditorNode* wide = Frame->Hierarchy()->FindField("K/Wide");
    ASSERT_TRUE(text && wide);
    EXPECT_EQ(m->data(m->IndexOf(text, colValue), Qt::AccessibleTextRole).toString(),
              "Text: empty");
    EXPECT_EQ(m->data(m->IndexOf(wide, colValue), Qt::AccessibleTextRole).toString(),
              QString::fromUtf8("Wide text: Ноты"));
    EXPECT_EQ(m->data(m->IndexOf(text, colIcon), Qt::AccessibleTextRole).toString(),
              "Text: no issue");
    // And so the view tells a screen reader.
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(Frame->vtList);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->tableInterface(), nullptr);
    int empty = 0;
    for (int row = 0; row < view->tableInterface()->rowCount(); ++row)
        for (int col = 0; col < view->tableInterface()->columnCount(); ++col)
            if (QAccessibleInterface* cell = view->tableInterface()->cellAt(row, col))
                empty += cell->text(QAccessible::Name).trimmed().isEmpty() ? 1 : 0;
    EXPECT_EQ(empty, 0);
}

TEST_F(InplaceEditors, NavigateOpensOnlyWebAndMailAddresses) {
    std::vector<std::string> opened;
    Frame->OnOpenAddress = [&](const std::string& a) {
        opened.push_back(a);
        return true;
    };
    const struct {
        const char* Value;
        bool Opens;
    } rows[] = {
        {"https://example.org/notes", true},
        {"HTTP://example.org", true},
        {"mailto:sales@example.org", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"xterm -e sh", false},
        {"sh -c 'rm -rf ~'", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Value);
        opened.clear();
        TPropertyEditLink* l = Open("K/Site");
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->NavigateButton, nullptr);
        EXPECT_EQ(l->NavigateButton->toolTip(), "Navigate");
        l->LineEdit->setText(row.Value);
        QTest::mouseClick(l->NavigateButton, Qt::LeftButton);
        EXPECT_EQ(opened.size(), row.Opens ? 1u : 0u);
        if (row.Opens) {
            EXPECT_EQ(opened.front(), row.Value);
        }
        Frame->CancelEditNode();
    }
}

TEST_F(InplaceEditors, ExtraButtonCopyIsRefusedForAnEmptySource) {
    qtsupport::ModalResponder r;
    std::string said;
    r.Then([&](QWidget* w) {
        auto* box = dynamic_cast<TTBYDialog*>(w);
        ASSERT_NE(box, nullptr);
        said = box->lCaption->text().toStdString();
        QTest::mouseClick(box->Buttons()[0], Qt::LeftButton);
    });
    Product->SetItems("Site/Site_Site_Title", "Kept");
    TPropertyEditLink* l = Open("Site/Site_Site_Title");
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->ExtraButton, nullptr);
    EXPECT_EQ(l->ExtraButton->text(), "Copy name");
    QTest::mouseClick(l->ExtraButton, Qt::LeftButton);
    // The box shows the message's CR LF as its line break.
    EXPECT_EQ(said, "Cannot copy value from Product name.\nThe field is empty as well.");
    EXPECT_EQ(Product->Items("Site/Site_Site_Title"), "Kept");
    EXPECT_EQ(l->LineEdit->text(), "Kept");

    Product->SetItems("Program_Info/Program_Name", "Notes");
    QTest::mouseClick(l->ExtraButton, Qt::LeftButton);
    EXPECT_EQ(Product->Items("Site/Site_Site_Title"), "Notes");
    EXPECT_EQ(l->LineEdit->text(), "Notes");
}

TEST_F(InplaceEditors, ClipboardAndWheel) {
    QClipboard* clip = QGuiApplication::clipboard();
    TPropertyEditLink* l = Open("K/Text");
    ASSERT_NE(l, nullptr);
    l->LineEdit->setFocus();
    EXPECT_TRUE(Frame->ClipboardOp(0));
    l->LineEdit->selectAll();
    EXPECT_TRUE(Frame->ClipboardOp(1));
    EXPECT_EQ(clip->text(), "Notes");
    Frame->CancelEditNode();

    l = Open("K/Select");
    ASSERT_NE(l, nullptr);
    clip->setText("Not an item");
    EXPECT_TRUE(Frame->ClipboardOp(2));
    EXPECT_EQ(l->Combo->currentText(), "Custom");
    clip->setText("Beta");
    EXPECT_TRUE(Frame->ClipboardOp(2));
    EXPECT_EQ(l->Combo->currentText(), "Beta");
    Frame->CancelEditNode();
    Frame->vtList->setFocus();
    EXPECT_FALSE(Frame->ClipboardOp(0));  // no editor open

    // The wheel over a closed combo box leaves its value alone.
    l = Open("K/Fixed");
    ASSERT_NE(l, nullptr);
    l->Combo->setCurrentIndex(1);
    QWheelEvent wheel(QPointF(5, 5), l->Combo->mapToGlobal(QPointF(5, 5)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(l->Combo, &wheel);
    EXPECT_EQ(l->Combo->currentText(), "Beta");
}

TEST_F(InplaceEditors, ExpireDateCheckBoxClearsTheThreeKeys) {
    TDataList& t = *Tree;
    Set(t, std::string(kGroup) + "Expire",
        std::string("Caption=Expires\r\nProfilePath=") + kExpireDateKey);
    Define(t, kExpireDateKey, "Product", "date");
    SetBool(t, std::string("PADFields~") + kExpireDateKey + "~Script~isVirtual", true);
    Set(t, std::string(kGroup) + "Release",
        std::string("Caption=Released\r\nProfilePath=") + kReleaseDateKey);
    Define(t, kReleaseDateKey, "Product", "date");
    SetBool(t, std::string("PADFields~") + kReleaseDateKey + "~Script~isVirtual", true);
    Product->SetItems("Program_Info/Expire_Info/Expire_Year", "2030");
    Product->SetItems("Program_Info/Expire_Info/Expire_Month", "06");
    Product->SetItems("Program_Info/Expire_Info/Expire_Day", "01");
    Frame->LoadProfile(nullptr, Product.get(), Tree.get(), 2);
    Frame->BuildHierarchy();

    TPropertyEditLink* l = Open(kExpireDateKey);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->DateCheck, nullptr);
    EXPECT_TRUE(l->DateCheck->isChecked());
    EXPECT_EQ(l->DateEdit->date(), QDate(2030, 6, 1));
    l->DateCheck->setChecked(false);
    Key(l->DateEdit, Qt::Key_Return);
    Settle();
    for (const char* k : {"Expire_Year", "Expire_Month", "Expire_Day"})
        EXPECT_EQ(Product->Items(std::string("Program_Info/Expire_Info/") + k), "") << k;

    // Other dates have no check box; an unset one opens at today.
    l = Open(kReleaseDateKey);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->DateCheck, nullptr);
    EXPECT_EQ(l->DateEdit->date(), QDate::currentDate());
    l->DateEdit->setDate(QDate(2024, 3, 5));
    Key(l->DateEdit, Qt::Key_Return);
    Settle();
    EXPECT_EQ(Product->Items("Program_Info/Program_Release_Year"), "2024");
    EXPECT_EQ(Product->Items("Program_Info/Program_Release_Month"), "03");
    EXPECT_EQ(Product->Items("Program_Info/Program_Release_Day"), "05");

    // A date typed as it shows, separators and all, is the date stored,
    // whether a part is full ("15") or not ("1").
    struct Typed {
        const char* keys;
        const char* year;
        const char* month;
        const char* day;
    } typed[] = {{"15-03-2026", "2026", "03", "15"}, {"1-3-2025", "2025", "03", "01"}};
    for (const Typed& t : typed) {
        l = Open(kReleaseDateKey);
        ASSERT_NE(l, nullptr);
        QTest::keyClicks(l->DateEdit, t.keys);
        Key(l->DateEdit, Qt::Key_Return);
        Settle();
        EXPECT_EQ(Product->Items("Program_Info/Program_Release_Year"), t.year) << t.keys;
        EXPECT_EQ(Product->Items("Program_Info/Program_Release_Month"), t.month) << t.keys;
        EXPECT_EQ(Product->Items("Program_Info/Program_Release_Day"), t.day) << t.keys;
    }
}

}  // namespace

namespace {

// A picture of each editor kind open in the tree of the shipped definitions
// on the sample profiles, and of the kinds they do not use on the small tree.
TEST(InplaceEditorPictures, EachKindOpenInTheTree) {
    qtsupport::StartOffscreenApp();
    auto tree = ShippedTree();
    ASSERT_TRUE(tree) << "definitions not generated";
    TCompany company;
    TProduct product;
    ASSERT_TRUE(company.LoadFromDATFile(GetDataPath(34)));
    ASSERT_TRUE(product.LoadFromDATFile(GetDataPath(35), false));
    product.SetItems("Program_Info/Program_Categories", "Notes,Text editors,Office");
    const struct {
        const char* Key;
        const char* Name;
    } shipped[] = {
        {"Program_Info/Program_Name", "text"},
        {"Program_Info/Program_Change_Info", "memo"},
        {"Program_Info/Program_Type", "list"},
        {"Program_Info/<Program_Release_Date>", "date"},
        {"Program_Info/Expire_Info/<Program_Expire_Date>", "expire_date"},
        {"Program_Info/Expire_Info/Expire_Count", "number"},
        {"ProfileEditor->Hierarchy->ProductFields->Program_Info->File_Info->File_Size_Bytes",
         "file_size_bytes"},
        {"Program_Info/File_Info/File_Size_MB", "file_size_mb"},
        {"Program_Info/Program_OS_Support", "check_list"},
        {"Program_Info/Program_Categories", "categories"},
        {"Web_Info/Application_URLs/Application_Info_URL", "url"},
        {"Press_Release/Press_Release_Plain", "extra_button"},
        {"Virtual/Varilex", "varilex"},
    };
    auto shoot = [](TfrmProfileEditor& f, const char* Key, const char* Name) {
        ASSERT_TRUE(f.GotoField(Key)) << Key;
        if (f.Model()->IsEditable(f.FocusedNode()->Rec)) {
            ASSERT_TRUE(qtsupport::WaitUntil([&] { return f.OpenEditLink() != nullptr; })) << Key;
        }
        QApplication::processEvents();
        qtsupport::SaveScreen(&f, QString("editor_kind_") + Name);
        f.CancelEditNode();
    };
    {
        TfrmProfileEditor f;
        f.LoadProfile(&company, &product, tree.get(), 2);
        f.BuildHierarchy();
        f.tbxdpCheckPAD->hide();
        f.resize(900, 520);
        f.show();
        for (const auto& s : shipped) shoot(f, s.Key, s.Name);
    }
    auto small = KindsTree();
    auto p = MakeProduct({{"K/Select", "Custom"}, {"K/Mask", "123456"}, {"K/Fixed_RO", "Fixed"}});
    TfrmProfileEditor f;
    f.LoadProfile(nullptr, p.get(), small.get(), 2);
    f.BuildHierarchy();
    f.tbxdpCheckPAD->hide();
    f.resize(900, 420);
    f.show();
    shoot(f, "K/Select", "select");
    shoot(f, "K/Mask", "mask");
    shoot(f, "K/Fixed_RO", "read_only");
}

}  // namespace
