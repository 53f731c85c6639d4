// The site picker of the Varilex editors: one download site out of a list,
// with a search by part of the site's name.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <string>
#include <vector>

#include "base/controls/TBYButtons.h"
#include "base/unitOptionsList.h"

// The positions in Sites (UIN = name) of the sites whose name holds Text,
// ignoring case; every site for an empty Text.
std::vector<int> FilterSites(const TOptionsList& Sites, const std::string& Text);

class TdlgVXSelectSite : public QDialog {
public:
    explicit TdlgVXSelectSite(QWidget* Parent = nullptr);

    QLineEdit* editSearchText;
    TTBYButton* btnSearch;
    TTBYButton* btnShowAll;
    QListWidget* lbSites;
    TTBYButton* btnAccept;
    TTBYButton* btnCancel;

    TOptionsList Sites;
    std::string SiteUIN;

    void Fill(const std::vector<int>& Positions);
    void btnSearchClick();
    void btnShowAllClick();
    void btnAcceptClick();
    void UpdateAccept();
};

// True when a site was chosen and its UIN is not empty; SiteUIN is cleared
// first and set to the chosen site's UIN.
bool SelectSite(QWidget* Owner, const std::string& Caption, const TOptionsList& Sites,
                std::string& SiteUIN);
