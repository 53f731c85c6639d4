/*
 * Saves and restores window placements, tree column layouts and editor colours as short texts, and
 * hides a fixed set of editor tabs. Each kind has a writer and a reader that must agree on the
 * text format. The functions that work on the global MainOptions do without it when it is null:
 * saving and loading do nothing, and colours fall back to defaults. Window placements are restored
 * once, guarded by a flag shared within the file.
 */
#include "desktop/core/unitWindowLayouts.h"

#include "base/unitStrUtils.h"
#include "desktop/core/unitGlobals.h"
#include "platform/rtl/SysUtils.h"

// ---- Placements ---------------------------------------------------------------

std::string GetFormPlacement(const TPlacementTarget& Form) {
    // Gives a text such as "State:D L:10 T:20 W:800 H:600". Maximised takes precedence over the
    // centred positions. An exception yields an empty text, which SetFormPlacement ignores.
    try {
        std::string state;
        if (Form.IsMaximized())
            state = "M";
        else if (Form.Position() == TFormPosition::ScreenCenter)
            state = "SC";
        else if (Form.Position() == TFormPosition::DesktopCenter)
            state = "DC";
        else
            state = "D";
        // The normal rectangle is stored even for a maximised window, so the size to return to is
        // not lost.
        const TPlacementRect r = Form.NormalRect();
        return "State:" + state + " L:" + IntToStr(r.Left) + " T:" + IntToStr(r.Top) +
               " W:" + IntToStr(r.Width) + " H:" + IntToStr(r.Height);
    } catch (...) {
        return std::string();
    }
}

// Applies a text from GetFormPlacement. A blank text changes nothing, and a coordinate that is
// absent or not a number is skipped while the others still apply.
void SetFormPlacement(TPlacementTarget& Form, const std::string& Text) {
    if (Trim(Text).empty()) return;
    // Starts from Designed, so that the stored coordinates apply; a centred position is set again
    // at the end if the state asks for it.
    Form.SetPosition(TFormPosition::Designed);
    const auto item = [&](const char* name, int32_t& value) {
        return TryStrToInt(GetPrefixedField(Text, name, ' '), value);
    };
    int32_t v = 0;
    if (item("L:", v)) Form.SetLeft(v);
    if (item("T:", v)) Form.SetTop(v);
    // A window of fixed size gets its stored position but keeps its own width and height.
    if (Form.IsSizeable()) {
        if (item("W:", v)) Form.SetWidth(v);
        if (item("H:", v)) Form.SetHeight(v);
    }
    const std::string state = GetPrefixedField(Text, "State:", ' ');
    if (SameText(state, "M")) {
        Form.SetMaximized(true);
    } else {
        // An absent or unknown state counts as an ordinary window that is not maximised.
        Form.SetMaximized(false);
        if (SameText(state, "SC")) Form.SetPosition(TFormPosition::ScreenCenter);
        if (SameText(state, "DC")) Form.SetPosition(TFormPosition::DesktopCenter);
    }
}

namespace {
// Set by the first restore that finds MainOptions, cleared by ResetFormPlacementsRestored.
bool PlacementsRestored = false;
}

void SaveFormPlacements(const std::vector<TPlacementTarget*>& Forms) {
    if (!MainOptions) return;
    for (TPlacementTarget* form : Forms)
        if (form) MainOptions->SetItems("Window_" + form->Name(), GetFormPlacement(*form));
}

void RestoreFormPlacements(const std::vector<TPlacementTarget*>& Forms) {
    if (PlacementsRestored || !MainOptions) return;
    // Set before the loop, so a window that fails does not lead to a second pass. A call made
    // while MainOptions is still null returns earlier and leaves the one chance unused.
    PlacementsRestored = true;
    for (TPlacementTarget* form : Forms) {
        if (!form) continue;
        // Each window has its own handler, so a failure in one does not stop the rest.
        try {
            SetFormPlacement(*form, MainOptions->Items("Window_" + form->Name()));
        } catch (...) {}
    }
}

void ResetFormPlacementsRestored() {
    PlacementsRestored = false;
}

// ---- Column layouts -----------------------------------------------------------

void SaveTreeColumns(TOptionsList& List, const TColumnTarget& Tree, const std::string& OrderKey,
                     const std::string& WidthKey) {
    // Both lists are built completely before the first is stored, so a failure while reading the
    // tree leaves the saved layout as it was.
    try {
        TStringList order, widths;
        for (int32_t i = 0; i < Tree.ColumnCount(); ++i) {
            const int32_t c = Tree.ColumnAtPosition(i);
            // Columns count from 1 in the text because 0 could not carry the minus sign that marks
            // a hidden column. Display order 2, 0, 1 with column 0 hidden is saved as "3,-1,2".
            order.Add(IntToStr(Tree.IsColumnVisible(c) ? c + 1 : -(c + 1)));
            // Widths follow display order too, so both lists share one index.
            widths.Add(IntToStr(Tree.ColumnWidth(c)));
        }
        List.SetItems(OrderKey, order.CommaText());
        List.SetItems(WidthKey, widths.CommaText());
    } catch (...) {}
}

