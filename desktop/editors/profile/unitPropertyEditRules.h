// What the in-place editors of the field tree decide without a window: which
// editor a field gets, how its extra button is described, what the copy
// buttons copy, how an edit mask of the definitions reads in Qt's terms,
// what a typed text or number becomes when it is stored, and what the
// long-text dialog is opened with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/editors/profile/unitProfileFields.h"

enum class TInplaceEditorKind { None, LineEdit, Pseudo, FixedCombo, Combo, Date, Mask, Spin };

// PC_MultiLine or ForceMemoEditor "TRUE", or PC_MaxLength of 150 or more.
bool IsLongText(const TProfileFields& Fields, const vtItemsRec& Node);
// The editor of a field's value kind; texts that are long, multi-line or
// opened with Shift held get the pseudo editor ("..." and a dialog).
TInplaceEditorKind EditorKindFor(const TProfileFields& Fields, const vtItemsRec& Node,
                                 bool ShiftHeld);

// "ShowExtraButton_1": tag|image|caption|hint. Not Valid when blank or the
// tag is no whole number; Image -1 for none.
struct TExtraButtonSpec {
    bool Valid = false;
    int Tag = 0;
    int Image = -1;
    std::string Caption, Hint;  // UTF-8
};
TExtraButtonSpec ParseExtraButton(const std::string& Text);

// The extra buttons that copy one profile value into another.
struct TCopyAction {
    int Tag;
    const char* Source;
    const char* Target;
    const char* SourceName;  // nullptr: an empty source is copied too
    bool StripTags;
};
const TCopyAction* CopyActionFor(int Tag);
// Copies as the action says; false (nothing stored) with Message set when
// the source is blank and the action refuses that.
bool RunCopyAction(TProfileFields& Fields, const TCopyAction& Action, std::string& Message);
// The size of a file in megabytes as the video size field keeps it: two
// decimals with '.', "0.00" for an empty file.
std::string MegabytesText(int64_t Bytes);

// An edit mask of the definitions ("!99/99/0000;1;_") in Qt's input-mask
// terms ("00/00/9999;_"), and whether the stored text keeps the literals.
struct TQtMask {
    std::string InputMask;
    bool KeepLiterals = true;
    char Blank = '_';
};
TQtMask ConvertEditMask(const std::string& Mask);
// The text a mask edit stores: Display is the edit's whole text with blanks
// in the empty places; literals dropped unless the mask keeps them.
std::string MaskedText(const TQtMask& Mask, const std::u16string& Display);

// A typed one-line text as it is stored: trimmed, the typographic dash and
// quote replaced, line breaks made blanks unless MultiLine.
std::string StoredLineText(const std::string& Text, bool MultiLine);
// A whole number forced into Min..Max unless both are 0.
int64_t ClampToLimits(int64_t Value, int64_t Min, int64_t Max);

// The select items and the captions a mapping gives them.
std::vector<std::string> SplitVariants(const std::string& Text);
std::string MappedCaption(const std::string& Mapping, const std::string& Value);
// The stored value of a shown caption: the first mapping entry whose text
// equals it, else the caption itself.
std::string MappedValue(const std::string& Mapping, const std::string& Caption);

// What the long-text dialog is opened with for a text field, or for one of
// the two alias lists.
struct TTextDialogArgs {
    std::string Caption, Description, FieldName;
    int HardLimit = -1;
    bool CheckControlChars = true;
    bool ShowPreview = false;
    bool ShowWordCounter = false;
    bool CheckNonAscii = false;
    bool ForceMemo = false;
    bool MultiLine = false;
    int CounterMax = 0;
};
TTextDialogArgs TextDialogArgs(const TProfileFields& Fields, const vtItemsRec& Node);
TTextDialogArgs AliasDialogArgs(const TProfileFields& Fields, const vtItemsRec& Node);
