// The borderless picture shown during start-up; its hidden message panel can
// announce a long conversion. GUI thread only.
#pragma once

#include <QLabel>
#include <QWidget>
#include <vector>

#include "base/controls/unitGuiThread.h"

#include "base/controls/TBYControls.h"

// The start-up picture, with a message panel for long conversions.
class TfrmSplash : public QWidget {
public:
    explicit TfrmSplash(QWidget* parent = nullptr);
    ~TfrmSplash() override;
    QWidget* imgSplash;
    TTBYPanel* pnConvertingWSD;
    QWidget* imgMsgBackground;
    QLabel* labWSDConvert;
    // Puts Text into the message panel, sizes the panel to it and shows it.
    void ShowConvertingMessage(const QString& Text);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    std::vector<QPointer<QWidget>> FDisabled;
};
