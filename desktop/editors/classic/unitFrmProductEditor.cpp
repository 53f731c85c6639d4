/*
 * Builds and runs a modal, tabbed editor for a product profile and, when one is passed, its
 * company. ExecuteProductEditor copies both into private working copies, fills the controls from a
 * binding table, runs the dialog and assigns the copies back after the user accepts. Most controls
 * are found again by object name, so those names tie the Build methods, the bindings and the click
 * handlers together. Descriptions and user-defined keys bypass the table: the six description
 * boxes are swapped per language, and the key table is filled on first visit and read back in
 * FormClose, which must run before SaveToWorkingCopy.
 */
#include "desktop/editors/classic/unitFrmProductEditor.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>
#include <filesystem>
#include <string>
#include <tuple>

#include "base/browser/unitEmbeddedBrowser.h"
#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"
#include "base/controls/TBYTabControl.h"
#include "base/controls/unitDownload.h"
#include "base/controls/unitStdMessages.h"
#include "base/unitShellOpen.h"
#include "base/unitStrUtils.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitQXDBClass.h"
#include "desktop/core/unitWindowLayouts.h"
#include "desktop/editors/classic/unitClassicEditorBinding.h"
#include "desktop/editors/dialogs/unitCharLimit.h"
#include "desktop/editors/dialogs/unitIncludes.h"
#include "desktop/editors/varilex/unitDlgVXDialog.h"
#include "desktop/engine/widgets/unitLayoutTargets.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr int kClientWidth = 782, kClientHeight = 531;
// Limits in characters, indexed like kDescNames, kDescCaptions, FDesc and the heights in
// BuildDescriptions, so all of them must keep one order. In this form they feed the Characters
// Left label and DescriptionMaxLength; longer text is not cut off.
constexpr int kDescMax[6] = {250, 45, 80, 250, 450, 2000};
constexpr const char* kDescNames[6] = {"editKeywords", "editDesc45",  "editDesc80",
                                       "memoDesc250",  "memoDesc450", "memoDesc2000"};
constexpr const char* kDescCaptions[6] = {"Keywords:",       "45 characters:",  "80 characters:",
                                          "250 characters:", "450 characters:", "2000 characters:"};
// Fallback address for the Varilex tab, used when the options are absent or hold an empty
// Varilex_Info_URL.
constexpr const char* kVarilexInfoURL = "http://www.varilex.info/";

// The rows of the builder: a label and its control, two pairs a row at most.
class TGrid {
public:
    // Installs a new grid layout on Parent, so Parent must not have a layout yet. One logical
    // column takes two grid columns, the label and its control: logical column 1 is grid columns 2
    // and 3.
    TGrid(QWidget* Parent, int Columns = 1) : FParent(Parent), FColumns(Columns) {
        FGrid = new QGridLayout(Parent);
        FGrid->setContentsMargins(10, 10, 10, 10);
        FGrid->setHorizontalSpacing(8);
        FGrid->setVerticalSpacing(6);
    }
    QGridLayout* Layout() { return FGrid; }
    // The row of the control added last, not the next free one, because Add moves on lazily when
    // the following control no longer fits. Code that places a widget by hand after an Add has to
    // use Row() + 1 or call NextRow first.
    int Row() const { return FRow; }
    void NextRow() {
        ++FRow;
        FCol = 0;
    }
    // Puts Label and Control at the next place; Span columns of controls.
    void Add(const QString& Label, QWidget* Control, int Span = 1) {
        // Wraps when the row is already full, but does not check that Span still fits in what is
        // left. Callers therefore call NextRow before a control that spans two columns unless the
        // row before it is full.
        if (FCol >= FColumns) NextRow();
        if (!Label.isEmpty()) {
            auto* l = new QLabel(Label, FParent);
            l->setBuddy(Control);
            FGrid->addWidget(l, FRow, FCol * 2, Qt::AlignLeft | Qt::AlignTop);
            // Keeps an accessible name the caller has set and otherwise derives one from the
            // label, so "Version:" becomes "Version". For a composite row this names the wrapper
            // widget, which is why the edits inside such rows get their names by hand.
            if (Control->accessibleName().isEmpty())
                Control->setAccessibleName(QString(Label).remove(':'));
        }
        // A control spanning several logical columns also covers the label cells between them.
        // With FCol 0 and Span 2 it starts at grid column 1 and takes 2 * 2 - 1 = 3 columns, that
        // is 1 to 3.
        FGrid->addWidget(Control, FRow, FCol * 2 + 1, 1, Span * 2 - 1);
        FCol += Span;
    }
    QLineEdit* Edit(const QString& Label, const char* Name, int MaxLength = 0, int Span = 1) {
        auto* e = new TTBYEdit(FParent);
        e->setObjectName(Name);
        SetCharLimit(e, MaxLength);
        if (frmIncludes) frmIncludes->AttachEditMenu(e);
        Add(Label, e, Span);
        return e;
    }
    QTextEdit* Rich(const QString& Label, const char* Name, int Height, int Span = 1) {
        auto* r = new TTBYTntRichEdit(FParent);
        r->setObjectName(Name);
        r->setAcceptRichText(false);
        // Fixes both the minimum and the maximum height. A caller that wants the box to grow with
        // the window has to raise the maximum again and give its row a stretch, as the EULA box
        // does.
        r->setFixedHeight(Height);
        if (frmIncludes) frmIncludes->AttachEditMenu(r);
        Add(Label, r, Span);
        return r;
    }
    QComboBox* List(const QString& Label, const char* Name, const QStringList& Items,
                    int Span = 1) {
        auto* cb = new TTBYComboBox(FParent);
        cb->setObjectName(Name);
        cb->addItems(Items);
        // A combo box selects its first item when items are added to an empty one. Going back to
        // -1 keeps a field that has no value from looking as if the first entry had been chosen.
        cb->setCurrentIndex(-1);
        cb->setMaxVisibleItems(20);
        // Sizes the combo by a minimum of 12 characters instead of its longest item, so long
        // entries do not push the other columns of the tab aside.
        cb->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        cb->setMinimumContentsLength(12);
        Add(Label, cb, Span);
        return cb;
    }
    QCheckBox* Check(const QString& Text, const char* Name) {
        auto* b = new TTBYCheckBox(FParent);
        b->setObjectName(Name);
        b->setText(Text);
        Add("", b);
        return b;
    }

private:
    QWidget* FParent;
    QGridLayout* FGrid;
    int FColumns, FRow = 0, FCol = 0;
};

QStringList Items(std::span<const char* const> List) {
    QStringList out;
    for (const char* s : List) out << s;
    return out;
}

// Takes the shared lists by pointer; a null list gives an empty QStringList, so the tab is still
// built, with nothing to choose from.
QStringList Items(const TStrings* List) {
    QStringList out;
    if (List)
        for (int i = 0; i < List->Count(); ++i) out << QString::fromStdString(List->Get(i));
    return out;
}

QListWidget* CheckList(QWidget* Parent, const char* Name, const QStringList& Items) {
    auto* l = new TTBYCheckListBox(Parent);
    l->setObjectName(Name);
    for (const QString& s : Items) l->AddItem(s, false);
    return l;
}

TTBYButton* Button(QWidget* Parent, const char* Name, const QString& Text) {
    auto* b = new TTBYButton(Parent);
    b->setObjectName(Name);
    b->setText(Text);
    return b;
}

QLabel* Static(QWidget* Parent, const QString& Text) {
    auto* l = new QLabel(Text, Parent);
    l->setWordWrap(true);
    return l;
}

// A date as month, day and year fields in one row: Prefix + "M", "D", "Y".
QWidget* DateRow(QWidget* Parent, const std::string& Prefix, const std::string& What) {
    auto* row = new QWidget(Parent);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    // The part is appended to Prefix to form the object name: "editRelease" gives editReleaseM,
    // editReleaseD and editReleaseY. The length limits the typing to two or four characters and
    // also picks the width; whether the digits form a real date is not checked here.
    for (auto [part, len, acc] :
         {std::tuple{"M", 2, " month"}, std::tuple{"D", 2, " day"}, std::tuple{"Y", 4, " year"}}) {
        auto* e = new TTBYEdit(row);
        e->setObjectName(QString::fromStdString(Prefix + part));
        e->setMaxLength(len);
        e->setAccessibleName(QString::fromStdString(What + acc));
        e->setFixedWidth(len == 4 ? 56 : 36);
        l->addWidget(e);
    }
    l->addStretch(1);
    return row;
}

