/*
 * Lets the user pick one download site from a list and hands its UIN back. SelectSite copies the
 * options into the dialog, fills the list and runs it modally; a search and Show All both go
 * through FilterSites and Fill, which turn positions in Sites into rows. A row keeps its position
 * in Sites as item data, so the UIN is looked up from there and not from the row's place in the
 * filtered list. Sites must therefore not change while rows exist.
 */
#include "desktop/editors/varilex/unitDlgVXSelectSite.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "base/controls/unitQtText.h"

std::vector<int> FilterSites(const TOptionsList& Sites, const std::string& Text) {
    std::vector<int> out;
    const QString needle = Q(Text);
    // Positions refer to the unfiltered list and keep its order: for the names "A1", "B2" and
    // "a10" the text "a1" gives 0 and 2.
    for (int i = 0; i < Sites.Count(); ++i)
        if (needle.isEmpty() ||
            Q(DecodeOptionValue(Sites.ValueFromIndex(i))).contains(needle, Qt::CaseInsensitive))
            out.push_back(i);
    return out;
}

TdlgVXSelectSite::TdlgVXSelectSite(QWidget* Parent) : QDialog(Parent) {
    setObjectName("dlgVXSelectSite");
    resize(417, 522);
    setMinimumSize(400, 500);
    auto* layout = new QVBoxLayout(this);
    auto* search = new QHBoxLayout;
    auto* label = new QLabel("Search:", this);
    editSearchText = new QLineEdit(this);
    editSearchText->setAccessibleName("Search");
    label->setBuddy(editSearchText);
    btnSearch = new TTBYButton(this);
    btnSearch->setText("Search");
    btnShowAll = new TTBYButton(this);
    btnShowAll->setText("Show All");
    search->addWidget(label);
    search->addWidget(editSearchText, 1);
    search->addWidget(btnSearch);
    search->addWidget(btnShowAll);
    layout->addLayout(search);
    lbSites = new QListWidget(this);
    lbSites->setAccessibleName("Sites");
    layout->addWidget(lbSites, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnAccept = new TTBYButton(this);
    btnAccept->setText("Select");
    btnAccept->setToolTip("Accept changes");
    btnAccept->setEnabled(false);
    btnCancel = new TTBYButton(this);
    btnCancel->setText("Cancel");
    btnCancel->setToolTip("Discard changes and close window");
    buttons->addWidget(btnAccept);
    buttons->addWidget(btnCancel);
    layout->addLayout(buttons);

    connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
    connect(editSearchText, &QLineEdit::returnPressed, this, [this] { btnSearchClick(); });
    connect(btnShowAll, &QPushButton::clicked, this, [this] { btnShowAllClick(); });
    connect(btnAccept, &QPushButton::clicked, this, [this] { btnAcceptClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(lbSites, &QListWidget::currentRowChanged, this, [this] { UpdateAccept(); });
    // A double click obeys the same rule as the button, so a row without a UIN is not accepted
    // this way either.
    connect(lbSites, &QListWidget::itemDoubleClicked, this, [this] {
        if (btnAccept->isEnabled()) btnAcceptClick();
    });
}

void TdlgVXSelectSite::Fill(const std::vector<int>& Positions) {
    lbSites->clear();
    for (int i : Positions) {
        auto* item = new QListWidgetItem(Q(DecodeOptionValue(Sites.ValueFromIndex(i))), lbSites);
        item->setData(Qt::UserRole, i);
    }
    // Clearing the list drops the chosen row, so the button has to follow.
    UpdateAccept();
}

void TdlgVXSelectSite::btnSearchClick() {
    // An empty search leaves the list as it is; Show All is the way back to the whole list.
    if (editSearchText->text().isEmpty()) return;
    Fill(FilterSites(Sites, editSearchText->text().toStdString()));
}

void TdlgVXSelectSite::btnShowAllClick() {
    Fill(FilterSites(Sites, ""));
}

void TdlgVXSelectSite::UpdateAccept() {
    QListWidgetItem* item = lbSites->currentItem();
    // A row can be current without being selected, and a site can lack a UIN; neither may be
    // accepted.
    btnAccept->setEnabled(item && item->isSelected() &&
                          !Sites.Names(item->data(Qt::UserRole).toInt()).empty());
}

void TdlgVXSelectSite::btnAcceptClick() {
    QListWidgetItem* item = lbSites->currentItem();
    if (!item) return;
    SiteUIN = Sites.Names(item->data(Qt::UserRole).toInt());
    accept();
}

bool SelectSite(QWidget* Owner, const std::string& Caption, const TOptionsList& Sites,
                std::string& SiteUIN) {
    SiteUIN.clear();
    TdlgVXSelectSite d(Owner);
    d.setWindowTitle(Q(Caption));
    d.Sites.Assign(Sites);
    // Sites has to be assigned before this call, as the rows are read from it.
    d.btnShowAllClick();
    if (d.exec() != QDialog::Accepted) return false;
    SiteUIN = d.SiteUIN;
    return !SiteUIN.empty();
}
