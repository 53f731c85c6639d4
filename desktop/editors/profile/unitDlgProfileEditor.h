// The profile editor dialog: edits copies of a company, a product or both in
// the field-tree editor and hands them back only when the user accepts;
// guards the sample profiles, asks before discarding changes, remembers its
// placement, layout and last field, and reports the validation made in it.
#pragma once

#include <QDialog>
#include <QMenuBar>
#include <QStatusBar>
#include <functional>
#include <memory>
#include <string>

#include "desktop/editors/profile/unitProfileEditor.h"

struct TProfileValidationStatistic {
    std::string UIN;
    double Time = 0;
    bool Validated = false;
    bool ClearStored = false;
    int32_t IssueCount = 0;
    int32_t ErrorCount = 0;
};

// Stores the accepted copies (either may be nil) while the dialog is still
// open; false with Why keeps the dialog open with the user's edits.
using TProfileSaveHook =
    std::function<bool(TCompany* Company, TProduct* Product, std::string& Why)>;

// The definition tree of the open editors (nil while none is open). Each
// editor holds a share of it for as long as its window lives, so one editor
// closing never frees the tree another editor still reads.
extern std::shared_ptr<TDataList> FieldDefinitions;
// The node last shown by the previous editor.
extern std::string LastEditorPath;

// Loads FieldDefinitions from the data folder when not loaded yet; false
// (after telling the user) when it cannot be read.
bool LoadFieldDefinitions(QWidget* Owner);

class TdlgProfileEditor : public QDialog {
public:
    explicit TdlgProfileEditor(QWidget* Owner = nullptr);
    ~TdlgProfileEditor() override;

    TfrmProfileEditor* frmProfileEditor;
    QMenuBar* mnMain;
    QStatusBar* sbStatus;
    QAction *actSaveAndExit, *actCancel, *actHelp, *actCopy, *actPaste, *mnValidate;

    std::unique_ptr<TCompany> CompanyCopy;
    std::unique_ptr<TProduct> ProductCopy;
    // The profiles as the caller gave them and as the editor first showed
    // them (after its repairs and derived fields); when set, a save writes
    // into the given profiles only what differs between the shown state and
    // the copies, so that nothing the user did not change is rewritten.
    std::unique_ptr<TCompany> CompanyGiven, CompanyShown;
    std::unique_ptr<TProduct> ProductGiven, ProductShown;
    // Remembers the copies as shown; the given profiles are the copies' start.
    void RememberShownState(const TCompany* Company, const TProduct* Product);
    // Makes the copies the given profiles with the user's changes.
    void KeepOnlyUserChanges();
    bool Accepted = false;
    bool Cancelled = false;
    std::string CloseQuestion;
    std::string StartPath;
    int Flags = 0;
    TProfileValidationStatistic Statistic;
    TProfileSaveHook OnSave;

    void Accept();
    void Cancel();
    void UpdateCaption();
    // Runs the closing rules; closes the dialog when they allow it.
    void TryClose();

protected:
    void changeEvent(QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void reject() override;

private:
    void ValidationFinished();
    bool FFirstActivate = true;
};

bool EditProfile(QWidget* Owner, TCompany* Company, TProduct* Product,
                 const std::string& CloseQuestion, const std::string& StartPath, int Flags,
                 TProfileValidationStatistic& Statistic, const TProfileSaveHook& OnSave = {});
bool EditProduct(QWidget* Owner, TProduct* Product, TProfileValidationStatistic& Statistic,
                 const std::string& CloseQuestion, const std::string& StartPath, int Flags,
                 const TProfileSaveHook& OnSave = {});
bool EditCompany(QWidget* Owner, TCompany* Company, int Flags, const std::string& StartPath,
                 const std::string& CloseQuestion, const TProfileSaveHook& OnSave = {});
bool StoreValidationStatistic(const TProfileValidationStatistic& Statistic);
