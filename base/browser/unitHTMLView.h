// The modal window that shows an HTML text under a bold description line
// with a row of buttons the caller names; the caller reads back which button
// closed it. Also the two loaders its callers share.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <string>
#include <vector>

#include "base/browser/unitEmbeddedBrowser.h"
#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"

class TfrmHTMLView : public QDialog {
public:
    // Buttons: captions separated by "|" (an empty caption leaves its place
    // empty); DefaultResult: what ChosenButton holds when the window closes
    // without a button.
    TfrmHTMLView(QWidget* Owner, const std::string& Buttons, const std::string& DefaultResult);

    TTBYPanel* tntpnltop;
    QLabel* lDescription;
    QLabel* imgmain;
    TEmbeddedBrowser* embdwbmain;
    TTBYPanel* tntpnlbottom;

    std::string ChosenButton;
    // The buttons in caption order (null for an empty caption).
    const std::vector<TTBYButton*>& Buttons() const { return FButtons; }
    int ButtonWidth() const { return FButtonWidth; }

    void ButtonClick(TTBYButton* Button);
    // While busy (a page is being loaded or read) the buttons are off and
    // the window cannot be closed.
    void SetBusy(bool Busy);
    bool Busy() const { return FBusy; }

protected:
    void done(int r) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void PlaceButtons();
    std::string FButtons_;
    std::string FDefaultResult;
    int FButtonCount = 0;
    int FButtonWidth = 75;
    bool FChosen = false;
    bool FBusy = false;
    std::vector<TTBYButton*> FButtons;
};

// Keeps a window from being closed or used while the program waits for a
// page (the wait runs the event loop, so a close would free the window
// under the waiting code); undone when the guard goes. Window may be nil.
class TBrowserWaitGuard : public QObject {
public:
    explicit TBrowserWaitGuard(QWidget* Window);
    ~TBrowserWaitGuard() override;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    QPointer<QWidget> FWindow;
    bool FWasEnabled = true;
};

// The file's first bytes, at most 1,000,000; empty when it does not exist,
// cannot be read or is empty. With NulToBlank each zero byte becomes a blank.
// A save of the file cut short that cannot be put back is shown to the user.
std::string LoadFileToString(const std::string& FileName, bool NulToBlank);

// Shows Html in Browser and waits until it is loaded; false when no browser
// is given or the page does not load.
bool LoadHTMLIntoBrowser(const std::string& Html, TEmbeddedBrowser* Browser);
