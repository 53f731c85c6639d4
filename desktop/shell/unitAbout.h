// The About window: the program's name, version and build, the credits, and
// links to the product's site and the maker's contact address.
#pragma once

#include <QDialog>
#include <QLabel>
#include <functional>
#include <string>

#include "base/controls/TBYButtons.h"

// The version the window shows before the build number.
inline constexpr const char* AboutVersion = "2.0";

// A label that reads as a link: blue under the mouse, black otherwise; a
// click runs OnClick.
class TAboutLink : public QLabel {
public:
    explicit TAboutLink(QWidget* Parent = nullptr);
    std::function<void()> OnClick;
    bool Hot() const { return FHot; }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void SetHot(bool on);
    bool FHot = false;
};

class TfrmAbout : public QDialog {
public:
    explicit TfrmAbout(QWidget* Parent = nullptr);

    QLabel* lText;
    TAboutLink* lSite;
    TAboutLink* lMail;
    TTBYButton* btnOk;

    // The address the site link opens (option "Home_URL") and the contact
    // address (option "Support_Email"), each with its default.
    static std::string SiteAddress();
    static std::string ContactAddress();
    // "mailto:" + address + "?subj=" + the program's name.
    static std::string MailLink();
    // The window's text: name, version, build, an empty line, the credits.
    static QString AboutText();

    // Where the links go; the desktop's opener unless a test sets another.
    static void SetLinkOpener(std::function<bool(const std::string&)> Opener);

protected:
    void showEvent(QShowEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
};
