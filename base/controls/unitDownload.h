// The transfer window: shows a download, form post or FTP upload with its
// progress, speed, estimated time and a Cancel button, and turns the result
// code into a text. GUI thread only: the entry routines keep the window
// responsive while they wait for the transfer.
#pragma once

#include <QLabel>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/controls/TBYButtons.h"
#include "base/controls/TBYControls.h"
#include "base/controls/unitGuiThread.h"
#include "base/unitInet.h"
#include "platform/rtl/Classes.h"

class TfrmDownload : public QWidget {
public:
    explicit TfrmDownload(QWidget* owner = nullptr);
    ~TfrmDownload() override;

    TTBYPanel* sbMain;
    QLabel* sbMainPanel;
    TTBYPanel* tbypDownload;
    QWidget* ImgBackground;
    QWidget* aniMain;
    QLabel *Label1, *Label2, *Label3, *Label4, *Label5;
    QLabel *stURL, *stFileName, *stTime, *stSpeed, *stCounter;
    TTBYPanel* pbMain;
    TTBYPanel* pbGlobal;
    TTBYButton* btnCancel;

    int32_t DownloadFile(std::string& URL, const std::string& FileName, bool Overwrite,
                         bool Passive, const TStrings* PostData);
    int32_t UploadFile(const std::string& URL, const std::string& FileName, const std::string& User,
                       const std::string& Password, bool Passive, bool KeepSession,
                       TInetFTPSecurity Security);
    int32_t PostForm(const std::string& URL, const TStrings* Fields, const std::string& FileName,
                     bool Passive);
    void SetFileCount(int Count);
    void TransferProgress(int64_t Done, int64_t Total, int32_t State);
    static void GetErrorText(int32_t Code, std::string& Text);
    void btnCancelClick();

    bool Cancelled() const { return FCancel.load(); }
    int FileCount() const { return FFileCount; }
    int FilesDone() const { return FFilesDone; }
    // How many times the labels were refreshed (for tests).
    int Refreshes() const { return FRefreshes; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void Prepare(bool upload, const std::string& url, const std::string& fileName);
    void FileDone();
    void SetAnimation(bool on);
    // Runs Transfer with the form's progress callback, the animation on and
    // the cancel flag cleared; keeps and returns its result.
    int32_t RunTransfer(const std::function<int32_t(const TInetProgress&)>& Transfer);

    std::atomic<bool> FCancel{false};
    bool FUpload = false;
    int FFileCount = 1;
    int FFilesDone = 0;
    std::string FURL;
    int32_t FLastResult = 0;
    uint32_t FStart = 0;
    uint32_t FLastRefresh = 0;
    bool FRefreshed = false;
    int FRefreshes = 0;
    std::vector<QPointer<QWidget>> FDisabled;
};

// A path for display: at most 40 characters, the last element kept.
std::string ShortenPathText(const std::string& Path);

int32_t DownloadFileWithProgress(std::string& URL, const std::string& FileName, bool Overwrite,
                                 bool Passive, const TStrings* PostData, std::string& ErrorText);
int32_t UploadFileWithProgress(const std::string& URL, const std::string& FileName,
                               const std::string& User, const std::string& Password, bool Passive,
                               bool KeepSession, TInetFTPSecurity Security, std::string& ErrorText);
int32_t PostFormWithProgress(const std::string& URL, const TStrings* Fields,
                             const std::string& FileName, bool Passive, bool Unused,
                             std::string& ErrorText);

// What a failed transfer tells the user: what could not be done, with which
// host, and why ("Could not upload the PAD file to ftp.example.com:
// Connection failed (the attempt to connect to the server failed)", then the
// address with any password masked). Error is the transfer's text, Code a
// WinInet code (0: none) and Response the server's last words, if any.
std::string TransferFailedText(const std::string& What, const std::string& URL,
                               const std::string& Error, int32_t Code = 0,
                               const std::string& Response = std::string());
// The host of an address ("ftp://user@host:21/x" -> "host"); empty for none.
std::string TransferHost(const std::string& URL);