// Shared by the description boxes at creation and by DescChange when it reformats them, so
// restyling the text does not visibly change its font.
QFont StandardLook() {
    QFont f("Tahoma");
    f.setPixelSize(13);
    f.setStyleHint(QFont::SansSerif);
    return f;
}

}  // namespace

// ---- creation ------------------------------------------------------------------

TfrmProductEditor::TfrmProductEditor(QWidget* Owner, const std::string& ExtensionFolder)
    : TClassicEditorDialog(Owner) {
    setObjectName("frmProductEditor");
    setWindowTitle("Product editor");
    resize(kClientWidth, kClientHeight);
    setSizeGripEnabled(false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    PageControl1 = new TTBYTabControl(this);
    PageControl1->setObjectName("PageControl1");
    PageControl1->setAccessibleName("Product profile tabs");
    root->addWidget(PageControl1, 1);

    // The tabs are built before the closing buttons, the visibility options and the extensions,
    // all of which need them or the page control to exist. The description boxes are wired before
    // stCharactersLeft is created, which works because their handlers touch the label only on
    // focus and no box gets focus during construction.
    BuildProgramInfoI();
    BuildProgramInfoII();
    BuildDescriptions();
    BuildWebInfo();
    BuildPermissions();
    BuildSimtel();
    BuildVCL();
    BuildPadring();
    BuildPressRelease();
    BuildVelocast();
    BuildUserDefined();
    BuildVarilex();

    auto* bar = new QHBoxLayout;
    stCharactersLeft = new QLabel("Characters Left: ", this);
    stCharactersLeft->setObjectName("stCharactersLeft");
    stCharactersLeft->hide();
    bar->addWidget(stCharactersLeft);
    AddClosingButtons(this, bar, {}, btnAccept, btnCancel, &btnHelp);
    root->addLayout(bar);

    TTabControlTarget tabs(PageControl1);
    ApplyTabVisibility("Product_Editor Tab ", tabs);
    // The user-defined table is filled when its tab is first shown rather than in Open, so opening
    // the form does not pay for collecting those keys.
    PageControl1->OnChange = [this] {
        if (PageControl1->ActiveTab() == TabUserDefined) TabUserDefinedEnter();
    };
    // An empty folder means no extension tabs. IsUTF8 is set before Create, so the set of UTF-8
    // keys is in place when the extension controls are made.
    if (!ExtensionFolder.empty()) {
        Extensions.IsUTF8 = ExtensionUTF8Keys(ExtensionFieldDefinitions());
        Extensions.Create(PageControl1, TabVelocast, ExtensionFolder);
    }
    PageControl1->SetActiveTab(TabProgramInfoI);
}

TfrmProductEditor::~TfrmProductEditor() = default;

TTBYTabSheet* TfrmProductEditor::AddTab(const char* Name, const char* Caption) {
    auto* sheet = new TTBYTabSheet(PageControl1);
    sheet->setObjectName(Name);
    sheet->SetTabCaption(Caption);
    sheet->SetTabControl(PageControl1);
    return sheet;
}

// Edit needs its accessible name before this call, since the button's own name is built from it:
// "Info URL" gives "Browse Info URL". The click handler keeps the Edit pointer and reads the text
// at click time, so the address opened is the one on screen, saved or not.
QPushButton* TfrmProductEditor::BrowseButton(QWidget* Parent, const char* Name, QLineEdit* Edit) {
    auto* b = Button(Parent, Name, "Browse");
    b->setToolTip("Click to launch browser to verify link");
    b->setAccessibleName("Browse " + Edit->accessibleName());
    connect(b, &QPushButton::clicked, this, [this, Edit] { BrowseClick(Edit); });
    return b;
}

void TfrmProductEditor::BuildProgramInfoI() {
    TabProgramInfoI = AddTab("TabProgramInfoI", "Program Info I");
    // With two logical columns the order of the g calls decides the layout, left then right.
    // Product UIN and Program Name share row 0, and the first name and version share row 1.
    // Inserting one field shifts the fields after it up to the next NextRow.
    TGrid g(TabProgramInfoI, 2);
    auto* uin = g.Edit("Product UIN:", "editUIN");
    // Disabled, so the user can read the UIN but cannot type over it.
    uin->setEnabled(false);
    editProgramName = g.Edit("Program Name:", "editProgramName");
    g.Edit("Author First Name:", "editAuthorFName");
    g.Edit("Version:", "editVersion");
    g.Edit("Author Last Name:", "editAuthorLName");
    QWidget* date = DateRow(TabProgramInfoI, "editRelease", "Release");
    g.Edit("Author Email:", "editAuthorEmail");
    g.Add("Release (M/D/Y):", date);
    g.Edit("Cost (USD):", "editCostDollars");
    // Amount and currency sit in one wrapper widget because TGrid places a single control per
    // label. Both inner controls carry their own object and accessible names, as Add sees just the
    // wrapper.
    auto* cost = new QWidget(TabProgramInfoI);
    auto* cl = new QHBoxLayout(cost);
    cl->setContentsMargins(0, 0, 0, 0);
    auto* other = new TTBYEdit(cost);
    other->setObjectName("editCostOther");
    other->setAccessibleName("Cost in other currency");
    auto* code = new TTBYComboBox(cost);
    code->setObjectName("cbCostOtherCode");
    code->setAccessibleName("Currency");
    code->addItems(Items(CurrencyCodeItems()));
    code->setCurrentIndex(-1);
    cl->addWidget(other, 1);
    cl->addWidget(code);
    g.Add("Cost (other):", cost);
    g.List("Program Type:", "cbType", Items(ProgramTypeList.get()));
    g.List("Release Status:", "cbStatus", Items(ReleaseStatusItems()));
    g.List("Install Support:", "cbInstallSupport", Items(InstallSupportItems()));
    g.NextRow();
    g.List("Category Class:", "cbCategoryClass", Items(CategoryClassItems()), 2);
    g.NextRow();
    g.Edit("System Requirements:", "editSystemReq");
    g.Edit("Limitations:", "editLimitations");
    g.NextRow();
    g.Rich("Recent Changes:", "memoRecentChanges", 44, 2);
    g.NextRow();
    g.Rich("Awards:", "memoAwards", 32, 2);
    g.NextRow();

    // Categories: the pick list, its buttons and the chosen ones in order.
    auto* box = new QGroupBox("Categories", TabProgramInfoI);
    auto* bl = new QGridLayout(box);
    cbCategories = new TTBYComboBox(box);
    cbCategories->setObjectName("cbCategories");
    cbCategories->setAccessibleName("Category");
    cbCategories->addItems(Items(CategoriesList.get()));
    cbCategories->setCurrentIndex(-1);
    lbCategories = new TTBYListBox(box);
    lbCategories->setObjectName("lbCategories");
    lbCategories->setAccessibleName("Categories");
    bl->addWidget(cbCategories, 0, 0);
    bl->addWidget(lbCategories, 1, 0, 4, 1);
    const std::pair<const char*, const char*> buttons[] = {{"btnAddCategory", "Add"},
                                                           {"btnDelCategory", "Delete"},
                                                           {"btnUp", "Up"},
                                                           {"btnDown", "Down"}};
    int r = 0;
    for (auto [name, text] : buttons) {
        auto* b = Button(box, name, text);
        bl->addWidget(b, r++, 1);
    }
    // The buttons are looked up by the names in the table above, so a renamed entry there would
    // leave its click handler unconnected. The lookup already works during construction because
    // box hangs below the form through the tab and the page control.
    connect(findChild<QPushButton*>("btnAddCategory"), &QPushButton::clicked, this,
            [this] { btnAddCategoryClick(); });
    connect(findChild<QPushButton*>("btnDelCategory"), &QPushButton::clicked, this,
            [this] { btnDelCategoryClick(); });
    connect(findChild<QPushButton*>("btnUp"), &QPushButton::clicked, this,
            [this] { btnUpClick(); });
    connect(findChild<QPushButton*>("btnDown"), &QPushButton::clicked, this,
            [this] { btnDownClick(); });
    // Selecting the clicked category in the combo as well matters for deleting:
    // btnDelCategoryClick refuses to act while the combo is empty.
    connect(lbCategories, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* it) { cbCategories->setCurrentText(it->text()); });
    // The NextRow after Awards has already moved to a free row, so Row() is used without adding
    // one. Counting from the top the group box lands in row 10 and spans all four grid columns; it
    // takes the spare height of the tab.
    g.Layout()->addWidget(box, g.Row(), 0, 1, 4);
    g.Layout()->setRowStretch(g.Row(), 1);
    g.Layout()->setColumnStretch(1, 1);
    g.Layout()->setColumnStretch(3, 1);
    // textChanged also fires when code sets the text, so the handler runs during Open too. That is
    // why editProgramNameChange looks at FLoading.
    connect(editProgramName, &QLineEdit::textChanged, this, [this] { editProgramNameChange(); });
}

