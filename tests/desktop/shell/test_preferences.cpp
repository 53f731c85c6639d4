// The preferences and About windows.
#include <gtest/gtest.h>

#include <QTest>
#include <QTreeWidget>

#include "base/controls/TBYDialogs.h"
#include "base/controls/unitMnemonics.h"
#include "base/controls/unitStdMessages.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitWindowLayouts.h"
#include "desktop/shell/unitAbout.h"
#include "desktop/shell/unitDlgOptions.h"
#include "tests/support/QtTestSupport.h"

namespace {

// The program's options as a fresh start has them.
class Preferences : public ::testing::Test {
protected:
    // Each test starts from new global options. AdminMode is cleared here because AdminKeySequence
    // leaves it true and TearDown doesn't touch it. A PEFontLevel entry holds the text colour, a
    // bar and the background, so "000080|FFFFFF" means text 000080 on FFFFFF.
    void SetUp() override {
        MainOptions = std::make_unique<TOptionsList>();
        MainOptions->SetItems("Theme", "Aluminum");
        MainOptions->SetItems("PEFontLevel_2", "000080|FFFFFF");
        SetCurrentTBXTheme("Aluminum");
        AdminMode = false;
    }
    // The theme in effect lives outside the options, so resetting MainOptions alone would leave
    // the next test with the theme saved here, such as Monai.
    void TearDown() override {
        SetCurrentTBXTheme("Aluminum");
        MainOptions.reset();
    }
    // Runs the window; Act works in it while it is shown. Nested answers the
    // windows that Act opens, After those that open once the window closed,
    // each in order. (A responder's timer does not fire again while one of
    // its handlers runs, so the nested windows get a responder of their own.)
    using Handlers = std::vector<qtsupport::ModalResponder::Handler>;
    // The window works on a copy of MainOptions, so a test can tell what was only shown from what
    // was stored. Act runs as the first answer of the outer responder, once the window is up. Both
    // counts must match exactly: an expected window that never opens fails the test even when
    // every other check passes. The result is what dlg.Run() returned, mrOk after Save.
    int Run(std::function<void(TdlgOptions&)> act, Handlers nested = {}, Handlers after = {}) {
        TOptionsList snapshot;
        snapshot.Assign(*MainOptions);
        TdlgOptions dlg(snapshot);
        qtsupport::ModalResponder r;
        const int expectNested = int(nested.size());
        r.Then([&](QWidget*) {
            qtsupport::ModalResponder inner;
            for (auto& h : nested) inner.Then(std::move(h));
            act(dlg);
            EXPECT_EQ(inner.Answered(), expectNested);
        });
        for (auto& h : after) r.Then(std::move(h));
        const int result = dlg.Run();
        EXPECT_EQ(r.Answered(), 1 + int(after.size()));
        return result;
    }
    // Clicks the button with this caption. The "&" marking the Alt key is taken out first, so "No"
    // also matches "&No". A window that isn't a TTBYDialog, or one without such a button, fails
    // the test.
    static void Answer(QWidget* w, const char* button) {
        auto* d = dynamic_cast<TTBYDialog*>(w);
        ASSERT_NE(d, nullptr);
        for (auto* b : d->Buttons())
            if (QString(b->text()).remove(QLatin1Char('&')) == button)
                return QTest::mouseClick(b, Qt::LeftButton);
        FAIL() << "no button " << button;
    }
    // The name must match exactly one row. A failed ASSERT leaves only this helper, so the calling
    // test still runs on with the old selection.
    static void SelectTheme(TdlgOptions& d, const QString& name) {
        const auto found = d.tbylbTheme->findItems(name, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        d.tbylbTheme->setCurrentItem(found[0]);
    }
};

TEST_F(Preferences, ThemePreviewSaveAndCancel) {
    // Cancel brings the theme of the options back.
    Run([](TdlgOptions& d) {
        EXPECT_EQ(d.tbylbTheme->item(0)->text(), "Default");
        EXPECT_EQ(d.tbylbTheme->currentItem()->text(), "Aluminum");
        // Row 0 is the fixed "Default" and stands outside the order. The first comparison is
        // therefore row 1 with row 2, and the names must rise strictly, which also rules out
        // duplicates.
        for (int i = 2; i < d.tbylbTheme->count(); ++i)
            EXPECT_LT(d.tbylbTheme->item(i - 1)->text(), d.tbylbTheme->item(i)->text());
        SelectTheme(d, "Roma");
        EXPECT_EQ(CurrentTBXThemeName(), "Roma");  // shown at once
        SelectTheme(d, "Stripes");
        qtsupport::SaveScreen(&d, "preferences_themes");
        QTest::mouseClick(d.btnCancel, Qt::LeftButton);
    });
    EXPECT_EQ(CurrentTBXThemeName(), "Aluminum");
    EXPECT_EQ(MainOptions->Items("Theme"), "Aluminum");

    // Save keeps it and stores it.
    EXPECT_EQ(Run([](TdlgOptions& d) {
                  // The Cancel run put Aluminum back, so finding Monai afterwards can come only
                  // from this Save.
                  SelectTheme(d, "Monai");
                  QTest::mouseClick(d.btnSave, Qt::LeftButton);
              }),
              mrOk);
    EXPECT_EQ(CurrentTBXThemeName(), "Monai");
    EXPECT_EQ(MainOptions->Items("Theme"), "Monai");
}

// The answers kept per FTP server are listed, changed and removed there;
// Cancel keeps them as they were, Save stores what the list shows.
TEST_F(Preferences, FTPServerAnswersAreListedChangedAndRemoved) {
    const std::string pin =
        "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:"
        "45:67:89";
    // The host is part of the option's name, one entry per server. Four entries are set but three
    // rows are expected, for the empty answer of d.example isn't listed.
    MainOptions->SetItems("Unencrypted FTP Login/a.example", "TRUE");
    MainOptions->SetItems("Unencrypted FTP Login/b.example", "FALSE");
    MainOptions->SetItems("Trusted FTP Certificate/c.example", pin);
    MainOptions->SetItems("Unencrypted FTP Login/d.example", "");  // never answered
    // Joins the host and answer columns with a space, giving "a.example Unencrypted login
    // allowed", so that one comparison checks the texts, the number of rows and their order.
    auto rows = [](TdlgOptions& d) {
        std::vector<std::string> out;
        for (int i = 0; i < d.twFTPAnswers->topLevelItemCount(); ++i)
            out.push_back(d.twFTPAnswers->topLevelItem(i)->text(0).toStdString() + " " +
                          d.twFTPAnswers->topLevelItem(i)->text(1).toStdString());
        return out;
    };
    // The earlier selection is cleared first, so that the Change and Remove buttons act on this
    // host alone.
    auto select = [](TdlgOptions& d, const char* host) {
        d.twFTPAnswers->clearSelection();
        const auto found = d.twFTPAnswers->findItems(host, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << host;
        found[0]->setSelected(true);
    };
    // A copy, not a reference: the Cancel run is compared with it after the window has worked on
    // the answers.
    const TOptionsList before = [] {
        TOptionsList o;
        o.Assign(*MainOptions);
        return o;
    }();
    // Cancel has to come first. It leaves the options alone, so the Save run opens with the same
    // three rows; after a Save the certificate would be gone and b.example already allowed.
    for (const bool save : {false, true}) {
        Run([&](TdlgOptions& d) {
            d.PageControl->SetActiveTab(d.tsFTPServers);
            EXPECT_EQ(rows(d),
                      (std::vector<std::string>{"a.example Unencrypted login allowed",
                                                "b.example Unencrypted login refused",
                                                "c.example Certificate trusted, SHA-256 " + pin}));
            // Nothing is selected yet, so there is nothing to remove.
            EXPECT_FALSE(d.btnFTPAnswerRemove->isEnabled());
            select(d, "c.example");
            EXPECT_FALSE(d.btnFTPAnswerChange->isEnabled()) << "a certificate is kept or removed";
            QTest::mouseClick(d.btnFTPAnswerRemove, Qt::LeftButton);
            select(d, "b.example");
            QTest::mouseClick(d.btnFTPAnswerChange, Qt::LeftButton);
            EXPECT_EQ(rows(d), (std::vector<std::string>{"a.example Unencrypted login allowed",
                                                         "b.example Unencrypted login allowed"}));
            qtsupport::SaveScreen(&d, "preferences_ftp_servers");
            QTest::mouseClick(save ? d.btnSave : d.btnCancel, Qt::LeftButton);
        });
        if (!save) {
            // The rows had already changed in the window, so equality here shows that those edits
            // stayed out of MainOptions.
            EXPECT_TRUE(SameOptions(*MainOptions, before));
        }
    }
    // After Save, a.example is untouched and b.example has turned from FALSE to TRUE. The
    // certificate is looked up by name because the whole entry must be gone, not just emptied like
    // that of d.example.
    EXPECT_EQ(MainOptions->Items("Unencrypted FTP Login/a.example"), "TRUE");
    EXPECT_EQ(MainOptions->Items("Unencrypted FTP Login/b.example"), "TRUE");
    EXPECT_EQ(MainOptions->IndexOfName("Trusted FTP Certificate/c.example"), -1);
}

TEST_F(Preferences, CloseBoxAsksAndNoRestoresTheOptions) {
    TOptionsList before;
    before.Assign(*MainOptions);
    // The font levels are compared apart from the options: SameOptions covers what is stored,
    // GetFontLevels what the program uses.
    const TFontLevels levels = GetFontLevels();
    Run(
        [&](TdlgOptions& d) {
            d.PageControl->SetActiveTab(d.tsColors);
            // The button arrays count from 0 and the levels from 1, so btnColorPELevel[1] belongs
            // to PEFontLevel_2, the level set in SetUp, and SampleFontColor takes 2.
            QTest::mouseClick(d.btnColorPELevel[1], Qt::LeftButton);
            // The sample shows the new colour before anything is saved, so there is a change for
            // "No" to undo.
            EXPECT_EQ(d.SampleFontColor(2), QColor(0xC0, 0x10, 0x20));
            SelectTheme(d, "Tristan");
            qtsupport::SaveScreen(&d, "preferences_colors");
            d.close();
        },
        {[](QWidget* w) {
            auto* c = qobject_cast<QColorDialog*>(w);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->currentColor(), QColor(0, 0, 0x80));  // level 2's stored text colour
            c->setCurrentColor(QColor(0xC0, 0x10, 0x20));
            c->accept();
        }},
        {[](QWidget* w) { Answer(w, "No"); }});
    EXPECT_TRUE(SameOptions(*MainOptions, before));
    EXPECT_EQ(GetFontLevels(), levels);
    EXPECT_EQ(CurrentTBXThemeName(), "Aluminum");

    // "Yes" keeps what was chosen; closing with nothing changed asks nothing.
    Run(
        [&](TdlgOptions& d) {
            // Index 3 is level 4, which SetUp leaves without an option. Only its background is
            // picked, so the entry stored after "Yes" pairs the black text colour with FFFFE0.
            QTest::mouseClick(d.btnBgColorPELevel[3], Qt::LeftButton);
            d.close();
        },
        {[](QWidget* w) {
            static_cast<QColorDialog*>(w)->setCurrentColor(QColor(0xFF, 0xFF, 0xE0));
            static_cast<QColorDialog*>(w)->accept();
        }},
        {[](QWidget* w) { Answer(w, "Yes"); }});
    EXPECT_EQ(MainOptions->Items("PEFontLevel_4"), ColorToHex(clBlack) + "|" + "FFFFE0");
    // No handler is given for a question, and Run expects just one answered window, the
    // preferences themselves.
    Run([](TdlgOptions& d) { d.close(); });
}

TEST_F(Preferences, AdminKeySequence) {
    // A wrong character throws away what was matched so far. In "Grant fXll accessGrant full
    // access" the X ends the first try, the letters after it can't begin a new one, and the second
    // G starts the full match. In "GGrant" the second G is itself the wrong character, so "rant"
    // has no beginning left. Case counts, and characters before or after a full match do no harm.
    struct Case {
        const char* typed;
        bool on;
    } cases[] = {
        {"Grant full access", true},
        {"grant full access", false},
        {"Grant fXll access", false},
        {"Grant fXll accessGrant full access", true},
        // The wrong "G" is not taken as a new first character.
        {"GGrant full access", false},
        {"xxGrant full accesss", true},
        {"Grant full acces", false},
    };
    for (const auto& c : cases) {
        // A new matcher for each case, so that a half-typed sequence can't carry over into the
        // next one.
        TAdminKeyMatcher m;
        bool on = false;
        // Keeps a match once it has come. With "xxGrant full accesss" the last s is fed after the
        // match and can't take it back.
        for (QChar ch : QString(c.typed)) on = m.Feed(ch) || on;
        EXPECT_EQ(on, c.on) << c.typed;
    }

    // Typed in the window: on only once the whole sequence came without a
    // wrong character, with the message.
    Run(
        [](TdlgOptions& d) {
            QTest::keyClicks(d.tbylbTheme, "Grant fuIl access");
            EXPECT_FALSE(AdminMode);
            // The message opens while the last character is being typed and the nested handler
            // answers it with OK, so AdminMode is read only after it has closed.
            QTest::keyClicks(d.tbylbTheme, "Grant full access");
            EXPECT_TRUE(AdminMode);
            QTest::mouseClick(d.btnCancel, Qt::LeftButton);
        },
        {[](QWidget* w) { Answer(w, "OK"); }});
}

// Every button answers to an Alt key of its own.
TEST_F(Preferences, EveryButtonHasAnAltKeyOfItsOwn) {
    TOptionsList snapshot;
    snapshot.Assign(*MainOptions);
    TdlgOptions dlg(snapshot);
    QString keys;
    for (QAbstractButton* b : dlg.findChildren<QAbstractButton*>()) {
        if (b->window() != &dlg || b->text().isEmpty()) continue;  // the colour dialog's own
        // MnemonicOf gives a null character for a caption without an Alt key, which fails at once.
        // Each key found is added to the string that later buttons are checked against.
        const QChar m = MnemonicOf(b->text());
        EXPECT_FALSE(m.isNull()) << b->objectName().toStdString();
        EXPECT_FALSE(keys.contains(m)) << b->objectName().toStdString();
        keys += m;
    }
    // Guards the loop itself: if it found no buttons, or skipped them, the checks above would pass
    // without having tested anything.
    EXPECT_GE(keys.size(), 10);
}

// Runs without the fixture, so it sets up the global options, build number and link opener itself
// and puts them back at the end.
TEST(About, TextLinksAndKeys) {
    MainOptions = std::make_unique<TOptionsList>();
    MainOptions->SetItems("Home_URL", "https://example.test/mervantis/");
    MainOptions->SetItems("Support_Email", "help@example.test");
    const std::string build = AppBuild;
    AppBuild = "412";
    std::vector<std::string> opened;
    // Records the address instead of opening a browser or mail program, and reports success to the
    // window.
    TfrmAbout::SetLinkOpener([&](const std::string& u) {
        opened.push_back(u);
        return true;
    });
    TfrmAbout about;
    qtsupport::ModalResponder r;
    r.Then([&](QWidget*) {
        EXPECT_TRUE(about.lText->text().startsWith(
            QString::fromStdString(AppName + " 2.0 Build: " + AppBuild + "\n\n")));
        EXPECT_EQ(about.lSite->text(), "https://example.test/mervantis/");
        QTest::mouseClick(about.lSite, Qt::LeftButton);
        QTest::mouseClick(about.lMail, Qt::LeftButton);
        // The enter and leave events are sent straight to the label, so the colour change doesn't
        // depend on where the real pointer is.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(about.lSite, &enter);
        EXPECT_EQ(about.lSite->palette().color(QPalette::WindowText), QColor(Qt::blue));
        qtsupport::SaveScreen(&about, "about");
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(about.lSite, &leave);
        EXPECT_EQ(about.lSite->palette().color(QPalette::WindowText), QColor(Qt::black));
        // Return ends the window with mrOk, Escape below with mrCancel. Both runs use the same
        // window object, so it must bear being shown twice.
        QTest::keyClick(&about, Qt::Key_Return);
    });
    EXPECT_EQ(about.exec(), mrOk);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "https://example.test/mervantis/");
    EXPECT_EQ(opened[1], "mailto:help@example.test?subj=" + AppName);

    qtsupport::ModalResponder again;  // a responder answers a window once
    again.Then([&](QWidget*) { QTest::keyClick(&about, Qt::Key_Escape); });
    EXPECT_EQ(about.exec(), mrCancel);
    // The opener holds a reference to the local list of addresses and must not outlive this test.
    TfrmAbout::SetLinkOpener(nullptr);
    AppBuild = build;
    MainOptions.reset();
}

}  // namespace
