/*
 * Turns definition settings and typed text into editor choices, dialog arguments and values ready
 * to store. The functions share no changing state, and only RunCopyAction writes to a profile.
 * ConvertEditMask and MaskedText belong together: the first builds a Qt mask, and the second reads
 * that same mask back to tell literals from typed characters. MappedCaption and MappedValue look
 * through one name=value text in opposite directions, both falling back to their input.
 */
#include "desktop/editors/profile/unitPropertyEditRules.h"

#include <cmath>
#include <limits>

#include "base/unitStrUtils.h"
#include "desktop/editors/profile/unitProfileRepairs.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Blanks around the word and its letter case are ignored; anything else, an empty setting
// included, counts as false.
bool IsTrue(const std::string& S) {
    return SameText(Trim(S), "TRUE");
}

bool StartsWithNoCase(const std::string& S, const std::string& Prefix) {
    return LowerCase(S).rfind(LowerCase(Prefix), 0) == 0;
}

constexpr const char* kProgramName = "Program_Info/Program_Name";

// The copy buttons: tag, source, target, the source's name in the refusal.
constexpr TCopyAction kCopyActions[] = {
    {2, "Press_Release/Headline", "Velocast/Press_Release_Search_String", nullptr, false},
    {3, "NewsFeed/NewsFeed_Title", "Velocast/NewsFeed_Search_String", nullptr, false},
    {4, "Program_Info/Program_Name", "Site/Site_Site_Title", "Product name", false},
    {5, "Web_Info/Application_URLs/Application_Info_URL", "Site/Site_Site_URL",
     "Application Info page URL", false},
    {6, "Program_Descriptions/English/Char_Desc_80", "Site/Site_Description_100",
     "Product 80 character description", false},
    {7, "Program_Descriptions/English/Char_Desc_250", "Site/Site_Description_250",
     "Product 250 character description", false},
    {8, "Program_Descriptions/English/Char_Desc_450", "Site/Site_Description_450",
     "Product 450 character description", false},
    {9, "Program_Descriptions/English/Keywords", "Site/Site_Keywords", "Product English Keywords",
     false},
    {15, "Press_Release/Press_Release", "Press_Release/Press_Release_Plain", "Press Release", true},
};

// Delphi's mask characters and Qt's for the same input.
struct TMaskChar {
    char Delphi, Qt;
};
// The digit marks swap: Delphi's 0 demands a digit and its 9 lets one be missing, while Qt uses 9
// and 0 the other way round. Copied unchanged, optional places would become required and required
// ones optional.
constexpr TMaskChar kMaskChars[] = {{'L', 'A'}, {'l', 'a'}, {'A', 'N'}, {'a', 'n'}, {'C', 'X'},
                                    {'c', 'x'}, {'0', '9'}, {'9', '0'}, {'#', '#'}};
constexpr const char* kQtSpecial = "AaNnXx90Dd#HhBb><!\\[]{}";

// Knows just the input characters the table can produce. Other Qt input letters, such as D or H,
// reach a converted mask only escaped, and MaskedText deals with an escape before asking here.
bool IsQtInputChar(char C) {
    for (const auto& m : kMaskChars)
        if (m.Qt == C) return true;
    return false;
}

}  // namespace

bool IsLongText(const TProfileFields& Fields, const vtItemsRec& Node) {
    return IsTrue(Fields.NodeScriptValue(Node, "PC_MultiLine")) ||
           IsTrue(Fields.NodeEditorValue(Node, "ForceMemoEditor")) ||
           ParseIntLoose(Fields.NodeScriptValue(Node, "PC_MaxLength"), 0) >= 150;
}

TInplaceEditorKind EditorKindFor(const TProfileFields& Fields, const vtItemsRec& Node,
                                 bool ShiftHeld) {
    switch (Node.ValueKind) {
        case vkString:
        case vkUTF8String:
            // Shift matters for the two text kinds only; the other kinds ignore it.
            return ShiftHeld || IsLongText(Fields, Node) ? TInplaceEditorKind::Pseudo
                                                         : TInplaceEditorKind::LineEdit;
        case vkFixedSelect:
            return TInplaceEditorKind::FixedCombo;
        case vkSelect:
            return TInplaceEditorKind::Combo;
        case vkDate:
            return TInplaceEditorKind::Date;
        case vkMask:
            return TInplaceEditorKind::Mask;
        case vkInteger:
            return TInplaceEditorKind::Spin;
        case vkMultiSelect:
        case vkVirtual:
            return TInplaceEditorKind::Pseudo;
        default:
            return TInplaceEditorKind::None;
    }
}