void TfrmProductEditor::BuildProgramInfoII() {
    TabProgramInfoII = AddTab("TabProgramInfoII", "Program Info II");
    auto* grid = new QGridLayout(TabProgramInfoII);
    grid->setContentsMargins(10, 10, 10, 10);

    // Left: systems and languages; right: files, sizes and expiry.
    auto* os = new QGroupBox("Operating Systems", TabProgramInfoII);
    auto* ol = new QVBoxLayout(os);
    auto* osList = CheckList(os, "cbOperatingSystems", Items(OSList.get()));
    osList->setAccessibleName("Operating systems");
    ol->addWidget(osList);
    auto* lang = new QGroupBox("Languages", TabProgramInfoII);
    auto* ll = new QVBoxLayout(lang);
    auto* langList = CheckList(lang, "cbLanguages", Items(LanguageList.get()));
    langList->setAccessibleName("Program languages");
    ll->addWidget(langList);
    auto* newLang = Button(lang, "btnAddLand2", "New language");
    connect(newLang, &QPushButton::clicked, this, [this] { btnAddLand2Click(); });
    ll->addWidget(newLang, 0, Qt::AlignLeft);
    grid->addWidget(os, 0, 0);
    grid->addWidget(lang, 1, 0);

    auto* right = new QWidget(TabProgramInfoII);
    TGrid g(right, 1);
    g.Layout()->setContentsMargins(0, 0, 0, 0);
    auto* fileRow = new QWidget(right);
    auto* fl = new QHBoxLayout(fileRow);
    fl->setContentsMargins(0, 0, 0, 0);
    auto* file = new TTBYEdit(fileRow);
    file->setObjectName("editFileName");
    file->setAccessibleName("File name (versioned)");
    auto* getName = Button(fileRow, "btnGetFileName", "...");
    getName->setAccessibleName("Choose the file");
    getName->setFixedWidth(30);
    fl->addWidget(file, 1);
    fl->addWidget(getName);
    g.Add("File Name (versioned):", fileRow);
    g.Edit("File Name (previous):", "editFileNamePrev");
    g.Edit("File Name (generic):", "editFileNameGeneric");
    g.Edit("File Name (long):", "editFileNameLong");
    auto* sizes = new QWidget(right);
    auto* sl = new QHBoxLayout(sizes);
    sl->setContentsMargins(0, 0, 0, 0);
    editSize = new TTBYEdit(sizes);
    editSize->setObjectName("editSize");
    editSize->setAccessibleName("File size in bytes");
    editSizeK = new TTBYEdit(sizes);
    editSizeK->setObjectName("editSizeK");
    editSizeK->setAccessibleName("File size in K");
    editSizeMB = new TTBYEdit(sizes);
    editSizeMB->setObjectName("editSizeMB");
    editSizeMB->setAccessibleName("File size in MB");
    auto* getSize = Button(sizes, "btnGetFileSize", "...");
    getSize->setAccessibleName("Take the size of a file");
    getSize->setFixedWidth(30);
    sl->addWidget(editSize, 3);
    sl->addWidget(new QLabel("B", sizes));
    sl->addWidget(editSizeK, 2);
    sl->addWidget(new QLabel("K", sizes));
    sl->addWidget(editSizeMB, 2);
    sl->addWidget(new QLabel("MB", sizes));
    sl->addWidget(getSize);
    g.Add("File Size:", sizes);
    // textEdited fires for typing but not for setText. SizeChanged can thus rewrite the other two
    // boxes without being called again, and the file buttons can set all three without a
    // recalculation overwriting their values.
    connect(editSize, &QLineEdit::textEdited, this,
            [this](const QString& t) { SizeChanged(TSizeSource::Bytes, t); });
    connect(editSizeK, &QLineEdit::textEdited, this,
            [this](const QString& t) { SizeChanged(TSizeSource::K, t); });
    connect(editSizeMB, &QLineEdit::textEdited, this,
            [this](const QString& t) { SizeChanged(TSizeSource::MB, t); });
    connect(getName, &QPushButton::clicked, this, [this] { btnGetFileNameClick(); });
    connect(getSize, &QPushButton::clicked, this, [this] { btnGetFileSizeClick(); });

    auto* inc = new QWidget(right);
    auto* il = new QHBoxLayout(inc);
    il->setContentsMargins(0, 0, 0, 0);
    for (auto [name, text] :
         {std::pair{"cbIncludeJava", "Java VM"}, std::pair{"cbIncludeVB", "VB Runtime"},
          std::pair{"cbIncludeDirectX", "DirectX"}}) {
        auto* b = new TTBYCheckBox(inc);
        b->setObjectName(name);
        b->setText(text);
        il->addWidget(b);
    }
    il->addStretch(1);
    g.Add("Includes:", inc);

    auto* expire = new QGroupBox("Expire Info", right);
    TGrid eg(expire, 2);
    eg.Check("Has expire info", "cbHasExpireInfo");
    eg.NextRow();
    eg.Edit("Expire Count:", "editExpireCount");
    // Radio buttons with the same parent exclude one another, so Days, Uses and Either/Or get a
    // parent of their own and form one choice.
    auto* based = new QWidget(expire);
    auto* bl = new QHBoxLayout(based);
    bl->setContentsMargins(0, 0, 0, 0);
    for (auto [name, text] : {std::pair{"rbDays", "Days"}, std::pair{"rbUses", "Uses"},
                              std::pair{"rbEitherOr", "Either/Or"}}) {
        auto* rb = new TTBYRadioButton(based);
        rb->setObjectName(name);
        rb->setText(text);
        bl->addWidget(rb);
    }
    eg.Add("Based On:", based);
    eg.Edit("Other Info:", "editExpireInfo", 0, 2);
    eg.Add("Expires (M/D/Y):", DateRow(expire, "editExpiration", "Expire"));
    // Includes was the last control added, in row 5, so the group box goes to row 6 and the empty
    // row 7 takes the stretch, which keeps the fields packed at the top.
    g.Layout()->addWidget(expire, g.Row() + 1, 0, 1, 2);
    g.Layout()->setRowStretch(g.Row() + 2, 1);
    grid->addWidget(right, 0, 1, 2, 1);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 3);
}

