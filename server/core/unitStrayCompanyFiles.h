// Company database files that no company names. A server killed while it
// added a company (the company's file made, its main record not yet
// committed) leaves such a file behind; the company's record is rolled back
// and the file stays, unused, until a company of that name is added again.
// At start-up they are moved aside, never deleted: a file may be the only
// copy of a company removed from the main database by mistake.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Moves aside every "*.cdb" file of the local folders of DBPathSetting (the
// "|"-separated folders of "QXRemoteDBPath"; folders on a Firebird server
// are left alone) whose name is no company's of the "main.rdb" in the same
// folder. A folder whose main database is missing or cannot be read is left
// as it is, and so is a file that another process holds open. Each file
// moved gets the suffix ".old-<date and time>" and one line through Log.
// The companies of such a main database whose file is not there are named
// in one line through Log as well. Returns the names the files were given.
std::vector<std::string> MoveAsideStrayCompanyFiles(
    const std::string& DBPathSetting, const std::function<void(const std::string&)>& Log);

// Logs one "[Error]" line for each identifier that more than one company or
// product row of a "main.rdb" of DBPathSetting holds, naming those rows; such
// rows are reported, never merged; and one for each product whose company
// has no row (command 15 deletes such a product). Returns the number of
// lines logged.
int ReportSharedProfileUINs(const std::string& DBPathSetting,
                            const std::function<void(const std::string&)>& Log);
