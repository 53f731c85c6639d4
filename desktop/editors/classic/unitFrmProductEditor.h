// The classic product editor form: the product's fields tab by tab, bound
// to their keys by the product binding table, on a private copy that goes
// back to the caller's product only when the user saves.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "desktop/core/unitCompany.h"
#include "desktop/core/unitProduct.h"
#include "desktop/editors/classic/unitClassicEditorDialog.h"
#include "desktop/editors/classic/unitClassicEditorRules.h"
#include "desktop/editors/classic/unitHTMLExtensions.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QTableWidget;
class QTextEdit;
class TDataList;
class TTBYTabControl;
class TTBYTabSheet;

class TfrmProductEditor : public TClassicEditorDialog {
public:
    // Folder holds the HTML extension pages (the program's folder).
    explicit TfrmProductEditor(QWidget* Owner = nullptr, const std::string& ExtensionFolder = {});
    ~TfrmProductEditor() override;

    TTBYTabControl* PageControl1;
    TTBYTabSheet *TabProgramInfoI, *TabProgramInfoII, *TabDescriptions, *TabWebInfo,
        *TabPermissions, *TabSimtel, *TabVCL, *TabPadring, *TabPressRelease, *TabVelocast,
        *TabUserDefined, *TabVarilex;
    QLabel* stCharactersLeft;
    QPushButton *btnAccept, *btnCancel, *btnHelp;
    QComboBox* cbLanguage;
    QComboBox* cbCategories;
    QListWidget* lbCategories;
    QTableWidget* editUserDefined;
    QLineEdit *editProgramName, *editSearchString, *editSize, *editSizeK, *editSizeMB;

    std::unique_ptr<TProduct> WorkingCopy;
    // The product's company when the form was opened with one: the author
    // fields are its contact fields, shown and written there.
    std::unique_ptr<TCompany> CompanyCopy;
    std::string CurrentDescriptionLanguage;
    // 0 not filled yet, 1 filled, 2 edited by the user.
    int UserDefinedTag = 0;
    THTMLExtensionPages Extensions;

    // Assigns the product (and the company, may be nil) to the working
    // copies and loads every control.
    void Open(const TProduct& Product, const TCompany* Company = nullptr);
    // Writes every control the user changed into the working copies, in the
    // save's order; a control left as it was loaded writes nothing.
    void SaveToWorkingCopy();
    // Writes the grid back when the user edited it; empties it.
    void FormClose();

    void cbLanguageChange();
    void btnLangAddClick();
    void btnLangDelClick();
    void btnDescClearClick();
    void AddDescriptionLanguage(const QString& Language);
    void TabUserDefinedEnter();
    void editUserDefinedClick();
    void btnAddCategoryClick();
    void btnDelCategoryClick();
    void btnUpClick();
    void btnDownClick();
    void btnAddLand2Click();
    void btnUseHeadlineClick();
    void btnUseFeedTitleClick();
    void btnVarilexDialogExecuteClick();
    void editProgramNameChange();
    // Opens the address of the edit beside a Browse button.
    void BrowseClick(QLineEdit* Edit);

    // The six description boxes (Keywords, 45, 80, 250, 450, 2000).
    QTextEdit* DescriptionBox(int Index) const { return FDesc[Index]; }
    static int DescriptionMaxLength(int Index);
    // The standard look, the one-paragraph rule, the counter and the marks
    // of non-ASCII letters in English, for the box Box.
    void DescChange(QTextEdit* Box);

protected:
    void HelpRequested() override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildProgramInfoI();
    void BuildProgramInfoII();
    void BuildDescriptions();
    void BuildWebInfo();
    void BuildPermissions();
    void BuildSimtel();
    void BuildVCL();
    void BuildPadring();
    void BuildPressRelease();
    void BuildVelocast();
    void BuildUserDefined();
    void BuildVarilex();
    TTBYTabSheet* AddTab(const char* Name, const char* Caption);
    QPushButton* BrowseButton(QWidget* Parent, const char* Name, QLineEdit* Edit);
    void LoadDescriptionLanguage(const std::string& Language);
    void StoreDescriptionLanguage();
    void SizeChanged(TSizeSource Source, const QString& Text);
    void btnGetFileNameClick();
    void btnGetFileSizeClick();
    void UpdateCharactersLeft();
    QTextEdit* FDesc[6] = {};
    bool FInDescChange = false;
    bool FLoading = false;
    // What the search string box held when the name last set it.
    QString FSyncedSearchString;
    // The description boxes' texts as loaded, by key: an unchanged box
    // writes nothing.
    std::map<std::string, QString> FLoadedDescriptions;
    // The profile a row's key lives in: the company's for its fields when
    // the form has the company.
    TOptionsList& RowProfile(const TBinding& Row);
};

// Edits Product in the form; true when the user saved (Product then holds
// the values the user changed, every other value as it was). Company (may be
// nil) is the product's company: the author fields show its values and a
// change of them goes there. Never writes to the database or to files.
bool ExecuteProductEditor(TProduct& Product, QWidget* Owner = nullptr, TCompany* Company = nullptr);