// "5||Copy" gives Tag 5, Image -1, Caption "Copy" and an empty Hint. The early returns leave Valid
// false, so callers must test Valid before using the rest.
TExtraButtonSpec ParseExtraButton(const std::string& Text) {
    TExtraButtonSpec spec;
    if (Trim(Text).empty()) return spec;
    std::vector<std::string> parts = SplitFields(Text, '|');
    // Missing parts become empty strings and surplus ones are dropped, which keeps the four
    // indexes below in range.
    parts.resize(4);
    int64_t tag = 0;
    // The range is tested before the cast to int, since a tag beyond 32 bits could otherwise be
    // cut down to another button's number.
    if (!TryStrToInt64(Trim(parts[0]), tag) || tag < INT32_MIN || tag > INT32_MAX) return spec;
    spec.Tag = int(tag);
    int64_t image = -1;
    if (!Trim(parts[1]).empty() && !TryStrToInt64(Trim(parts[1]), image)) image = -1;
    // An unreadable, negative or oversized image only costs the button its picture; unlike a bad
    // tag, it does not make the button invalid.
    spec.Image = image < 0 || image > INT32_MAX ? -1 : int(image);
    spec.Caption = parts[2];
    spec.Hint = parts[3];
    spec.Valid = true;
    return spec;
}

// The result points into the constant table, so callers never free it; an unlisted tag gives
// nullptr.
const TCopyAction* CopyActionFor(int Tag) {
    for (const auto& a : kCopyActions)
        if (a.Tag == Tag) return &a;
    return nullptr;
}

bool RunCopyAction(TProfileFields& Fields, const TCopyAction& Action, std::string& Message) {
    Message.clear();
    std::string value;
    bool utf8 = false;
    // A failed read counts as an empty source. Actions with a SourceName then refuse, while the
    // others, such as tag 2, go on and write an empty text over the target.
    if (!Fields.ReadFieldValue(Action.Source, value, "", utf8)) value.clear();
    if (Action.SourceName && Trim(value).empty()) {
        Message = std::string("Cannot copy value from ") + Action.SourceName + "." + "\r\n" +
                  "The field is empty as well.";
        return false;
    }
    if (Action.StripTags) value = DeleteHTMLTags(value);
    // Message is still empty here, which tells a false from WriteFieldValue apart from the refusal
    // above.
    return Fields.WriteFieldValue(Action.Target, value, "");
}

// 1572864 bytes divided by 1048576 is 1.5, shown as "1.50". Negative sizes are treated like an
// empty file.
std::string MegabytesText(int64_t Bytes) {
    if (Bytes <= 0) return "0.00";
    return PlainFloatText(double(Bytes) / 1048576.0, 'f', 2);
}

// "(000) 000;0;_" becomes "(999) 999;_" with KeepLiterals false. Only a "0" in the second field
// turns the literals off, and a missing or empty third field leaves the blank at '_'.
TQtMask ConvertEditMask(const std::string& Mask) {
    TQtMask out;
    const std::vector<std::string> fields = SplitFields(Mask, ';');
    const std::string& m = fields[0];
    if (fields.size() > 1 && Trim(fields[1]) == "0") out.KeepLiterals = false;
    if (fields.size() > 2 && !fields[2].empty()) out.Blank = fields[2][0];
    std::string qt;
    for (size_t i = 0; i < m.size(); ++i) {
        const char c = m[i];
        if (c == '!') continue;  // Qt keeps blanks where they are typed
        // The pair has to be tested before a single '<'. Otherwise it would come out as lower case
        // followed by upper case instead of Qt's '!', which ends case conversion.
        if (c == '<' && i + 1 < m.size() && m[i + 1] == '>') {
            qt += '!';
            ++i;
            continue;
        }
        if (c == '<' || c == '>') {
            qt += c;
            continue;
        }
        if (c == '\\') {
            // The escaped character is consumed with its backslash so the next round cannot map
            // it: "\0" stays a literal zero. A backslash at the very end is dropped.
            if (i + 1 < m.size()) qt += std::string("\\") + m[++i];
            continue;
        }
        // The Delphi table is asked first. A literal N is no Delphi mark but is one in Qt, so it
        // falls through and becomes "\N", while a slash passes as it is.
        bool mapped = false;
        for (const auto& mc : kMaskChars)
            if (mc.Delphi == c) {
                qt += mc.Qt;
                mapped = true;
                break;
            }
        if (mapped) continue;
        // Anything else is a literal; Qt's own mask characters are escaped.
        if (std::string(kQtSpecial).find(c) != std::string::npos) qt += '\\';
        qt += c;
    }
    out.InputMask = qt + ";" + out.Blank;
    return out;
}

