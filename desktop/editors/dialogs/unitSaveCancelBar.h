// The buttons that close an editor: Save, Cancel and, where the editor has
// help, Help, at the right end of its button bar.
#pragma once

#include <functional>

class QBoxLayout;
class QWidget;
class TTBYButton;

struct TSaveCancelBar {
    // What the buttons do; a Help button is made only when Help is set.
    std::function<void()> Save{}, Cancel{}, Help{};
    // The Save button's object name (Cancel is "btnCancel", Help "btnHelp").
    const char* SaveName = "btnAccept";
    // The tooltips "Accept changes" and "Discard changes and close window".
    bool Hints = true;
    // The buttons' least width; 0 leaves them their own.
    int MinWidth = 80;
};

struct TSaveCancelButtons {
    TTBYButton* Save = nullptr;
    TTBYButton* Cancel = nullptr;
    TTBYButton* Help = nullptr;  // nullptr without help
};

// Adds a stretch, then the buttons of Bar (children of Parent, in that
// order) to the end of Layout.
TSaveCancelButtons AddSaveCancelButtons(QWidget* Parent, QBoxLayout* Layout,
                                        const TSaveCancelBar& Bar);