void TfrmProductEditor::BuildDescriptions() {
    TabDescriptions = AddTab("TabDescriptions", "Descriptions");
    auto* v = new QVBoxLayout(TabDescriptions);
    v->setContentsMargins(10, 10, 10, 10);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Language:", TabDescriptions));
    cbLanguage = new TTBYComboBox(TabDescriptions);
    cbLanguage->setObjectName("cbLanguage");
    cbLanguage->setAccessibleName("Description language");
    cbLanguage->setMinimumWidth(180);
    top->addWidget(cbLanguage);
    auto* add = Button(TabDescriptions, "btnLangAdd", "Add language");
    auto* del = Button(TabDescriptions, "btnLangDel", "Delete language");
    auto* clear = Button(TabDescriptions, "btnDescClear", "Clear");
    top->addWidget(add);
    top->addWidget(del);
    top->addStretch(1);
    top->addWidget(clear);
    v->addLayout(top);
    // activated fires when the user picks an entry, not when code fills the list or sets the
    // index. With currentIndexChanged instead, refilling the list in Open or removing an entry
    // would store the boxes under a language at the wrong moment.
    connect(cbLanguage, &QComboBox::activated, this, [this] { cbLanguageChange(); });
    connect(add, &QPushButton::clicked, this, [this] { btnLangAddClick(); });
    connect(del, &QPushButton::clicked, this, [this] { btnLangDelClick(); });
    connect(clear, &QPushButton::clicked, this, [this] { btnDescClearClick(); });

    auto* boxes = new QWidget(TabDescriptions);
    TGrid g(boxes, 1);
    g.Layout()->setContentsMargins(0, 0, 0, 0);
    // Indexed like kDescMax. A height of 0 marks the last box, which keeps a free height and takes
    // the stretch of row 5 below; the first three are single-line boxes without a vertical scroll
    // bar.
    const int heights[6] = {26, 26, 26, 48, 64, 0};
    for (int i = 0; i < 6; ++i) {
        auto* r = new TTBYTntRichEdit(boxes);
        r->setObjectName(kDescNames[i]);
        r->setAcceptRichText(false);
        r->setFont(StandardLook());
        if (heights[i] > 0) {
            r->setFixedHeight(heights[i]);
            r->setVerticalScrollBarPolicy(i < 3 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        }
        if (frmIncludes) frmIncludes->AttachEditMenu(r);
        g.Add(kDescCaptions[i], r);
        FDesc[i] = r;
        r->installEventFilter(this);
        // Reacts to changes while the box has the focus, which means the user's own edits. Text
        // set by code is skipped here; LoadDescriptionLanguage calls DescChange itself once its
        // boxes are filled.
        connect(r, &QTextEdit::textChanged, this, [this, r] {
            if (r->hasFocus()) DescChange(r);
        });
    }
    g.Layout()->setRowStretch(5, 1);
    v->addWidget(boxes, 1);
}

void TfrmProductEditor::BuildWebInfo() {
    TabWebInfo = AddTab("TabWebInfo", "Web Info");
    auto* grid = new QGridLayout(TabWebInfo);
    grid->setContentsMargins(10, 10, 10, 10);
    struct TRow {
        const char *Label, *Edit, *Browse;
    };
    const TRow rows[] = {
        {"Info URL:", "editURLAppInfo", "btnBrowseURL1"},
        {"Order URL:", "editURLAppOrder", "btnBrowseURL2"},
        {"Screenshot URL:", "editURLScreenShot", "btnBrowseURL3"},
        {"Icon URL:", "editURLPrgIcon", "btnBrowseURL4"},
        {"PAD File URL:", "editURLXML", "btnBrowseURL5"},
        {"Primary Download URL:", "editURLPrimaryDL", "btnBrowseURL6"},
        {"Secondary Download URL:", "editURLSecondaryDL", "btnBrowseURL7"},
        {"Additional Download URL 1:", "editURLDL1", "btnBrowseURL8"},
        {"Additional Download URL 2:", "editURLDL2", "btnBrowseURL9"},
    };
    int r = 0;
    for (const TRow& row : rows) {
        // Headings use up a grid row, and r counts them. The first heading takes row 0 and the
        // first four addresses rows 1 to 4; r is then 5, so the second heading goes in before the
        // fifth entry, which lands in row 6. Adding or removing an entry near the top moves this
        // split.
        if (r == 5) grid->addWidget(new QLabel("<b>Download URLs</b>", TabWebInfo), r++, 0, 1, 3);
        if (r == 0)
            grid->addWidget(new QLabel("<b>Application URLs</b>", TabWebInfo), r++, 0, 1, 3);
        auto* e = new TTBYEdit(TabWebInfo);
        e->setObjectName(row.Edit);
        e->setAccessibleName(QString(row.Label).remove(':'));
        if (frmIncludes) frmIncludes->AttachEditMenu(e);
        grid->addWidget(new QLabel(row.Label, TabWebInfo), r, 0);
        grid->addWidget(e, r, 1);
        grid->addWidget(BrowseButton(TabWebInfo, row.Browse, e), r, 2);
        ++r;
    }
    grid->setRowStretch(r, 1);
    grid->setColumnStretch(1, 1);
}

void TfrmProductEditor::BuildPermissions() {
    TabPermissions = AddTab("TabPermissions", "Permissions");
    TGrid g(TabPermissions, 1);
    g.Rich("Distribution Permissions:", "memoDistributionAgreements", 150);
    auto* eula = g.Rich("EULA:", "memoEULA", 200);
    // Undoes the fixed height of 200 set by Rich: the box may shrink to 120 and otherwise grows
    // with the stretch of row 1.
    eula->setMinimumHeight(120);
    eula->setMaximumHeight(QWIDGETSIZE_MAX);
    g.Layout()->setRowStretch(1, 1);
}

void TfrmProductEditor::BuildSimtel() {
    TabSimtel = AddTab("TabSimtel", "Simtel");
    TGrid g(TabSimtel, 1);
    // Placed past TGrid's own bookkeeping in row 0, so NextRow has to follow; without it the
    // Platform list would land on top of the heading.
    g.Layout()->addWidget(Static(TabSimtel, "<b>Simtel PAD Extension Form</b>"), 0, 0, 1, 2);
    g.NextRow();
    g.List("Platform:", "cbSimtel_Platform", Items(SimtelPlatformItems()));
    QStringList cats;
    // The categories come from a data file in the program's data folder, not from a compiled-in
    // list, so what the user can choose depends on what that file holds.
    for (const std::string& s : LoadSimtelCategoryItems(GetDataPath(2) + "simtel_categories.dat"))
        cats << QString::fromStdString(s);
    g.List("Category:", "cbSimtel_Category", cats);
    g.Layout()->setRowStretch(g.Row() + 1, 1);
    g.Layout()->setColumnStretch(1, 1);
}

void TfrmProductEditor::BuildVCL() {
    TabVCL = AddTab("TabVCL", "VCL");
    auto* grid = new QGridLayout(TabVCL);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->setVerticalSpacing(3);
    struct TRow {
        const char *Caption, *Check, *Edit, *Browse;
    };
    const TRow rows[] = {
        {"Delphi 1", "cbDELPHI_D1", "editDELPHI_D1_URL", "btnBrowseDelphi1"},
        {"Delphi 2", "cbDELPHI_D2", "editDELPHI_D2_URL", "btnBrowseDelphi2"},
        {"Delphi 3", "cbDELPHI_D3", "editDELPHI_D3_URL", "btnBrowseDelphi3"},
        {"Delphi 4", "cbDELPHI_D4", "editDELPHI_D4_URL", "btnBrowseDelphi4"},
        {"Delphi 5", "cbDELPHI_D5", "editDELPHI_D5_URL", "btnBrowseDelphi5"},
        {"Delphi 6", "cbDELPHI_D6", "editDELPHI_D6_URL", "btnBrowseDelphi6"},
        {"Delphi 7", "cbDELPHI_D7", "editDELPHI_D7_URL", "btnBrowseDelphi7"},
        {"C++Builder 1", "cbDELPHI_BCB1", "editDELPHI_BCB1_URL", "btnBrowseCppBuilder1"},
        {"C++Builder 3", "cbDELPHI_BCB3", "editDELPHI_BCB3_URL", "btnBrowseCppBuilder3"},
        {"C++Builder 4", "cbDELPHI_BCB4", "editDELPHI_BCB4_URL", "btnBrowseCppBuilder4"},
        {"C++Builder 5", "cbDELPHI_BCB5", "editDELPHI_BCB5_URL", "btnBrowseCppBuilder5"},
        {"C++Builder 6", "cbDELPHI_BCB6", "editDELPHI_BCB6_URL", "btnBrowseCppBuilder6"},
        {"Kylix 1", "cbDELPHI_K1", "editDELPHI_K1_URL", "btnBrowseKylix1"},
        // Kylix 2 and 3 have a box that no key stands behind.
        {"Kylix 2", "cbDELPHI_K2", "editDELPHI_K2_URL", "btnBrowseKylix2"},
        {"Kylix 3", "cbDELPHI_K3", "editDELPHI_K3_URL", "btnBrowseKylix3"},
    };
    // Counts the rows as they are placed and ends at the number of table entries, 15. The panel on
    // the right then uses r as its row span, so it reaches beside the whole list however long the
    // table grows.
    int r = 0;
    for (const TRow& row : rows) {
        auto* check = new TTBYCheckBox(TabVCL);
        check->setObjectName(row.Check);
        check->setText("Supported");
        check->setAccessibleName(QString(row.Caption) + " supported");
        auto* e = new TTBYEdit(TabVCL);
        e->setObjectName(row.Edit);
        e->setText("http://");
        e->setAccessibleName(QString(row.Caption) + " address");
        if (frmIncludes) frmIncludes->AttachEditMenu(e);
        grid->addWidget(new QLabel(row.Caption, TabVCL), r, 0);
        grid->addWidget(check, r, 1);
        grid->addWidget(e, r, 2);
        grid->addWidget(BrowseButton(TabVCL, row.Browse, e), r, 3);
        ++r;
    }
    auto* right = new QWidget(TabVCL);
    TGrid g(right, 1);
    g.Layout()->setContentsMargins(8, 0, 0, 0);
    g.List("Type:", "cbDELPHI_Type", Items(DelphiTypeItems()));
    g.List("Source:", "cbDELPHI_Source", Items(DelphiSourceItems()));
    g.List("File Location:", "cbDELPHI_File_Location", Items(DelphiFileLocationItems()));
    g.Edit("Price:", "editDELPHI_Price");
    g.Edit("Version:", "editDELPHI_Version");
    auto* link = g.Edit("Link URL:", "editDELPHI_Link_URL");
    // The empty label leaves the label cell free, so the button stands directly below its address
    // box in the control column. Edit has already given the box its accessible name, which
    // BrowseButton reads.
    g.Add("", BrowseButton(right, "btnBrowseVclExactUrl", link));
    auto* dl = g.Edit("Download URL:", "editDELPHI_Download_URL");
    g.Add("", BrowseButton(right, "btnBrowseVclUrl", dl));
    auto* notes = new TTBYMemo(right);
    notes->setObjectName("memoDELPHI_Notes");
    if (frmIncludes) frmIncludes->AttachEditMenu(notes);
    g.Add("Notes:", notes);
    g.Layout()->setRowStretch(g.Row(), 1);
    grid->addWidget(right, 0, 4, r, 1);
    grid->setColumnStretch(2, 3);
    grid->setColumnStretch(4, 2);
}

void TfrmProductEditor::BuildPadring() {
    TabPadring = AddTab("TabPadring", "PAD Ring");
    auto* v = new QVBoxLayout(TabPadring);
    v->setContentsMargins(10, 10, 10, 10);
    v->addWidget(Static(
        TabPadring, "PAD Ring: the addresses of the PAD files to list with this one, one a line."));
    auto* memo = new TTBYMemo(TabPadring);
    memo->setObjectName("memoPadring");
    memo->setAccessibleName("PAD Ring addresses");
    // Wrapping is off so that one visible line is one address, as the text above the box asks.
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    if (frmIncludes) frmIncludes->AttachEditMenu(memo);
    v->addWidget(memo, 1);
}

void TfrmProductEditor::BuildPressRelease() {
    TabPressRelease = AddTab("TabPressRelease", "Press Release");
    TGrid g(TabPressRelease, 1);
    g.Rich("Headline:", "memoPressReleaseHeadline", 50);
    g.Rich("Summary:", "memoPressReleaseSummary", 90);
    auto* text = g.Rich("Press Release:", "memoPressRelease", 200);
    // Lifts the maximum set by Rich while the minimum stays at 200, so the release text grows with
    // the window and the headline and summary keep their heights.
    text->setMaximumHeight(QWIDGETSIZE_MAX);
    g.Layout()->setRowStretch(2, 1);
}

void TfrmProductEditor::BuildVelocast() {
    TabVelocast = AddTab("TabVelocast", "Velocast");
    TGrid g(TabVelocast, 1);
    // Kept in a member because editProgramNameChange writes the program name into it while the
    // user has not entered a search string of their own.
    editSearchString = g.Edit("Search String:", "editSearchString");
    g.Edit("Unique Search String:", "editSearchStringUnique");
    auto* pr = new QWidget(TabVelocast);
    auto* pl = new QHBoxLayout(pr);
    pl->setContentsMargins(0, 0, 0, 0);
    auto* prEdit = new TTBYEdit(pr);
    prEdit->setObjectName("editPressReleaseSearchString");
    prEdit->setAccessibleName("Press release search string");
    auto* useHeadline = Button(pr, "btnUseHeadline", "Use Headline");
    pl->addWidget(prEdit, 1);
    pl->addWidget(useHeadline);
    g.Add("Press Release Search String:", pr);
    auto* nf = new QWidget(TabVelocast);
    auto* nl = new QHBoxLayout(nf);
    nl->setContentsMargins(0, 0, 0, 0);
    auto* nfEdit = new TTBYEdit(nf);
    nfEdit->setObjectName("editNewsFeedSearchString");
    nfEdit->setAccessibleName("News feed search string");
    auto* useFeed = Button(nf, "btnUseFeedTitle", "Use Feed Title");
    nl->addWidget(nfEdit, 1);
    nl->addWidget(useFeed);
    g.Add("News Feed Search String:", nf);
    g.Edit("Search Engines Search String:", "editSearchEnginesSearchString");
    g.Edit("Backlink:", "editBacklink");
    g.Check("Publish on CD", "cbPublishOnCD");
    auto* comments = g.Rich("Comments for Reviewer:", "memoCommentsForReviewer", 120);
    comments->setMaximumHeight(QWIDGETSIZE_MAX);
    g.Layout()->setRowStretch(g.Row(), 1);
    connect(useHeadline, &QPushButton::clicked, this, [this] { btnUseHeadlineClick(); });
    connect(useFeed, &QPushButton::clicked, this, [this] { btnUseFeedTitleClick(); });
}

void TfrmProductEditor::BuildUserDefined() {
    TabUserDefined = AddTab("TabUserDefined", "User Defined");
    auto* v = new QVBoxLayout(TabUserDefined);
    v->setContentsMargins(10, 10, 10, 10);
    editUserDefined = new QTableWidget(0, 2, TabUserDefined);
    editUserDefined->setObjectName("editUserDefined");
    editUserDefined->setAccessibleName("User defined keys");
    editUserDefined->setHorizontalHeaderLabels({"Name", "Value"});
    editUserDefined->horizontalHeader()->setStretchLastSection(true);
    editUserDefined->horizontalHeader()->resizeSection(0, 280);
    editUserDefined->verticalHeader()->setDefaultSectionSize(22);
    editUserDefined->verticalHeader()->hide();
    v->addWidget(editUserDefined);
    // UserDefinedTag has three states: 0 means the table is not filled, 1 filled and untouched, 2
    // changed by the user. FormClose writes the rows back in state 2 alone, so code that fills the
    // table has to block its signals or a mere visit to the tab would count as an edit.
    connect(editUserDefined, &QTableWidget::itemChanged, this, [this] { UserDefinedTag = 2; });
    connect(editUserDefined, &QTableWidget::cellClicked, this, [this] { editUserDefinedClick(); });
}

void TfrmProductEditor::BuildVarilex() {
    TabVarilex = AddTab("TabVarilex", "Varilex");
    auto* v = new QVBoxLayout(TabVarilex);
    v->setContentsMargins(20, 20, 20, 20);
    v->addWidget(Static(TabVarilex,
                        "Varilex is a PAD extension that is used to prepare data files for\n"
                        "the server-side scripts that allow you to generate PAD on-the-fly."));
    auto* attention = Static(TabVarilex,
                             "ATTENTION!  DO NOT use this feature unless you understand \n"
                             "what you are doing.");
    attention->setStyleSheet("color: #b00000; font-weight: bold;");
    v->addWidget(attention);
    auto* see = new QHBoxLayout;
    see->addWidget(new QLabel("Please, see", TabVarilex));
    std::string info = MainOptions ? MainOptions->Items("Varilex_Info_URL") : std::string();
    if (info.empty()) info = kVarilexInfoURL;
    // The address is escaped because the label shows it as rich text, where an ampersand or a
    // quote from the options could break the link markup. The link opens outside the form through
    // the handler below.
    auto* link = new QLabel(
        QString("<a href=\"%1\">%1</a>").arg(QString::fromStdString(info).toHtmlEscaped()),
        TabVarilex);
    link->setObjectName("LabVXURL");
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setCursor(Qt::PointingHandCursor);
    connect(link, &QLabel::linkActivated, this,
            [](const QString& url) { TEmbeddedBrowser::OpenOutside(QUrl(url)); });
    see->addWidget(link);
    see->addWidget(new QLabel("for more info.", TabVarilex));
    see->addStretch(1);
    v->addLayout(see);
    auto* run = Button(TabVarilex, "btnVarilexDialogExecute", "Varilex Settings");
    run->setMinimumWidth(150);
    connect(run, &QPushButton::clicked, this, [this] { btnVarilexDialogExecuteClick(); });
    v->addWidget(run, 0, Qt::AlignLeft);
    v->addStretch(1);
}

// ---- open and save ------------------------------------------------------------------

void TfrmProductEditor::Open(const TProduct& Product, const TCompany* Company) {
    // The form works on copies from here on, so cancelling needs no undo: the caller's product and
    // company stay as they were. CompanyCopy remains null when no company was passed, and
    // RowProfile relies on that.
    WorkingCopy = std::make_unique<TProduct>();
    WorkingCopy->Assign(Product);
    CompanyCopy.reset();
    if (Company) {
        CompanyCopy = std::make_unique<TCompany>();
        CompanyCopy->Assign(*Company);
    }
    CurrentDescriptionLanguage.clear();
    FLoadedDescriptions.clear();
    // While this is set, editProgramNameChange does not take the text in the search box for the
    // user's own. It has to cover the whole loading of the controls and stay on until
    // FSyncedSearchString holds the loaded search string.
    FLoading = true;
    for (const TBinding& row : ProductEditorBindings()) LoadBinding(this, row, RowProfile(row));
    // Set after the bindings, because loading the program name fires editProgramNameChange, which
    // puts the title with the arrow there.
    setWindowTitle("Product editor - " + QString::fromStdU16String(UTF8ToWideString(
                                             WorkingCopy->Items("Program_Info/Program_Name"))));
    cbLanguage->clear();
    for (const std::string& lang : DescriptionLanguages(*WorkingCopy))
        cbLanguage->addItem(QString::fromStdString(lang));
    cbLanguage->setCurrentIndex(0);
    LoadDescriptionLanguage("English");
    // The baseline for telling the user's own search string from a loaded or copied one. It is
    // read from the box, not from the profile, so it equals what the user sees when editing
    // starts.
    FSyncedSearchString = editSearchString->text();
    FLoading = false;
    PageControl1->SetActiveTab(TabProgramInfoI);
    if (auto* first = findChild<QLineEdit*>("editAuthorFName")) first->setFocus();
    Extensions.Load(*WorkingCopy);
}

// Routes a binding row to the object that owns its key, for loading and saving alike. Keys
// beginning with "Company_Info/" go to CompanyCopy when there is one; without a company they stay
// in the product, like keys such as "Program_Info/Program_Name".
TOptionsList& TfrmProductEditor::RowProfile(const TBinding& Row) {
    if (CompanyCopy && std::string_view(Row.Key).starts_with("Company_Info/")) return *CompanyCopy;
    return *WorkingCopy;
}

void TfrmProductEditor::SaveToWorkingCopy() {
    TProduct& p = *WorkingCopy;
    // The new version is compared with the stored one, so this has to happen before the loop
    // below. Once the bindings are saved, the profile would already hold the new version and the
    // difference would be gone.
    const std::string version = ControlText(findChild<QWidget*>("editVersion")).toStdString();
    if (DropsStatusOverride(p.Items("Program_Info/Program_Version"), version, MainOptions.get()))
        p.StatusOverride.Clear();
    TFormsChanged changed;
    bool nameChanged = false;
    for (const TBinding& row : ProductEditorBindings()) {
        // Rows the user did not touch are skipped, so a value that its control cannot show exactly
        // is not rewritten by a plain open and save. The flags collected below tell
        // ApplyProductSaveConstants whether Simtel or PAD Ring fields were among the changed ones.
        if (!BindingChanged(this, row)) continue;
        const std::string_view key = row.Key;
        changed.Simtel = changed.Simtel || key.starts_with("Simtel/");
        changed.Padring = changed.Padring || key.starts_with("PADRING/");
        nameChanged = nameChanged || key == "Program_Info/Program_Name";
        SaveBinding(this, row, RowProfile(row));
    }
    ApplyProductSaveConstants(p, changed,
                              !ControlText(findChild<QWidget*>("memoPadring")).isEmpty());
    // Writes the language now in the boxes; languages visited earlier were stored by
    // cbLanguageChange when the user left them.
    StoreDescriptionLanguage();
    // The search strings follow a renamed program; an unchanged save leaves
    // them as they were.
    if (nameChanged) FillEmptySearchStrings(p);
    Extensions.Save(p, this);
}

void TfrmProductEditor::FormClose() {
    // State 2 means the user changed a cell. In the other states the table is either unfilled or
    // equal to the profile, and applying an unfilled table would hand over an empty list of rows
    // as if the user had wanted it.
    if (UserDefinedTag == 2) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (int r = 0; r < editUserDefined->rowCount(); ++r) {
            auto cell = [&](int c) {
                // A table cell has no item until something is put in it, as in a row added by
                // editUserDefinedClick. Such a cell reads as an empty string.
                QTableWidgetItem* it = editUserDefined->item(r, c);
                return it ? it->text().toStdString() : std::string();
            };
            rows.emplace_back(cell(0), cell(1));
        }
        ApplyUserDefinedRows(*WorkingCopy, rows, AllFieldKeys.get());
    }
    // Back to the unfilled state together with the emptied table, so the next visit to the tab
    // reads the keys afresh.
    UserDefinedTag = 0;
    editUserDefined->setRowCount(0);
}

