// The list of submission sites the Varilex editors offer: fetched once per
// editor run from the sites repository and kept for the rest of the run.
#pragma once

#include <QWidget>
#include <string>

#include "platform/rtl/Classes.h"

// List takes SiteListText when it is not blank; otherwise the list is
// fetched ("Sites Repository" + "sitelist.php" into "sitelist.dat" of the
// temporary folder), its text kept in SiteListText. A failed transfer or an
// unreadable file is shown over Owner. False when no list could be had, so
// callers can tell an empty list from a failure (they go on with an empty
// list either way).
bool GetSiteList(QWidget* Owner, std::string& SiteListText, TStrings& List);
