/*
 * Runs the modal editor for a company, a product or both. EditProfile copies the caller's objects
 * into the dialog, loads the frame, runs exec() and copies back only after an accepted close.
 * Save, Cancel, Esc and the window's close button all meet in TryClose, which reads Accepted and
 * Cancelled, asks what it must, merges the user's changes, calls OnSave and ends with done().
 * RememberShownState has to run between LoadProfile and the first edit, since the merge compares
 * against it. Open editors share one definition tree, and the last to close frees it.
 */
#include "desktop/editors/profile/unitDlgProfileEditor.h"
#include "desktop/editors/dialogs/unitDialogMinimize.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>

#include "base/controls/unitQtText.h"
#include "base/controls/unitStdMessages.h"
#include "base/controls/unitTypeAhead.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/engine/widgets/unitLayoutTargets.h"
#include "platform/rtl/SysUtils.h"

// Null until an editor loads it. Each running EditProfile holds a share besides this one, so it
// must be reset only when no other share is left.
std::shared_ptr<TDataList> FieldDefinitions;
// Where the last closed editor stood; the next one opens there when its caller names no StartPath.
std::string LastEditorPath;

namespace {

constexpr const char* kProductStart = "ProfileEditor->Hierarchy->ProductFields->Program_Info";
constexpr const char* kCompanyStart = "ProfileEditor->Hierarchy->CompanyFields->Company_Info";

// Without MainOptions an option reads as empty, the same as one never stored, so callers need only
// one default.
std::string Option(const std::string& Name) {
    return MainOptions ? MainOptions->Items(Name) : std::string();
}

void SetOption(const std::string& Name, const std::string& Value) {
    if (MainOptions) MainOptions->SetItems(Name, Value);
}

bool StartsWithNoCase(const std::string& S, const std::string& P) {
    return S.size() >= P.size() && SameText(S.substr(0, P.size()), P);
}

}  // namespace

// Loads the tree once and returns true at once while it is there. The new tree is filled in a
// local pointer and published at the end, so a failure leaves FieldDefinitions null and the next
// call tries again.
bool LoadFieldDefinitions(QWidget* Owner) {
    if (FieldDefinitions) return true;
    const std::string path = GetDataPath(300);
    if (!std::filesystem::exists(path)) {
        ShowError(Owner, "File not exists: " + path, "Close");
        return false;
    }
    try {
        auto tree = std::make_shared<TDataList>();
        if (!LoadDataListFile(*tree, path, true)) return false;
        // The language nodes are added before the tree is published, so no editor gets it without
        // them.
        TProfileFields(tree.get(), nullptr, nullptr).AddLanguageNodes();
        FieldDefinitions = std::move(tree);
        return true;
    } catch (...) {
        ShowError(Owner, "Error Loading file: " + path, "Close");
        return false;
    }
}

// ---- the dialog --------------------------------------------------------------------