// ---- descriptions -----------------------------------------------------------------------

int TfrmProductEditor::DescriptionMaxLength(int Index) {
    // Index must be 0 to 5 and is not checked; 1, for example, gives the 45-character limit.
    return kDescMax[Index];
}

void TfrmProductEditor::LoadDescriptionLanguage(const std::string& Language) {
    // Set first because DescChange, called below, decides by this language whether to mark letters
    // in red. The boxes are overwritten without being stored, so a caller that wants to keep their
    // text has to run StoreDescriptionLanguage before.
    CurrentDescriptionLanguage = Language;
    const auto keys = DescriptionKeys(Language);
    // Keeps DescChange out while all six boxes are being replaced, and puts the earlier value back
    // rather than false, so a call from within a guarded section stays guarded.
    const bool was = FInDescChange;
    FInDescChange = true;
    for (int i = 0; i < 6; ++i) {
        const QString text =
            QString::fromStdU16String(UTF8ToWideString(WorkingCopy->Items(keys[size_t(i)])));
        // The box is given bare line feeds, so whether the stored text used CR LF is noted on the
        // box as a property before the pairs are replaced.
        FDesc[i]->setProperty("mvCrLf", text.contains("\r\n"));
        FDesc[i]->setPlainText(QString(text).replace("\r\n", "\n"));
    }
    FInDescChange = was;
    // A second pass, after the guard is released, since DescChange would return at once under it.
    // Because the baseline is taken after the folding, a stored text that is merely shown as one
    // paragraph does not count as edited. try_emplace keeps a baseline that already exists for the
    // key.
    for (int i = 0; i < 6; ++i) {
        DescChange(FDesc[i]);
        // What the box shows now (its one-paragraph form) counts as loaded.
        FLoadedDescriptions.try_emplace(keys[size_t(i)], ControlText(FDesc[i]));
    }
}