// With the mask "(999) 999;_" and the display "(555) 12_", places 0, 4 and 5 are literals and the
// last place is blank. The result is "55512" without literals and "(555) 12" with them.
std::string MaskedText(const TQtMask& Mask, const std::u16string& Display) {
    // Which places of the display are literals, read from the Qt mask.
    std::vector<bool> literal;
    // The last ';' starts the blank suffix that ConvertEditMask appended; left in, it would be
    // counted as two more places.
    const std::string& m = Mask.InputMask.substr(0, Mask.InputMask.rfind(';'));
    for (size_t i = 0; i < m.size(); ++i) {
        const char c = m[i];
        // Case switches take up no place in the display, so counting them would shift the literal
        // flags after them.
        if (c == '<' || c == '>' || c == '!') continue;
        if (c == '\\') {
            ++i;
            literal.push_back(true);
            continue;
        }
        literal.push_back(!IsQtInputChar(c));
    }
    std::u16string out;
    for (size_t i = 0; i < Display.size(); ++i) {
        // Characters beyond the end of the mask are treated as typed input.
        const bool lit = i < literal.size() && literal[i];
        if (lit && !Mask.KeepLiterals) continue;
        // The cast through unsigned char keeps a blank above 127 from being sign-extended into a
        // different UTF-16 unit. A kept literal that equals the blank is not dropped.
        if (!lit && Display[i] == char16_t(static_cast<unsigned char>(Mask.Blank))) continue;
        out += Display[i];
    }
    return WideStringToUTF8(out);
}

// Each CR or LF is replaced separately, so a CR LF pair that reaches the loop becomes two blanks.
std::string StoredLineText(const std::string& Text, bool MultiLine) {
    std::u16string wide = UTF8ToWideString(Trim(Text));
    FixTypography(wide, !MultiLine);
    if (!MultiLine)
        for (char16_t& c : wide)
            if (c == u'\r' || c == u'\n') c = u' ';
    return Trim(WideStringToUTF8(wide));
}

// A single zero is a real limit: -3 within 0 to 10 gives 0.
int64_t ClampToLimits(int64_t Value, int64_t Min, int64_t Max) {
    if (Min == 0 && Max == 0) return Value;
    if (Value < Min) return Min;
    if (Value > Max) return Max;
    return Value;
}

// Empty text gives no items at all, whatever SplitFields would make of it.
std::vector<std::string> SplitVariants(const std::string& Text) {
    if (Text.empty()) return {};
    return SplitFields(Text, '|');
}

// A value the mapping has no caption for is shown as it is, so unknown stored data stays visible.
std::string MappedCaption(const std::string& Mapping, const std::string& Value) {
    if (Trim(Mapping).empty()) return Value;
    const std::string shown = OptionOf(Mapping, Value);
    return shown.empty() ? Value : shown;
}

// With the lines "1=Yes" and "2=No", the caption "No" gives "2" and "Maybe" stays "Maybe". The
// comparison is exact, and lines without a name are skipped so that they cannot turn a caption
// into an empty value.
std::string MappedValue(const std::string& Mapping, const std::string& Caption) {
    if (Trim(Mapping).empty()) return Caption;
    TStringList l;
    l.SetText(Mapping);
    for (int i = 0; i < l.Count(); ++i)
        if (!l.Names(i).empty() && l.ValueFromIndex(i) == Caption) return l.Names(i);
    return Caption;
}

TTextDialogArgs TextDialogArgs(const TProfileFields& Fields, const vtItemsRec& Node) {
    TTextDialogArgs a;
    a.Caption = Fields.NodeEditorValue(Node, "DialogCaption");
    if (Trim(a.Caption).empty()) a.Caption = "Edit \"" + Node.Caption + "\"";
    a.Description = Fields.NodeEditorValue(Node, "DialogDescription");
    if (Trim(a.Description).empty()) a.Description = Fields.NodeEditorValue(Node, "Description");
    a.HardLimit = Node.ProfilePath == kProgramName ? 150 : -1;
    a.CheckControlChars = true;
    a.ShowPreview = IsTrue(Fields.NodeEditorValue(Node, "ShowPreviewAsHTMLButton"));
    a.ShowWordCounter = IsTrue(Fields.NodeEditorValue(Node, "ShowWordsCounter"));
    // True for English descriptions and for paths outside the descriptions group;
    // "Program_Descriptions/German/Keywords" fails both tests and may hold non-ASCII letters
    // unmarked.
    a.CheckNonAscii = StartsWithNoCase(Node.ProfilePath, "Program_Descriptions/English/") ||
                      !StartsWithNoCase(Node.ProfilePath, "Program_Descriptions/");
    a.ForceMemo = IsTrue(Fields.NodeEditorValue(Node, "ForceMemoEditor"));
    a.MultiLine = IsTrue(Fields.NodeScriptValue(Node, "PC_MultiLine"));
    a.CounterMax = int(ParseIntLoose(Fields.NodeScriptValue(Node, "PC_MaxLength"), 0));
    a.FieldName = Node.Caption;
    return a;
}

// Unlike TextDialogArgs, this takes the caption and description without a fallback, so blank
// settings stay blank, and the memo and multi-line modes are fixed instead of read from the node.
TTextDialogArgs AliasDialogArgs(const TProfileFields& Fields, const vtItemsRec& Node) {
    TTextDialogArgs a;
    a.Caption = Fields.NodeEditorValue(Node, "DialogCaption");
    a.Description = Fields.NodeEditorValue(Node, "DialogDescription");
    a.HardLimit = -1;
    a.CheckControlChars = false;
    a.ForceMemo = a.MultiLine = true;
    a.CounterMax = -1;
    a.FieldName = Node.Caption;
    return a;
}
