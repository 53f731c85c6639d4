// Before a stored profile is overwritten, which fields would change: one row
// per field with its old and its new value, and OK (override) or Cancel.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "base/unitOptionsList.h"

class QTreeView;
class QPushButton;
class QStandardItemModel;

struct TProfileChangeRow {
    std::string Key, OldValue, NewValue;
    bool operator==(const TProfileChangeRow&) const = default;
};

// The rows for the names of FieldList (only the names count; never
// "Velocast/Company_UIN") whose values differ, then the differing
// "Program_Descriptions/" keys of either profile that the list does not
// name; one row per key, sorted by key (exact, case-sensitive).
std::vector<TProfileChangeRow> BuildProfileChangeRows(const TStrings& FieldList,
                                                      const TOptionsList& OldProfile,
                                                      const TOptionsList& NewProfile);

class TdlgProfileChanges : public QDialog {
public:
    explicit TdlgProfileChanges(QWidget* Owner = nullptr);
    QTreeView* vtList;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    void SetRows(const std::vector<TProfileChangeRow>& Rows);
    QStandardItemModel* Model() const { return FModel; }

protected:
    void changeEvent(QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;

private:
    QStandardItemModel* FModel;
};

// True when the user pressed OK (or Enter).
bool ShowProfileChanges(const std::string& Caption, const TStrings& FieldList,
                        const TOptionsList& OldProfile, const TOptionsList& NewProfile);