void TfrmProductEditor::StoreDescriptionLanguage() {
    // No language is loaded before Open has reached its descriptions, so there is no key to store
    // under.
    if (CurrentDescriptionLanguage.empty()) return;
    const auto keys = DescriptionKeys(CurrentDescriptionLanguage);
    for (int i = 0; i < 6; ++i) {
        const QString text = ControlText(FDesc[i]);
        const auto loaded = FLoadedDescriptions.find(keys[size_t(i)]);
        // Text equal to the baseline is left alone, which keeps the stored line breaks of
        // descriptions the user just looked at. After a write the new text becomes the baseline,
        // so storing twice writes once.
        if (loaded != FLoadedDescriptions.end() && loaded->second == text) continue;
        WorkingCopy->SetItems(keys[size_t(i)], WideStringToUTF8(text.toStdU16String()));
        FLoadedDescriptions[keys[size_t(i)]] = text;
    }
}

void TfrmProductEditor::cbLanguageChange() {
    // The combo already shows the new language here, but CurrentDescriptionLanguage still names
    // the old one, so the boxes go under the right keys. Loading first would overwrite the text
    // before it was stored.
    StoreDescriptionLanguage();
    LoadDescriptionLanguage(cbLanguage->currentText().toStdString());
}

// Adds an entry to the list and nothing to the profile. Keys are written once the user has
// selected the language, typed a description and then switched language or saved; a name of blanks
// alone is ignored.
void TfrmProductEditor::AddDescriptionLanguage(const QString& Language) {
    if (!Language.trimmed().isEmpty()) cbLanguage->addItem(Language);
}

void TfrmProductEditor::btnLangAddClick() {
    QDialog dlg(this);
    dlg.setObjectName("dlgAddLanguage");
    dlg.setWindowTitle("Add language");
    dlg.setFixedSize(300, 130);
    auto* v = new QVBoxLayout(&dlg);
    auto* combo = new TTBYComboBox(&dlg);
    combo->setObjectName("cbNewLanguage");
    combo->setAccessibleName("Language");
    // Editable, so the two offered entries are suggestions and another language can be typed in.
    combo->setEditable(true);
    combo->addItems({"Russian", "German"});
    combo->setCurrentIndex(0);
    v->addWidget(combo);
    v->addStretch(1);
    auto* buttons = new QDialogButtonBox(&dlg);
    auto* ok = buttons->addButton("Ok", QDialogButtonBox::AcceptRole);
    buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    v->addWidget(buttons);
    if (dlg.exec() == QDialog::Accepted) AddDescriptionLanguage(combo->currentText());
}

