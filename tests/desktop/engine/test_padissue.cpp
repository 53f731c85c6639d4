/*
 * Checks how one issue row of a PAD check becomes a TPADIssue and how issues are stored. Rows of
 * text are split into option lists, LoadFromOptions turns such a list into the fields of an issue,
 * and SaveToStream and LoadFromStream carry those fields through a binary form. The tests pin the
 * defaults for missing keys, the different text encodings of the fields, the exact bytes and order
 * of the stream, and the list's ability to rebuild its issues from a stream.
 */
#include <gtest/gtest.h>

#include "base/unitMemoryStream.h"
#include "desktop/engine/unitPADIssue.h"
#include "platform/rtl/CodePage.h"

namespace {

TEST(PADIssue, RowDefaults) {
    TOptionsList row;
    row.SetItems("FieldName", "Program_Info/Program_Name");
    row.SetItems("Description", "Too long");
    TPADIssue i;
    EXPECT_EQ(i.DblClickAction, -1);  // cleared
    // With false the row keeps its keys, so Count is still 2 below; with true each key is removed
    // as it is read.
    i.LoadFromOptions(&row, false);
    EXPECT_EQ(i.IssueKind, ikNone);
    EXPECT_EQ(i.IssueIcon, -1);
    EXPECT_EQ(i.DblClickAction, 0);  // read from a row
    EXPECT_EQ(i.FieldName, "Program_Info/Program_Name");
    EXPECT_EQ(i.Description, u"Too long");
    EXPECT_EQ(row.Count(), 2);

    // A missing IssueKind gave ikNone above, but text that is no number gives -1.
    row.SetItems("IssueKind", "abc");
    row.SetItems("DblClickAction", "1");
    i.LoadFromOptions(&row, true);
    EXPECT_EQ(i.IssueKind, -1);
    EXPECT_EQ(i.DblClickAction, 1);
    EXPECT_EQ(row.Count(), 0);  // every key was taken out
    // A null row changes nothing: DblClickAction stays 1 instead of going back to the row default
    // of 0.
    i.LoadFromOptions(nullptr, true);
    EXPECT_EQ(i.DblClickAction, 1);
}

TEST(PADIssue, DescriptionIsUtf8AndHintIsCodePage) {
    const std::string cyr = "\xD0\x96";  // one letter in UTF-8
    TOptionsList row;
    row.SetItems("Description", cyr);
    row.SetItems("Hint", cyr);
    TPADIssue i;
    i.LoadFromOptions(&row, false);
    EXPECT_EQ(i.Description, u"\u0416");
    // The same two bytes are one character in Description but two in Hint, which is converted
    // through the ANSI code page and not as UTF-8.
    EXPECT_EQ(i.Hint, MultiByteToWide(cyr, CP_ACP));
    EXPECT_EQ(i.Hint.size(), 2u);
}

TEST(PADIssue, StreamFormIsExactAndRoundTrips) {
    TPADIssue a;
    a.ID = 7;
    a.UIN = "u";
    a.IssueKind = ikError;
    a.IssueIcon = 9;
    a.FieldName = "F";
    a.Description = u"D\u0416";
    a.AffectedFields = "";
    a.Options = "o";
    a.Hint = u"h";
    a.DblClickAction = 1;
    a.HTML = "<b>";
    a.IssueCaption = "C";
    TMemoryStream s;
    a.SaveToStream(&s);
    const std::string want = std::string("\x01\x04\x00\x00\x00\x07\x00\x00\x00", 9) +  // ID
                             std::string("\x05\x01\x00\x00\x00u", 6) +                 // UIN
                             std::string("\x01\x04\x00\x00\x00\x02\x00\x00\x00", 9) +  // kind
                             std::string("\x01\x04\x00\x00\x00\x09\x00\x00\x00", 9) +  // icon
                             std::string(
                                 "\x05\x01\x00\x00\x00"
                                 "F",
                                 6) +
                             std::string(
                                 "\x06\x04\x00\x00\x00"
                                 "D\x00\x16\x04",
                                 9) +
                             std::string("\x05\x00\x00\x00\x00", 5) +
                             std::string("\x05\x01\x00\x00\x00o", 6) +
                             std::string("\x06\x02\x00\x00\x00h\x00", 7) +
                             std::string("\x01\x04\x00\x00\x00\x01\x00\x00\x00", 9) +
                             std::string("\x05\x03\x00\x00\x00<b>", 8) +
                             std::string(
                                 "\x05\x01\x00\x00\x00"
                                 "C",
                                 6);
    EXPECT_EQ(s.GetAsString(), want);
    EXPECT_EQ(a.GetStreamSize(), static_cast<int32_t>(want.size()));

    // Loading starts at the current position, so the stream is rewound first.
    s.SetPosition(0);
    TPADIssue b;
    b.LoadFromStream(&s);
    EXPECT_EQ(b.ID, 7);
    EXPECT_EQ(b.UIN, "u");
    EXPECT_EQ(b.IssueKind, ikError);
    EXPECT_EQ(b.IssueIcon, 9);
    EXPECT_EQ(b.Description, a.Description);
    EXPECT_EQ(b.Hint, a.Hint);
    EXPECT_EQ(b.Options, "o");
    EXPECT_EQ(b.HTML, "<b>");
    EXPECT_EQ(b.IssueCaption, "C");
    EXPECT_EQ(b.DblClickAction, 1);

    TPADIssue c;
    c.Assign(&b);
    EXPECT_EQ(c.Description, a.Description);
    EXPECT_EQ(c.HTML, "<b>");

    // A truncated stream raises instead of reading past its end.
    TMemoryStream cut;
    // The last field takes six bytes, so dropping three ends the data inside its length.
    cut.Write(want.data(), static_cast<int64_t>(want.size() - 3));
    cut.SetPosition(0);
    TPADIssue d;
    EXPECT_THROW(d.LoadFromStream(&cut), Exception);
}

TEST(PADIssue, ListReadsItsOwnClass) {
    TPADIssueList list;
    auto i = std::make_unique<TPADIssue>();
    i->FieldName = "X";
    i->Description = u"d";
    list.Add(std::unique_ptr<TNamedObject>(std::move(i)));
    TMemoryStream s;
    list.SaveToStream(&s);
    s.SetPosition(0);
    TPADIssueList back;
    EXPECT_EQ(back.LoadFromStream(&s, -1), 1);
    // The list creates the issue objects itself while loading; GetIssue returns them by index.
    ASSERT_NE(back.GetIssue(0), nullptr);
    EXPECT_EQ(back.GetIssue(0)->FieldName, "X");
    EXPECT_EQ(back.GetIssue(0)->Description, u"d");
}

TEST(PADIssue, RowsWithOneHeaderAreAllKept) {
    const std::string printed =
        "[Program_Info/Program_Name]\r\nIssueKind=2\r\nDescription=first\r\n\r\n"
        "[Program_Info/Program_Name]\r\nIssueKind=1\r\nDescription=second\r\n\r\n"
        "[Other]\r\nDescription=third%0D%0Aline\r\n";
    // Rows are not merged by header: the repeated header yields two entries, each with the header
    // as its UIN, and %0D%0A in a value is decoded to a line break.
    auto rows = SplitIssueRows(printed);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->Items("Description"), "first");
    EXPECT_EQ(rows[1]->Items("Description"), "second");
    EXPECT_EQ(rows[1]->UIN(), "Program_Info/Program_Name");
    EXPECT_EQ(rows[2]->Items("Description"), "third\r\nline");
}

}  // namespace