void LoadTreeColumns(const TOptionsList& List, TColumnTarget& Tree, const std::string& OrderKey,
                     const std::string& WidthKey) {
    try {
        TStringList order, widths;
        order.SetCommaText(List.Items(OrderKey));
        widths.SetCommaText(List.Items(WidthKey));
        const int32_t count = Tree.ColumnCount();
        // Works from left to right: "3,-1,2" moves column 2 to position 0, column 0 to position 1
        // and hides it, then column 1 to position 2.
        for (int32_t p = 0; p < order.Count(); ++p) {
            int32_t entry = 0;
            if (!TryStrToInt(order.Strings(p), entry)) return;  // the rest is not read
            // An entry that names no column of this tree (the layout of an
            // older version, or a damaged text) is skipped.
            const int64_t column = (entry < 0 ? -int64_t(entry) : int64_t(entry)) - 1;
            // The number was widened to 64 bits because negating the smallest 32-bit value would
            // overflow. An entry of 0 comes out as -1 and is skipped here.
            if (column < 0 || column >= count || p >= count) continue;
            const auto c = static_cast<int32_t>(column);
            Tree.MoveColumn(c, p);
            if (entry < 0) Tree.HideColumn(c);
            // The width is looked up by position p, matching the save order. One that is not a
            // number ends the loading, and columns already handled keep their changes.
            if (Tree.CanResizeColumn(c) && p < widths.Count()) {
                int32_t width = 0;
                if (!TryStrToInt(widths.Strings(p), width)) return;
                Tree.SetColumnWidth(c, width);
            }
        }
    } catch (...) {}
}

void SaveTreeColumnsToConfig(const TColumnTarget& Tree, const std::string& OrderKey,
                             const std::string& WidthKey) {
    if (MainOptions) SaveTreeColumns(*MainOptions, Tree, OrderKey, WidthKey);
}

void LoadTreeColumnsFromConfig(TColumnTarget& Tree, const std::string& OrderKey,
                               const std::string& WidthKey) {
    if (MainOptions) LoadTreeColumns(*MainOptions, Tree, OrderKey, WidthKey);
}

// ---- Colours ------------------------------------------------------------------

std::string ColorToHex(TColor Color) {
    // Red sits in the lowest byte but comes first in the text, so 0x0000FF is written as "FF0000".
    const uint32_t r = Color & 0xFF, g = (Color >> 8) & 0xFF, b = (Color >> 16) & 0xFF;
    return IntToHex(int64_t((r << 16) | (g << 8) | b), 6);
}

TColor HexToColor(const std::string& Text) {
    int64_t n = 0;
    // The "$" marks the number as hexadecimal for the converter. Text that is not a number, or a
    // negative one, becomes 0, which is black.
    if (!TryStrToInt64("$" + Trim(Text), n) || n < 0) n = 0;
    // Only the lowest 24 bits count. "FF8000" splits into FF, 80 and 00 and is returned as
    // 0x0080FF.
    const uint32_t r = uint32_t(n >> 16) & 0xFF, g = uint32_t(n >> 8) & 0xFF,
                   b = uint32_t(n) & 0xFF;
    return r | (g << 8) | (b << 16);
}

void GetFontLevel(int32_t N, TColor& FontColor, TColor& BackColor) {
    const std::string v =
        MainOptions ? Trim(MainOptions->Items("PEFontLevel_" + IntToStr(N))) : std::string();
    const std::string font = Trim(GetField(v, 0, '|'));
    const std::string back = Trim(GetField(v, 1, '|'));
    // The two colours fall back separately, black for the font and white for the background, when
    // a part is not six characters long. Six characters that are not hexadecimal pass this test
    // and come out black from HexToColor.
    FontColor = font.size() == 6 ? HexToColor(font) : clBlack;
    BackColor = back.size() == 6 ? HexToColor(back) : clWhite;
}

void SetFontLevel(int32_t N, TColor FontColor, TColor BackColor) {
    if (MainOptions)
        MainOptions->SetItems("PEFontLevel_" + IntToStr(N),
                              ColorToHex(FontColor) + "|" + ColorToHex(BackColor));
}

TFontLevels GetFontLevels() {
    TFontLevels levels;
    // Level numbers start at 1 and array indexes at 0, hence n - 1; SetFontLevels uses the same
    // shift.
    for (int32_t n = 1; n <= 4; ++n) GetFontLevel(n, levels[n - 1].first, levels[n - 1].second);
    return levels;
}

void SetFontLevels(const TFontLevels& Levels) {
    for (int32_t n = 1; n <= 4; ++n) SetFontLevel(n, Levels[n - 1].first, Levels[n - 1].second);
}

// ---- Hidden editor tabs -------------------------------------------------------

namespace {
// Each entry is an editor prefix joined to a tab caption. They are compared exactly, case
// included, so a renamed caption would make its tab visible again.
constexpr const char* HiddenEditorTabs[] = {
    "Company_Editor Tab Private",        "Company_Editor Tab Accounts",
    "Company_Editor Tab Comments",       "Product_Editor Tab Passwords",
    "Product_Editor Tab Version Listed", "Product_Editor Tab Version Submitted",
    "Product_Editor Tab Date Submitted", "Product_Editor Tab Search Results",
    "Product_Editor Tab Search Flag",    "Product_Editor Tab Category",
};
}

bool IsEditorTabVisible(const std::string& Key) {
    for (const char* hidden : HiddenEditorTabs)
        if (Key == hidden) return false;
    return true;
}

void ApplyTabVisibility(const std::string& Prefix, TTabTarget& TabControl) {
    // Prefix and caption are joined with nothing between them, so Prefix must carry its closing
    // space, as in "Company_Editor Tab ".
    for (int32_t i = 0; i < TabControl.TabCount(); ++i)
        TabControl.SetTabVisible(i, IsEditorTabVisible(Prefix + TabControl.TabCaption(i)));
    if (TabControl.TabCount() > 0) TabControl.SetActiveTab(0);
}