void TfrmProductEditor::btnLangDelClick() {
    const int index = cbLanguage->currentIndex();
    // English is the entry at index 0 and has to stay; an index of -1, with nothing selected, ends
    // here too.
    if (index <= 0) {
        ShowError(this, "English description cannot be deleted", "Close");
        return;
    }
    if (!ShowConfirm(this, "Delete this language from list?", "Yes", "No", false)) return;
    cbLanguage->removeItem(index);
    // Moves to the entry that took the deleted place, or to the new last one. With three entries
    // and index 2 deleted, two remain and min(2, 1) selects index 1. English at index 0 guarantees
    // that one is left.
    cbLanguage->setCurrentIndex(std::min(index, cbLanguage->count() - 1));
    // Changing the combo from code does not fire activated, so CurrentDescriptionLanguage still
    // names the deleted language here. The next call replaces that name and must come after; it
    // also loads without storing, so the deleted text in the boxes is not written back.
    DeleteDescriptionLanguage(*WorkingCopy, CurrentDescriptionLanguage);
    CurrentDescriptionLanguage.clear();
    LoadDescriptionLanguage(cbLanguage->currentText().toStdString());
}

void TfrmProductEditor::btnDescClearClick() {
    // Clears the boxes of the current language and leaves WorkingCopy alone. The empty texts
    // differ from their baselines, where there was text, and are written on the next language
    // switch or on save.
    for (QTextEdit* box : FDesc) box->clear();
}

void TfrmProductEditor::DescChange(QTextEdit* Box) {
    // The reformatting below changes the document and so fires textChanged again; without this
    // guard the method would call itself endlessly.
    if (FInDescChange) return;
    int index = -1;
    for (int i = 0; i < 6; ++i)
        if (FDesc[i] == Box) index = i;
    if (index < 0) return;
    FInDescChange = true;
    QTextCursor cursor = Box->textCursor();
    // Both ends of the selection are kept, as replacing the text would otherwise lose the caret
    // and the selection in the middle of typing.
    const int anchor = cursor.anchor(), position = cursor.position();
    QString text = Box->toPlainText();
    // The first five boxes hold one paragraph, so pasted line breaks are folded here; the
    // 2000-character box keeps its breaks. The text is replaced just when folding changed it,
    // since setPlainText also clears the undo history.
    if (index < 5) {
        // The box's line breaks are the CR LF pairs the rule speaks of.
        const QString one = QString::fromStdU16String(
            OneParagraph(QString(text).replace("\n", "\r\n").toStdU16String()));
        if (one != text) {
            Box->setPlainText(one);
            text = one;
        }
    }
    // The standard look over the whole text, then the marks of letters an
    // English description should not carry.
    QTextCharFormat look;
    look.setFont(StandardLook());
    look.setForeground(Qt::black);
    QTextCursor all(Box->document());
    all.select(QTextCursor::Document);
    all.setCharFormat(look);
    // Marks characters above code 127 in red, and in English descriptions alone. In "café" the
    // last letter has code 233 and turns red. Text index and document position agree because a
    // paragraph end counts as one character in both. Black was applied to the whole text before,
    // so a mark does not outlive its letter.
    if (CurrentDescriptionLanguage == "English") {
        QTextCharFormat red = look;
        red.setForeground(Qt::red);
        for (int i = 0; i < text.size(); ++i)
            if (text[i].unicode() > 127) {
                QTextCursor c(Box->document());
                c.setPosition(i);
                c.setPosition(i + 1, QTextCursor::KeepAnchor);
                c.setCharFormat(red);
            }
    }
    const int n = text.size();
    // Folding can shorten the text, so both ends are limited to its length: a caret at 12 in a
    // text that is now 10 long goes to 10. Setting the anchor first and then moving with
    // KeepAnchor restores a selection in its old direction.
    cursor.setPosition(std::min(anchor, n));
    cursor.setPosition(std::min(position, n), QTextCursor::KeepAnchor);
    Box->setTextCursor(cursor);
    // Otherwise the next letter typed after a red one would take over its colour.
    Box->setCurrentCharFormat(look);
    FInDescChange = false;
    // LoadDescriptionLanguage runs this method for all six boxes, so without the focus test the
    // label would show the count of the last one. The number can fall below zero: 48 counted
    // characters in the 45-character box show -3.
    if (Box->hasFocus()) {
        stCharactersLeft->setText("Characters Left: " +
                                  QString::number(kDescMax[index] - CharLength(text)));
        stCharactersLeft->show();
    }
}

bool TfrmProductEditor::eventFilter(QObject* Watched, QEvent* Event) {
    for (int i = 0; i < 6; ++i) {
        if (Watched != FDesc[i]) continue;
        if (Event->type() == QEvent::FocusIn || Event->type() == QEvent::FocusOut) {
            if (Event->type() == QEvent::FocusIn) {
                // Runs the folding and marking once more on entry, then shows the count for this
                // box; leaving the box hides the label. Focus events are passed on, as the box
                // needs them for its caret.
                DescChange(FDesc[i]);
                stCharactersLeft->setText(
                    "Characters Left: " +
                    QString::number(kDescMax[i] - CharLength(FDesc[i]->toPlainText())));
                stCharactersLeft->show();
            } else {
                stCharactersLeft->hide();
            }
        }
        // The one-paragraph boxes take no line breaks from the keyboard.
        if (i < 5 && Event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(Event)->key();
            // Returning true swallows the key, so Enter neither breaks the line nor reaches the
            // dialog's default button. Breaks that arrive by pasting are folded in DescChange
            // instead.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
        }
    }
    return TClassicEditorDialog::eventFilter(Watched, Event);
}

// ---- program info ------------------------------------------------------------------

void TfrmProductEditor::editProgramNameChange() {
    // The signal is connected in the constructor, before Open has made a working copy.
    if (!WorkingCopy) return;
    const std::string stored = WorkingCopy->Items("Velocast/Search_String");
    // Once the user typed a search string of their own it stays.
    const bool own = !FLoading && editSearchString->text() != FSyncedSearchString;
    // The search string follows the name if the stored one is empty or equal to the stored name,
    // and the user has not typed another. With name and search string both stored as "Foo", typing
    // "Foo 2" changes both boxes; a stored "foo tool" stays. Recording the copied text below lets
    // the next keystroke still count as in step.
    if (!own && (stored.empty() || stored == WorkingCopy->Items("Program_Info/Program_Name"))) {
        editSearchString->setText(editProgramName->text());
        FSyncedSearchString = editProgramName->text();
    }
    setWindowTitle("Product editor -> " + editProgramName->text());
}