TdlgProfileEditor::TdlgProfileEditor(QWidget* Owner) : QDialog(Owner) {
    // The keys typed while it comes up go into it.
    TTypeAhead::Welcome(this);
    setObjectName("dlgProfileEditor");
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint);
    resize(1024, 700);
    setMinimumSize(620, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    mnMain = new QMenuBar(this);
    layout->addWidget(mnMain);
    frmProfileEditor = new TfrmProfileEditor(this);
    layout->addWidget(frmProfileEditor, 1);
    sbStatus = new QStatusBar(this);
    sbStatus->setSizeGripEnabled(true);
    layout->addWidget(sbStatus);

    actSaveAndExit =
        new QAction(style()->standardIcon(QStyle::SP_DialogSaveButton), "Save and exit", this);
    actSaveAndExit->setObjectName("actSaveAndExit");
    actSaveAndExit->setShortcut(QKeySequence("Ctrl+S"));
    actCancel = new QAction(style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel", this);
    actCancel->setObjectName("actCancel");
    actCancel->setShortcut(QKeySequence("Alt+E"));
    actHelp = new QAction(style()->standardIcon(QStyle::SP_DialogHelpButton), "Help", this);
    actHelp->setObjectName("actHelp");
    actCopy = new QAction("Copy", this);
    actCopy->setObjectName("actCopy");
    actPaste = new QAction("Paste", this);
    actPaste->setObjectName("actPaste");
    // A shortcut works only while its action belongs to a widget. On the dialog itself, Ctrl+S and
    // Alt+E do not depend on a menu or toolbar.
    for (QAction* a : {actSaveAndExit, actCancel, actHelp}) {
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
    connect(actSaveAndExit, &QAction::triggered, this, [this] { Accept(); });
    connect(actCancel, &QAction::triggered, this, [this] { Cancel(); });
    connect(actHelp, &QAction::triggered, this, [] { OpenHomePage(); });

    // The panel has to be made first: the lines below and the File menu use CheckFrame and its
    // actValidate.
    frmProfileEditor->CreateCheckFrame();
    TfraCheckPAD* panel = frmProfileEditor->CheckFrame;
    panel->AppName = AppName;
    panel->AppBuild = static_cast<int>(ParseIntLoose(AppBuild, -1));
    panel->SetLanguage(UIRussian ? "Russian" : "English");
    panel->actValidate->setShortcut(QKeySequence("Alt+V"));
    panel->actValidate->setShortcutContext(Qt::WindowShortcut);
    addAction(panel->actValidate);
    mnValidate = panel->actValidate;

    QMenu* file = mnMain->addMenu("&File");
    file->addAction(mnValidate);
    file->addSeparator();
    file->addAction(actSaveAndExit);
    file->addAction(actCancel);
    // Alt+E is Cancel's key, Alt+V Validate's: the menus take other letters.
    QMenu* edit = mnMain->addMenu("E&dit");
    edit->addAction(actCopy);
    edit->addAction(actPaste);
    // A pane the user closed comes back from here.
    QMenu* view = mnMain->addMenu("Vie&w");
    view->setObjectName("mnView");
    QAction* info = frmProfileEditor->tbxdpInfo->toggleViewAction();
    info->setText("&Info pane");
    view->addAction(info);
    QMenu* help = mnMain->addMenu("&Help");
    help->addAction(actHelp);
    // Copy and Paste work on the open value editor only.
    connect(edit, &QMenu::aboutToShow, this, [this] {
        // ClipboardOp(0) only asks whether a value editor has the focus; 1 copies and 2 pastes. It
        // is asked each time the menu opens because the focus moves in between.
        const bool focused = frmProfileEditor->ClipboardOp(0);
        actCopy->setEnabled(focused);
        actPaste->setEnabled(focused);
    });
    connect(actCopy, &QAction::triggered, this, [this] { frmProfileEditor->ClipboardOp(1); });
    connect(actPaste, &QAction::triggered, this, [this] { frmProfileEditor->ClipboardOp(2); });

    // Menu, toolbar and shortcut share the same QAction objects, so disabling one during a check
    // turns it off everywhere.
    frmProfileEditor->tbxiSaveAndExit = actSaveAndExit;
    frmProfileEditor->tbxiCancel = actCancel;
    frmProfileEditor->tbxtToolbarRight->addAction(actSaveAndExit);
    frmProfileEditor->tbxtToolbarRight->addAction(actCancel);
    frmProfileEditor->OnChangeCompanyOrProductName = [this] { UpdateCaption(); };
    // Both actions disabled is also how TryClose recognises a running check; whoever changes one
    // place must change the other.
    frmProfileEditor->OnValidationStarted = [this] {
        actSaveAndExit->setEnabled(false);
        actCancel->setEnabled(false);
    };
    frmProfileEditor->OnValidationFinished = [this] { ValidationFinished(); };
}

// The frame holds pointers to CompanyCopy and ProductCopy. As members these go before QDialog's
// destructor would delete its child widgets, so the frame is deleted here by hand.
TdlgProfileEditor::~TdlgProfileEditor() {
    // The check thread works on its own copy of the tree; it is stopped
    // with the panel, before the profiles and the tree go.
    delete frmProfileEditor;
}

void TdlgProfileEditor::UpdateCaption() {
    const std::string company = CompanyCopy ? CompanyShownName(*CompanyCopy) : std::string();
    const std::string program =
        ProductCopy ? ProductCopy->Items("Program_Info/Program_Name") : std::string();
    if (CompanyCopy && ProductCopy)
        setWindowTitle(Q("Profile editor - " + company + " / " + program));
    else if (ProductCopy)
        setWindowTitle(Q("Product editor - " + program));
    else
        setWindowTitle(Q("Company editor - " + company));
}

// Runs after a cancelled check too. The actions are enabled before that test, or the dialog could
// not be closed afterwards; a cancelled check leaves the earlier Statistic as it was.
void TdlgProfileEditor::ValidationFinished() {
    actSaveAndExit->setEnabled(true);
    actCancel->setEnabled(true);
    TfraCheckPAD* panel = frmProfileEditor->CheckFrame;
    if (panel->IsCanceled()) return;
    // From here the flag tells of edits made after this check, which EditProfile uses to decide
    // whether the result still holds.
    frmProfileEditor->SetChangedSinceValidation(false);
    Statistic.Validated = true;
    Statistic.Time = Now();
    Statistic.IssueCount = panel->IssueList().GetCount();
    // Counted from zero, since the user may run several checks: 5 issues of which 2 are errors
    // give IssueCount 5 and ErrorCount 2.
    Statistic.ErrorCount = 0;
    for (int i = 0; i < panel->IssueList().GetCount(); ++i)
        if (panel->IssueList().GetIssue(i)->IssueKind == ikError) ++Statistic.ErrorCount;
}

// Only states the wish to save; TryClose may still refuse it and keep the dialog open.
void TdlgProfileEditor::Accept() {
    Accepted = true;
    TryClose();
}

void TdlgProfileEditor::Cancel() {
    // Cancelled tells this apart from the window's close button, so that TryClose leaves out "Save
    // changes?".
    Cancelled = true;
    Accepted = false;
    TryClose();
}

// QDialog calls this on Esc; going through Cancel keeps the dialog from closing past TryClose.
void TdlgProfileEditor::reject() {
    Cancel();
}

void TdlgProfileEditor::closeEvent(QCloseEvent* Event) {
    // The event is ignored because done() in TryClose is what ends the dialog. With neither flag
    // set, the user is asked whether to save.
    Event->ignore();
    TryClose();
}

void TdlgProfileEditor::TryClose() {
    // A check under way must end first.
    if (!actSaveAndExit->isEnabled() && !actCancel->isEnabled()) {
        // The wish is forgotten, or a later click on the window's close button would still count
        // as Save or Cancel.
        Accepted = Cancelled = false;
        return;
    }
    // Ends the open value editor before Modified() and the merge look at the profile, so that its
    // text counts.
    frmProfileEditor->EndEditAndInherit();
    // Unless the option is "TRUE", a sample profile always closes as rejected and without a
    // question. The product's UIN decides when there is a product; the company's counts only
    // without one.
    if (!SameText(Option("AllowSampleProfileUINUse"), "TRUE")) {
        const bool sample = ProductCopy
                                ? GetProductUIN(*ProductCopy) == "Sample_Product"
                                : CompanyCopy && GetCompanyUIN(*CompanyCopy) == "Sample_Company";
        if (sample) {
            if (Accepted)
                ShowError(this,
                          "Sorry! It's a sample profile.\r\nYou cannot make any changes to it.\r\n"
                          "Please click the \"Cancel\" button and create your\r\nvery own company "
                          "profile for your products.",
                          "Close");
            Accepted = false;
            Cancelled = true;
            done(QDialog::Rejected);
            return;
        }
    }
    // A caller's CloseQuestion replaces "Save changes?" and is asked on every close but Save,
    // after Cancel too; Yes then saves. Without it, only a plain close with modified values asks.
    if (!Trim(CloseQuestion).empty()) {
        if (!Accepted) Accepted = ShowConfirm(this, CloseQuestion, "Yes", "No");
    } else if (!Accepted && !Cancelled) {
        Accepted = frmProfileEditor->Modified() && ShowConfirm(this, "Save changes?", "Yes", "No");
    }
    // The merge comes before OnSave, so the hook and later EditProfile both get the merged copies.
    if (Accepted) KeepOnlyUserChanges();
    if (Accepted && OnSave) {
        std::string why;
        // Starts false, so an exception from the hook counts as not saved and its text becomes the
        // reason shown.
        bool saved = false;
        try {
            saved = OnSave(CompanyCopy.get(), ProductCopy.get(), why);
        } catch (const std::exception& e) {
            why = e.what();
        }
        if (!saved) {
            // Nothing typed is lost: the dialog stays open with the edits.
            ShowError(this,
                      "The profile could not be saved." +
                          (why.empty() ? std::string() : "\r\n" + why) +
                          "\r\nYour changes are kept; please try again.",
                      "Close");
            // Both flags go back to their start, so the next way of closing is judged afresh.
            Accepted = Cancelled = false;
            return;
        }
    }
    done(Accepted ? QDialog::Accepted : QDialog::Rejected);
}

namespace {

template <class T>
std::unique_ptr<T> CopyOf(const T* Source) {
    // A null source gives a null copy, so the side not being edited stays null and
    // KeepOnlyUserChanges passes over it.
    if (!Source) return nullptr;
    auto copy = std::make_unique<T>();
    copy->Assign(*Source);
    return copy;
}

// Copy becomes Given with every value that differs between Shown and Copy
// (and the keys in Confirmed) taken from Copy; a side list the user changed
// is taken whole.
template <class T>
void MergeUserChanges(T& Copy, T& Shown, T& Given, const std::vector<std::string>& Confirmed) {
    // Starting from Given keeps what loading changed out of the saved profile. If Given has "a"
    // and the dialog showed "b", an untouched "b" is saved as "a", an edit to "c" as "c", and "b"
    // itself only when its key is in Confirmed.
    T result;
    result.Assign(Given);
    // Names come from both lists, so a key that stands only in Shown is compared as well. A key
    // met twice does no harm: the same value is set again.
    std::vector<std::string> keys;
    for (const T* list : {&Copy, &Shown})
        for (int i = 0; i < list->Count(); ++i) keys.push_back(list->Names(i));
    for (const std::string& key : keys)
        if (!key.empty() && Copy.Items(key) != Shown.Items(key))
            result.SetItems(key, Copy.Items(key));
    for (const std::string& key : Confirmed) result.SetItems(key, Copy.Items(key));
    // The three are matched by position, which relies on SideLists() giving the same lists in the
    // same order for each T.
    auto copyLists = Copy.SideLists();
    auto shownLists = Shown.SideLists();
    auto resultLists = result.SideLists();
    for (size_t i = 0; i < copyLists.size(); ++i)
        if (copyLists[i].second->Text() != shownLists[i].second->Text())
            resultLists[i].second->Assign(*copyLists[i].second);
    // Copy is overwritten last, because its values and side lists are read up to here.
    Copy.Assign(result);
}

}  // namespace

// Call it after LoadProfile and before any edit: Given is the caller's state, Shown the copies as
// loading left them. Taken later, Shown would contain edits and the merge would lose them.
void TdlgProfileEditor::RememberShownState(const TCompany* Company, const TProduct* Product) {
    CompanyGiven = CopyOf(Company);
    ProductGiven = CopyOf(Product);
    CompanyShown = CopyOf(CompanyCopy.get());
    ProductShown = CopyOf(ProductCopy.get());
}

void TdlgProfileEditor::KeepOnlyUserChanges() {
    std::vector<std::string> company, product;
    // A confirmed repair can have the same value in Shown and Copy, where the comparison finds no
    // change, so its key is handed over separately.
    for (const auto& [isCompany, key] : frmProfileEditor->ConfirmedRepairs())
        (isCompany ? company : product).push_back(key);
    if (CompanyCopy && CompanyShown && CompanyGiven)
        MergeUserChanges(*CompanyCopy, *CompanyShown, *CompanyGiven, company);
    if (ProductCopy && ProductShown && ProductGiven)
        MergeUserChanges(*ProductCopy, *ProductShown, *ProductGiven, product);
    // What is written now is what the dialog shows from here on.
    CompanyShown = CopyOf(CompanyCopy.get());
    ProductShown = CopyOf(ProductCopy.get());
    // With Given equal to the merged copy, another Save after a failed OnSave keeps the changes
    // merged so far and adds only later ones.
    CompanyGiven = CopyOf(CompanyCopy.get());
    ProductGiven = CopyOf(ProductCopy.get());
}

void TdlgProfileEditor::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    // Show events come again, for instance when a hidden window is shown, but the start field and
    // the first check belong to the first one.
    if (!FFirstActivate) return;
    FFirstActivate = false;
    // The zero timer lets the show event finish first; with this as context, nothing runs if the
    // dialog is gone by then.
    QTimer::singleShot(0, this, [this] {
        frmProfileEditor->GotoField(StartPath);
        // Flag 4 asks for a check on opening. It is skipped where EditProfile disabled the action:
        // in company mode or without definitions.
        if ((Flags & 4) && frmProfileEditor->CheckFrame->actValidate->isEnabled())
            frmProfileEditor->CheckFrame->actValidate->trigger();
    });
}

void TdlgProfileEditor::keyPressEvent(QKeyEvent* Event) {
    // actHelp has no shortcut of its own, so F1 is handled here, and only without modifiers.
    if (Event->key() == Qt::Key_F1 && Event->modifiers() == Qt::NoModifier) {
        actHelp->trigger();
        Event->accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

// ---- entry points ----------------------------------------------------------------

bool EditProfile(QWidget* Owner, TCompany* Company, TProduct* Product,
                 const std::string& CloseQuestion, const std::string& StartPath, int Flags,
                 TProfileValidationStatistic& Statistic, const TProfileSaveHook& OnSave) {
    // Cleared before the first return, so that StoreValidationStatistic stores nothing after an
    // early exit.
    Statistic.Validated = Statistic.ClearStored = false;
    Statistic.UIN.clear();
    if (!Company && !Product) return false;
    bool result = false;
    // This editor's share of the definitions, released only after its
    // dialog; the last editor to close frees them.
    struct TShare {
        std::shared_ptr<TDataList> Tree;
        ~TShare() {
            // Its own share goes first; a count of 1 then means only the global pointer is left.
            // With two editors open the count is 3: the first to close brings it to 2 and the tree
            // stays, the second to 1 and it is freed.
            Tree.reset();
            if (FieldDefinitions.use_count() == 1) FieldDefinitions.reset();
        }
    } definitions;
    try {
        auto dlg = std::make_unique<TdlgProfileEditor>(Owner);
        dlg->Flags = Flags;
        dlg->CloseQuestion = CloseQuestion;
        dlg->OnSave = OnSave;
        if (Company) {
            dlg->CompanyCopy = std::make_unique<TCompany>();
            // The dialog edits copies, so closing without saving leaves the caller's object as it
            // was.
            dlg->CompanyCopy->Assign(*Company);
        }
        if (Product) {
            dlg->ProductCopy = std::make_unique<TProduct>();
            dlg->ProductCopy->Assign(*Product);
        }
        TfrmProfileEditor* frame = dlg->frmProfileEditor;
        // A failed load does not stop the editor: the frame gets a null tree and validation is
        // disabled below.
        LoadFieldDefinitions(dlg.get());
        definitions.Tree = FieldDefinitions;
        frame->LoadProfile(dlg->CompanyCopy.get(), dlg->ProductCopy.get(), FieldDefinitions.get(),
                           Flags);
        dlg->RememberShownState(Company, Product);
        dlg->UpdateCaption();
        frame->BuildHierarchy();
        dlg->Accepted = false;

        // The first non-empty path wins: StartPath, LastEditorPath, then the default. A path into
        // the fields of a side not being edited is replaced: after a company editor, a product
        // opened alone starts at kProductStart.
        std::string start = Trim(StartPath);
        if (start.empty()) start = LastEditorPath;
        if (start.empty()) start = Product ? kProductStart : kCompanyStart;
        if (!Product && StartsWithNoCase(start, "ProfileEditor->Hierarchy->ProductFields->"))
            start = kCompanyStart;
        if (!Company && StartsWithNoCase(start, "ProfileEditor->Hierarchy->CompanyFields->"))
            start = kProductStart;
        dlg->StartPath = start;

        TQtFormTarget placement(dlg.get());
        const std::string stored = Option("Window_dlgProfileEditor");
        frame->SetLayout(Option("ProfileEditorLayout"));
        // Flag 1 is company mode, in which the check is hidden and disabled.
        const bool company = (Flags & 1) != 0;
        frame->actValidate->setVisible(!company);
        frame->CheckFrame->actValidate->setEnabled(!company && FieldDefinitions);
        frame->tbxdpCheckPAD->hide();
        std::string host, port, user, pass;
        if (GetSavedHTTPLogin(host, port, user, pass)) {
            frame->CheckFrame->ProxyHost = host;
            frame->CheckFrame->ProxyPort = port;
            frame->CheckFrame->ProxyUser = user;
            frame->CheckFrame->ProxyPass = pass;
        }
        if (stored.empty())
            dlg->setWindowState(Qt::WindowMaximized);
        else
            SetFormPlacement(placement, stored);

        // The dialog goes with its owner: an owner closed while it runs
        // (another editor, the main window) leaves nothing to read back.
        QPointer<TdlgProfileEditor> alive(dlg.get());
        const int answer = dlg->exec();
        // QPointer turns null when the dialog is deleted, but the unique_ptr does not notice and
        // would delete it again without release().
        if (!alive) {
            // Freed with its owner, which closed while it ran: nothing to read back.
            (void)dlg.release();
            // frame and the copies are gone too, so Company and Product stay as given and
            // Statistic stays cleared.
            return false;
        }
        result = answer == QDialog::Accepted && dlg->Accepted;

        LastEditorPath = frame->LastPath();
        // Both were hidden for this run; they are shown again before Layout() is read, so the
        // hiding does not get into the stored layout.
        frame->actValidate->setVisible(true);
        frame->tbxdpCheckPAD->setVisible(true);
        SetOption("ProfileEditorLayout", frame->Layout());
        SetOption("Window_dlgProfileEditor", GetFormPlacement(placement));
        if (result) {
            if (Company) Company->Assign(*dlg->CompanyCopy);
            if (Product) Product->Assign(*dlg->ProductCopy);
        }
        Statistic = dlg->Statistic;
        if (Product) {
            // For an accepted product, edits after the check, or edits without any check, make the
            // stored result stale (ClearStored). A check with no later edit is stored, even if
            // values were modified before it.
            const bool changed = frame->ChangedSinceValidation(), modified = frame->Modified();
            const bool validated = dlg->Statistic.Validated;
            Statistic.Validated = Statistic.ClearStored = false;
            if (result) {
                if (changed)
                    Statistic.ClearStored = true;
                else if (validated)
                    Statistic.Validated = true;
                else if (modified)
                    Statistic.ClearStored = true;
            } else if (validated && !modified && !changed) {
                // After a rejected close the check counts only if nothing was modified, since only
                // then did it judge the profile the caller still has.
                Statistic.Validated = true;
            }
            Statistic.UIN = GetProductUIN(*dlg->ProductCopy);
        }
        // The dialog goes while definitions still holds the tree its frame points into; frame must
        // not be used after this.
        dlg.reset();
    } catch (...) {
        result = false;
    }
    return result;
}

bool EditProduct(QWidget* Owner, TProduct* Product, TProfileValidationStatistic& Statistic,
                 const std::string& CloseQuestion, const std::string& StartPath, int Flags,
                 const TProfileSaveHook& OnSave) {
    return EditProfile(Owner, nullptr, Product, CloseQuestion, StartPath, Flags, Statistic, OnSave);
}

bool EditCompany(QWidget* Owner, TCompany* Company, int Flags, const std::string& StartPath,
                 const std::string& CloseQuestion, const TProfileSaveHook& OnSave) {
    // Company mode has no check, so there is no statistic to hand back.
    TProfileValidationStatistic dropped;
    // Flag 1 is added to the caller's flags: 4 becomes 5, and the check that 4 asks for does not
    // start because the action is disabled.
    return EditProfile(Owner, Company, nullptr, CloseQuestion, StartPath, Flags | 1, dropped,
                       OnSave);
}

// Clearing wins over storing, and false also means there was nothing to store, as with an empty
// UIN.
bool StoreValidationStatistic(const TProfileValidationStatistic& Statistic) {
    if (Trim(Statistic.UIN).empty()) return false;
    if (Statistic.ClearStored) return StoreProductValidationInfo(Statistic.UIN, 0, 0, 0, true);
    if (Statistic.Validated)
        return StoreProductValidationInfo(Statistic.UIN, Statistic.IssueCount, Statistic.ErrorCount,
                                          Statistic.Time, false);
    return false;
}

void TdlgProfileEditor::changeEvent(QEvent* Event) {
    // The helper sees the event before QDialog does, and QDialog gets it in either case.
    MinimizeApplicationInstead(this, Event);
    QDialog::changeEvent(Event);
}