void TfrmProductEditor::btnAddCategoryClick() {
    const QString text = cbCategories->currentText();
    if (text.isEmpty()) {
        ShowMessage("Please, select a category", "OK");
        return;
    }
    // A category already chosen, compared exactly and with case, is not added twice, and no
    // message appears.
    if (lbCategories->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
        lbCategories->addItem(text);
}

void TfrmProductEditor::btnDelCategoryClick() {
    const int row = lbCategories->currentRow();
    if (row < 0 || cbCategories->currentText().isEmpty()) {
        ShowMessage("Please, select a category", "OK");
        return;
    }
    // takeItem removes the row and hands its ownership to the caller, so the item has to be
    // deleted here.
    delete lbCategories->takeItem(row);
}

void TfrmProductEditor::btnUpClick() {
    const int row = lbCategories->currentRow();
    if (row <= 0) return;
    // The item is taken out before insertItem runs, as it is an argument of that call. In A, B, C
    // with row 2, C is removed and inserted at 1, giving A, C, B. Selecting it again below lets
    // repeated clicks carry it further.
    lbCategories->insertItem(row - 1, lbCategories->takeItem(row));
    lbCategories->setCurrentRow(row - 1);
}

void TfrmProductEditor::btnDownClick() {
    const int row = lbCategories->currentRow();
    if (row < 0 || row >= lbCategories->count() - 1) return;
    // The target index counts after the removal. In A, B, C with row 0, taking A leaves B, C, and
    // inserting at 1 gives B, A, C; the last row has been ruled out above.
    lbCategories->insertItem(row + 1, lbCategories->takeItem(row));
    lbCategories->setCurrentRow(row + 1);
}

void TfrmProductEditor::btnAddLand2Click() {
    bool ok = false;
    const QString lang =
        QInputDialog::getText(this, "New language", "New language", QLineEdit::Normal, {}, &ok);
    if (!ok || lang.isEmpty()) return;
    auto* list = findChild<QListWidget*>("cbLanguages");
    auto found = list->findItems(lang, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A language already in the list is checked rather than added again. A new item is appended by
    // giving it the list as parent, and it lives in this form's list without being added to the
    // shared LanguageList.
    QListWidgetItem* it = found.isEmpty() ? nullptr : found.first();
    if (!it) {
        it = new QListWidgetItem(lang, list);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    }
    it->setCheckState(Qt::Checked);
    list->setCurrentItem(it);
}

void TfrmProductEditor::SizeChanged(TSizeSource Source, const QString& Text) {
    // Derives all three sizes from the one the user is typing and leaves that box alone, since
    // rewriting it would move the caret and change a half-typed number.
    const TSizeTexts s = RecomputeSizes(Source, Text.toStdString());
    if (Source != TSizeSource::Bytes) editSize->setText(QString::fromStdString(s.Bytes));
    if (Source != TSizeSource::K) editSizeK->setText(QString::fromStdString(s.K));
    if (Source != TSizeSource::MB) editSizeMB->setText(QString::fromStdString(s.MB));
}

void TfrmProductEditor::btnGetFileNameClick() {
    const QString file = QFileDialog::getOpenFileName(this, "Select file", {},
                                                      "Applications (*.exe *.zip);;All files (*)");
    if (file.isEmpty()) return;
    const QFileInfo info(file);
    // The previous name comes from WorkingCopy, not from the box beside it. Choosing a file twice
    // in a row therefore still shows the stored name as the previous one, not the first of the two
    // choices.
    findChild<QLineEdit*>("editFileNamePrev")
        ->setText(QString::fromStdString(
            WorkingCopy->Items("Program_Info/File_Info/Filename_Versioned")));
    findChild<QLineEdit*>("editFileName")->setText(info.fileName());
    findChild<QLineEdit*>("editFileNameGeneric")
        ->setText(QString::fromStdString(GenericFileName(info.fileName().toStdString())));
    // All three boxes come from the real file length. The size boxes listen to textEdited, so
    // these assignments do not trigger SizeChanged.
    const TSizeTexts s = SizesOfFile(info.size());
    editSize->setText(QString::fromStdString(s.Bytes));
    editSizeK->setText(QString::fromStdString(s.K));
    editSizeMB->setText(QString::fromStdString(s.MB));
}

void TfrmProductEditor::btnGetFileSizeClick() {
    const QString file = QFileDialog::getOpenFileName(this, "Select file", {},
                                                      "Applications (*.exe *.zip);;All files (*)");
    if (file.isEmpty()) return;
    // Takes the size alone; the file names on the tab stay as they are, unlike in
    // btnGetFileNameClick.
    const TSizeTexts s = SizesOfFile(QFileInfo(file).size());
    editSize->setText(QString::fromStdString(s.Bytes));
    editSizeK->setText(QString::fromStdString(s.K));
    editSizeMB->setText(QString::fromStdString(s.MB));
}

void TfrmProductEditor::BrowseClick(QLineEdit* Edit) {
    BrowseProfileAddress(this, Edit->text().toStdString());
}

void TfrmProductEditor::btnUseHeadlineClick() {
    // Reads the headline held in WorkingCopy, where bound controls are written on save, so this is
    // the headline as the product was opened with.
    findChild<QLineEdit*>("editPressReleaseSearchString")
        ->setText(QString::fromStdU16String(
            UTF8ToWideString(WorkingCopy->Items("Press_Release/Headline"))));
}

void TfrmProductEditor::btnUseFeedTitleClick() {
    findChild<QLineEdit*>("editNewsFeedSearchString")
        ->setText(QString::fromStdU16String(
            UTF8ToWideString(WorkingCopy->Items("NewsFeed/NewsFeed_Title"))));
}

// ---- user defined -----------------------------------------------------------------------

void TfrmProductEditor::TabUserDefinedEnter() {
    // Fills the table once per session of the form. On later visits the tag is 1 or 2, and
    // refilling would throw away rows the user has changed.
    if (UserDefinedTag != 0 || !WorkingCopy) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // setItem would otherwise fire itemChanged and raise the tag to 2, making a look at the tab
    // count as an edit.
    const QSignalBlocker block(editUserDefined);
    const auto rows = UserDefinedRows(*WorkingCopy, AllFieldKeys.get());
    editUserDefined->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        editUserDefined->setItem(
            r, 0, new QTableWidgetItem(QString::fromStdString(rows[size_t(r)].first)));
        editUserDefined->setItem(
            r, 1, new QTableWidgetItem(QString::fromStdString(rows[size_t(r)].second)));
    }
    if (!rows.empty()) editUserDefined->setCurrentCell(0, 0);
    UserDefinedTag = 1;
    QApplication::restoreOverrideCursor();
}

void TfrmProductEditor::editUserDefinedClick() {
    const int last = editUserDefined->rowCount() - 1;
    auto blank = [&](int c) {
        QTableWidgetItem* it = editUserDefined->item(last, c);
        return !it || it->text().isEmpty();
    };
    // One blank row at the end is enough, so a click adds another just when the last has text in
    // either cell. For an empty table last is -1, and testing that first keeps the cells from
    // being read.
    if (last >= 0 && blank(0) && blank(1)) return;
    const QSignalBlocker block(editUserDefined);
    editUserDefined->insertRow(last + 1);
}

// ---- varilex and help -------------------------------------------------------------------

void TfrmProductEditor::btnVarilexDialogExecuteClick() {
    std::string url =
        (MainOptions ? MainOptions->Items("Sites Repository") : std::string()) + "sitelist.php";
    // A copy of the address asked for, because url is compared with it after the download to see
    // whether it was changed on the way.
    const std::string requested = url;
    const std::string file = GetDataPath(261) + "sitelist.dat";
    TOptionsList sites;
    std::string error;
    const int32_t result = DownloadFileWithProgress(url, file, true, false, nullptr, error);
    // Three outcomes: on an error its message is shown, on a changed address a warning, and in
    // both cases a list file present on disk is still used. The plain success path loads the file
    // and warns if that fails. In all of them the dialog opens, if need be with an empty site
    // list.
    if (result != 0) {
        ShowMessage(error, "OK");
        if (FileExists(file)) LoadStringListFromFile(sites, file);
    } else if (url != requested) {
        ShowWarning(this, "Cannot download site list from " + requested, "Close");
        if (FileExists(file)) LoadStringListFromFile(sites, file);
    } else {
        if (!LoadStringListFromFile(sites, file))
            ShowWarning(this, "Cannot load site list from " + file, "Close");
        DeleteFile(file);
    }
    TStringList languages;
    // Takes the languages from this form's list, checked or not, so those added with the New
    // language button are included. The shared VarilexLanguages is updated when it exists; without
    // it the local list serves.
    auto* list = findChild<QListWidget*>("cbLanguages");
    for (int i = 0; i < list->count(); ++i) languages.Add(list->item(i)->text().toStdString());
    if (VarilexLanguages) VarilexLanguages->Assign(languages);
    const TStrings& chosen = VarilexLanguages ? *VarilexLanguages : languages;
    std::vector<std::string> names;
    for (int i = 0; i < chosen.Count(); ++i) names.push_back(chosen.Get(i));
    // Gets the working copy, so what the dialog changes in the product reaches the caller only if
    // the editor itself is accepted.
    ExecuteVXDialog(this, WorkingCopy.get(), sites, nullptr, names);
}

void TfrmProductEditor::HelpRequested() {
    // The help service opens the program's home page for every page name.
    OpenHomePage();
}

// ---- entry point ---------------------------------------------------------------------------

bool ExecuteProductEditor(TProduct& Product, QWidget* Owner, TCompany* Company) {
    // An exception raised before Product is assigned leaves the caller's product untouched, and
    // the caller sees the same false as after a cancel.
    try {
        TfrmProductEditor form(Owner ? Owner : QApplication::activeWindow(), GetDataPath(1));
        form.Open(Product, Company);
        const int result = form.exec();
        // Runs after a cancel too, where it writes to a copy that is then dropped. After an accept
        // it has to precede SaveToWorkingCopy, so the user-defined rows are in the copy before the
        // bound controls, descriptions and extensions write theirs.
        form.FormClose();
        if (result != QDialog::Accepted) return false;
        form.SaveToWorkingCopy();
        Product.Assign(*form.WorkingCopy);
        // The company goes back separately because RowProfile sent its fields to CompanyCopy.
        // Without a company those fields are already part of the product assigned above.
        if (Company && form.CompanyCopy) Company->Assign(*form.CompanyCopy);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
