/*
 * Checks the string helpers of base/unitStrUtils.h with literal inputs and exact expected results,
 * so the tables also record how each helper treats empty, missing and malformed input. Positions
 * and ranges count from 1 with 0 for "not found", while field indexes count from 0. Narrow strings
 * are plain bytes whose code page depends on the helper, and wide ones hold UTF-16 units. The last
 * test feeds seeded random bytes to the parsers and decoders and checks that decoded text survives
 * re-encoding.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "base/unitStrUtils.h"

using namespace std::string_literals;

namespace {

// Raw bytes and their encoded form. Both are std::string because one input contains a NUL byte,
// which a plain C string would cut off.
struct TextCase {
    std::string in;
    std::string out;
};

TEST(StrUtilsRanges, CopyRangeAndMasks) {
    // Both bounds are 1-based and inclusive, so 2 to 4 gives three characters. An end past the
    // text is clipped, and an end before the start gives an empty result.
    EXPECT_EQ(CopyRange("abcdef", 2, 4), "bcd");
    EXPECT_EQ(CopyRange("abcdef", 5, 99), "ef");
    EXPECT_EQ(CopyRange("abcdef", 4, 3), "");
    // The text is matched in lower case but the masks are taken as given: "<b>" finds "<B>", while
    // the mask "<B>" finds nothing. The result keeps its own case.
    EXPECT_EQ(CopyRangeByMask("<B>Bold</B>", "<b>", "</b>"), "Bold");
    EXPECT_EQ(CopyRangeByMask("<B>Bold</B>", "<B>", "</b>"), "");
    // An empty end mask copies to the end of the text, and an empty start mask copies from its
    // beginning.
    EXPECT_EQ(CopyRangeByMask("key: Value", "key: ", ""), "Value");
    EXPECT_EQ(CopyRangeByMask("Value;rest", "", ";"), "Value");
    EXPECT_EQ(CopyRangeByMask("a</b>x<b>", "<b>", "</b>"), "");  // MaskTo only before MaskFrom
}

TEST(StrUtilsRanges, FieldsAndTokens) {
    EXPECT_EQ(GetField("a,b,c", 1, ','), "b");
    EXPECT_EQ(GetField("a,,c", 1, ','), "");
    EXPECT_EQ(FieldsCount("a,,c", ','), 3);
    // An empty text counts as no fields here, although SplitFields returns one empty field for it.
    EXPECT_EQ(FieldsCount("", ','), 0);
    EXPECT_EQ(GetField("a,b,", 2, ','), "");
    EXPECT_EQ(FieldsCount("a,b,", ','), 3);
    // An index past the last field gives the same empty string as an empty field; only FieldsCount
    // tells the two apart.
    EXPECT_EQ(GetField("a,b", 5, ','), "");
    EXPECT_EQ(GetPrefixedField("x=1;y=2", "Y=", ';'), "2");
    EXPECT_EQ(GetPrefixedField("x=1;y=2", "z=", ';'), "");
    // Empty fields are kept, also at the ends; an empty text is one empty field.
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitFields("", '|'), V{""});
    EXPECT_EQ(SplitFields("a", '|'), V{"a"});
    // The extra parentheses keep the preprocessor from taking the commas inside the braces as
    // separators of macro arguments.
    EXPECT_EQ(SplitFields("|a||b|", '|'), (V{"", "a", "", "b", ""}));
    EXPECT_EQ(SplitFields("a;b|c", ';'), (V{"a", "b|c"}));

    std::string s = "one||two", tok;
    // The token and its separator are cut from s in place, so each call continues where the
    // previous one stopped.
    ExtractNextToken(s, "||", tok);
    EXPECT_EQ(tok, "one");
    EXPECT_EQ(s, "two");
    s = "||x";
    ExtractNextToken(s, "||", tok);
    EXPECT_EQ(tok, "");
    EXPECT_EQ(s, "x");
    // With no separator left, the whole rest becomes the token and s ends up empty.
    ExtractNextToken(s, "||", tok);
    EXPECT_EQ(tok, "x");
    EXPECT_EQ(s, "");

    // The split is at the first "=", so a value may itself contain "=". Without one, the whole
    // text is the name.
    EXPECT_EQ(GetNamePart("a=b=c"), "a");
    EXPECT_EQ(GetValuePart("a=b=c"), "b=c");
    EXPECT_EQ(GetNamePart("abc"), "abc");
    EXPECT_EQ(GetValuePart("abc"), "");
}

TEST(StrUtilsSearch, PosFromAndBefore) {
    EXPECT_EQ(PosFromPos("ab", "abxab", 1, true), 1);
    // The start position itself may match: from 1 the result is 1, from 2 the next match is at 4.
    EXPECT_EQ(PosFromPos("ab", "abxab", 2, true), 4);
    EXPECT_EQ(PosFromPos("AB", "abxab", 2, false), 4);
    EXPECT_EQ(PosFromPos("AB", "abxab", 2, true), 0);
    EXPECT_EQ(PosFromPos("", "abc", 1, true), 0);
    EXPECT_EQ(PosFromPos("c", "abc", 4, true), 0);
    // A match must start strictly before the given position: the one at 4 does not count for 4,
    // but does for 5.
    EXPECT_EQ(PosBeforePos("ab", "abxab", 4, true), 1);
    EXPECT_EQ(PosBeforePos("ab", "abxab", 5, true), 4);
    EXPECT_EQ(PosBeforePos("AB", "abxab", 5, false), 4);
    EXPECT_EQ(PosBeforePos("ab", "abxab", 1, true), 0);
}

TEST(StrUtilsSearch, Replace) {
    // Matching runs left to right without overlap: the first two letters become "b" and the single
    // "a" left over no longer matches.
    EXPECT_EQ(ReplaceString("aaa", "aa", "b"), "ba");
    EXPECT_EQ(ReplaceString("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceString("a.b.c", ".", "::"), "a::b::c");
    EXPECT_EQ(WidePos(u"B", u"abc", false), 2);
    EXPECT_EQ(WidePos(u"B", u"abc", true), 0);
    EXPECT_EQ(WidePos(u"\u0416", u"\u0430\u0436", false), 2);  // Ж in аж
    EXPECT_EQ(WidePos(u"", u"abc", true), 0);
    // The result counts from the start of the text, not from the search position: starting at 2
    // skips the first "a" and finds the one at 4.
    EXPECT_EQ(WidePosEx(u"a", u"abca", 2), 4);
    EXPECT_EQ(WidePosEx(u"a", u"abca", 5), 0);
    EXPECT_EQ(WideStringReplaceEx(u"aXa", u"a", u"b", 0), u"bXa");
    // rfReplaceAll alone still respects case, so "x" leaves "X" untouched.
    EXPECT_EQ(WideStringReplaceEx(u"aXa", u"x", u"-", rfReplaceAll), u"aXa");
    EXPECT_EQ(WideReplaceAllIgnoreCase(u"aXax", u"x", u"-"), u"a-a-");
    EXPECT_EQ(WideReplaceAllIgnoreCase(u"\u0416\u0436", u"\u0436", u"z"), u"zz");
}

TEST(StrUtilsHtml, TagRemoval) {
    // The plain variant drops a stray ">" and everything after an unclosed "<". The smart one
    // removes only paired brackets, joining a ">" to the nearest "<" before it, so "<<b>x" keeps
    // its first "<".
    const struct {
        std::string in, plain, smart;
    } cases[] = {
        {"<b>x</b>", "x", "x"},
        {"a>b", "ab", "a>b"},
        {"a<b", "a", "a<b"},
        {"<<b>x", "x", "<x"},
        {"1<a href=x>2</a>3", "123", "123"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeleteHTMLTags(c.in), c.plain) << c.in;
        EXPECT_EQ(SmartDeleteHTMLTags(c.in), c.smart) << c.in;
    }
    // Everything between the tag name and the closing tag goes, including the attributes and the
    // ">" of the opening tag. Without a closing tag the text stays as it is.
    EXPECT_EQ(CleanByTag("b", "<b class=x>text</b>"), "<b</b>");
    EXPECT_EQ(CleanByTag("b", "<B>1</b> <b>2</B>"), "<B</b> <b</B>");
    EXPECT_EQ(CleanByTag("b", "<b>open only"), "<b>open only");
}

TEST(StrUtilsHtml, DeleteBetweenTags) {
    const std::string src = "<div><p>keep</p><p>ad here</p></div>";
    // Content of the matching block goes, its tags stay.
    EXPECT_EQ(DeleteHTMLBetweenTags_AllMatches("p", "/p", "ad", src, 1, 1, false, false),
              "<div><p>keep</p><p></p></div>");
    // With the tags.
    EXPECT_EQ(DeleteHTMLBetweenTags_AllMatches("p", "/p", "ad", src, 1, 1, false, true),
              "<div><p>keep</p></div>");
    // Every match, and nothing for bad depths or a missing text.
    EXPECT_EQ(
        DeleteHTMLBetweenTags_AllMatches("i", "/i", "x", "<i>x</i><i>x</i>", 1, 1, true, true), "");
    // A depth of 0 is out of range and leaves the text unchanged, as does a search text that
    // occurs in no block.
    EXPECT_EQ(DeleteHTMLBetweenTags_AllMatches("p", "/p", "ad", src, 0, 1, false, true), src);
    EXPECT_EQ(DeleteHTMLBetweenTags_AllMatches("p", "/p", "zz", src, 1, 1, false, true), src);
    EXPECT_EQ(DeleteHTMLBetweenTags_AllMatches("P", "/P", "AD", src, 1, 1, true, true), src);
}

TEST(StrUtilsHtml, WhiteSpaceAndTagValues) {
    EXPECT_EQ(CleanWhiteSpace("&#x000D;#$0A  text \r\n"), "text");
    // Control characters spelled out as "#$9" or "&#x0009" count as blanks too, even without the
    // closing semicolon, and so does the zero-width space.
    EXPECT_EQ(CleanWhiteSpace("#$9\t&#x0009x&#x200B;"), "x");
    EXPECT_EQ(CleanWhiteSpace(" a b "), "a b");

    int found = -1;
    const std::string page = "<td class=v>\r\n  Hello&nbsp;<b>World</b>\xC2\xA0</TD><td>2</td>";
    // Inner tags are removed and leading blanks trimmed, but the no-break space at the end
    // survives as a blank.
    EXPECT_EQ(GetValueByTag(page, "<td", "</td>", 0, found), "Hello World ");
    // found is the 1-based position just after the closing tag: 1 converts the 0-based find
    // result, 5 is the length of "</TD>". Passing it back as the start reaches the next cell.
    EXPECT_EQ(found, int(page.find("</TD>")) + 1 + 5);
    EXPECT_EQ(GetValueByTag(page, "<td", "</td>", found, found), "2");
    EXPECT_EQ(GetValueByTag(page, "", "</td>", 0, found), "");
    EXPECT_EQ(found, 0);

    const std::string meta =
        "<meta name=\"keywords\" content=\"a,b\"><meta name=\"description\" content='Desc text'>";
    EXPECT_EQ(GetDataFromTag(meta, "meta", "content", "name", "Description", 0, found),
              "Desc text");
    // Here found is the position of the tag's final ">" itself, not the one after it as with
    // GetValueByTag.
    EXPECT_EQ(found, int(meta.size()));
    EXPECT_EQ(GetDataFromTag(meta, "meta", "content", "name", "keywords", 0, found), "a,b");
    EXPECT_EQ(GetDataFromTag(meta, "meta", "content", "name", "author", 0, found), "");
    EXPECT_EQ(found, 0);
    // Blanks around the tag name and the "=" are accepted, and an empty selector attribute puts no
    // condition on the tag.
    EXPECT_EQ(GetDataFromTag("< META content = \"x\" >", "meta", "content", "", "", 0, found), "x");
}

TEST(StrUtilsNormalise, Table) {
    // A CR LF pair counts as one line break, so a limit of 1 keeps both of its characters.
    EXPECT_EQ(LimitLineBreaks("\r\n\r\n\r\n", 1), "\r\n");
    EXPECT_EQ(LimitLineBreaks("a\n\n\nb\n\nc", 2), "a\n\nb\n\nc");
    EXPECT_EQ(WideLimitLineBreaks(u"\r\n\r\nx", 1), u"\r\nx");
    EXPECT_EQ(KeepAlphaNumeric("Ab-1 \xC0\xE0!"), "ab1\xE0\xE0");
    // Each run of blanks, tabs and line breaks shrinks to one blank; a leading run keeps that
    // blank, a trailing run vanishes.
    EXPECT_EQ(CanonizeString("\t a \r\n b  "), " a b");
    // Digits separate words, so "two3four" counts as two; with "one", "x" and the letter C0 that
    // makes five.
    EXPECT_EQ(GetCountWords("one two3four \xA0x \xC0"), 5);
    EXPECT_EQ(GetCountWords(""), 0);
    // The input is Windows-1251 bytes, not UTF-8. One letter may become several, as D9 does with
    // "Sch", or none, as the hard sign FA does below.
    EXPECT_EQ(TransliterateCyrillic("\xD9\xF3\xEA\xE0"), "Schuka");        // Щука
    EXPECT_EQ(TransliterateCyrillic("\xA8\xE6"), "Ezh");                   // Ёж
    EXPECT_EQ(TransliterateCyrillic("\xEE\xE1\xFA\xE5\xEC 1"), "obem 1");  // объем 1
}

TEST(StrUtilsNormalise, WideWrapAndCopy) {
    // The blank stays at the end of its line, before the inserted break. A word longer than the
    // width is not split.
    EXPECT_EQ(WideWrapText(u"aaa bbb ccc", 5), u"aaa \r\nbbb \r\nccc");
    EXPECT_EQ(WideWrapText(u"abcdefgh", 3), u"abcdefgh");
    EXPECT_EQ(WideWrapText(u"ab cd\r\nef", 20), u"ab cd\r\nef");
    EXPECT_EQ(WideWrapText(u"", 5), u"");
    EXPECT_TRUE(IsWordSeparator(u'|'));
    EXPECT_FALSE(IsWordSeparator(u'_'));
    EXPECT_EQ(WideTrimLeftSpaces(u"  \tx "), u"\tx ");
    // The last argument is a length, unlike CopyRange, where it is the end position.
    EXPECT_EQ(WideCopy(u"abcdef", 2, 3), u"bcd");
    EXPECT_EQ(WideCopy(u"abcdef", 5, 10), u"ef");
    EXPECT_EQ(WideCopy(u"abcdef", 2, 0), u"");
}

TEST(StrUtilsEncoding, HexAndUrl) {
    EXPECT_EQ(HexToInt("1F"), 31);
    // One invalid digit makes the whole result 0; the valid digits before it are not used.
    EXPECT_EQ(HexToInt("1G"), 0);
    // Sixteen digits fill all 64 bits, and the result is read as signed.
    EXPECT_EQ(HexToInt("ffffffffffffffff"), -1);
    EXPECT_EQ(HexToInt("10000000000000001"), 1);  // wraps beyond 64 bits
    // The last argument lists characters to leave unescaped, here the slash.
    EXPECT_EQ(HexEncode("a b/\xC8", '%', "/"), "a%20b/%C8");
    // A prefix with no digits after it decodes to a NUL byte; the s suffix keeps that byte in the
    // expected string.
    EXPECT_EQ(HexDecode("$41$4a$", '$'), "AJ\0"s);
    // An invalid digit counts as 0, so "$G1" gives the byte 01. The expected literal is split
    // because "\x01b" would be read as a single escape.
    EXPECT_EQ(HexDecode("a$G1b", '$'),
              "a\x01"
              "b");
    // A "%" followed by one last digit still decodes, to 04 here, while "%zz" stays as written.
    EXPECT_EQ(URLDecode("a+b%41%4"), std::string("a bA\x04"));
    EXPECT_EQ(URLDecode("x%zz"), "x%zz");
    EXPECT_EQ(URLDecode("%"), "%");
    EXPECT_EQ(URLDecode("%e2%82%ac"), "\xE2\x82\xAC");
}

TEST(StrUtilsEncoding, Base64) {
    const TextCase cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xFF\xFE\0", 3), "//4A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64EncodeString(c.in), c.out);
        EXPECT_EQ(Base64DecodeString(c.out), c.in);
    }
    // Line breaks after every LineLength characters, also at the very end.
    EXPECT_EQ(Base64EncodeBuffer("foobar", 6, 4), "Zm9v\r\nYmFy\r\n");
    EXPECT_EQ(Base64EncodeBuffer("foob", 4, 4), "Zm9v\r\nYg==\r\n");
    // A line length need not be a multiple of four, and a last line that is not full gets no
    // break.
    EXPECT_EQ(Base64EncodeBuffer("foo", 3, 3), "Zm9\r\nv");
    // A blank is a "+" that went through form decoding; junk is skipped.
    EXPECT_EQ(Base64DecodeString("YW Jj"), Base64DecodeString("YW+Jj"));
    EXPECT_EQ(Base64DecodeString("Zm\r\n9v!"), "foo");
    // "=" ends the data; an unterminated partial group is dropped.
    EXPECT_EQ(Base64DecodeString("Zg==Zm9v"), "f");
    EXPECT_EQ(Base64DecodeString("Zm9vYg"), "foo");
}

TEST(StrUtilsEncoding, Utf8RoundTrip) {
    const struct {
        std::string utf8;
        // U+1F600 takes two units here, D83D and DE00, which the encoder has to join into one
        // character.
        WideString wide;
    } cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xD0\x96", u"\u0416"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // beyond U+FFFF: one 4-byte sequence
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UTF8ToWideString(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(WideStringToUTF8(c.wide), c.utf8) << c.utf8;
    }
    // The older two-times-three-byte form of a surrogate pair still reads.
    EXPECT_EQ(UTF8ToWideString("\xED\xA0\xBD\xED\xB8\x80"), u"\U0001F600");
    // Not UTF-8: taken as ANSI (Windows-1252) text.
    EXPECT_EQ(UTF8ToWideString("caf\xE9"), u"caf\u00E9");
    // A lead byte without its continuation is not valid UTF-8, so it is read as the Windows-1252
    // letter C3.
    EXPECT_EQ(UTF8ToWideString("\xC3"), u"\u00C3");
    EXPECT_EQ(UTF8ToWideString("\x80x"), u"\u20ACx");
    // A lone surrogate is kept as three bytes.
    EXPECT_EQ(WideStringToUTF8(WideString(1, char16_t(0xD800))), "\xED\xA0\x80");
}

TEST(StrUtilsEncoding, CodePages) {
    EXPECT_EQ(StringToWideCP("\xD9\xF3\xEA\xE0", 1251), u"\u0429\u0443\u043A\u0430");
    EXPECT_EQ(StringToWideCP("\x80", 1252), u"\u20AC");
    EXPECT_EQ(StringToWideCP("", 1251), u"");
    EXPECT_EQ(StringToWideCP("abc", 99999), u"");  // unknown code page
    // A character the code page lacks becomes "?". The expected literal is split so that the "a"
    // is not read as part of the hex escape.
    EXPECT_EQ(WideToStringCP(u"\u0429a\u4E2D", 1251),
              "\xD9"
              "a?");
}

TEST(StrUtilsCompare, Wide) {
    EXPECT_EQ(WideCompareStr(u"a", u"b"), -1);
    EXPECT_EQ(WideCompareStr(u"a", u"A"), 1);
    EXPECT_EQ(WideCompareText(u"abc", u"ABC"), 0);
    EXPECT_EQ(WideCompareText(u"\u0416", u"\u0436"), 0);
    EXPECT_EQ(WideCompareText(u"ab", u"abc"), -1);
    EXPECT_EQ(WideCompareTextLen(u"abcX", u"ABCy", 3), 0);
    // The fourth characters decide, compared without case: "x" sorts before "y".
    EXPECT_EQ(WideCompareTextLen(u"abcX", u"ABCy", 4), -1);
}

TEST(StrUtilsFiles, FormattingAndIds) {
    std::string p = "/tmp/x";
    AddTrailingBackslash(p);
    EXPECT_EQ(p, "/tmp/x/");
    AddTrailingBackslash(p);
    EXPECT_EQ(p, "/tmp/x/");
    std::string e;
    AddTrailingBackslash(e);
    // An empty path stays empty, because a lone "/" would name the root directory.
    EXPECT_EQ(e, "");
    EXPECT_EQ(IntToStrPad(7, 3), "007");
    EXPECT_EQ(IntToStrPad(1234, 2), "1234");
    EXPECT_EQ(MillisecondsToTimeStr(0), "00:00:00");
    EXPECT_EQ(MillisecondsToTimeStr(3723999), "01:02:03");
    // 4294967 whole seconds are 1193 hours, 2 minutes and 47 seconds: hours do not wrap at 24 and
    // the remaining milliseconds are dropped.
    EXPECT_EQ(MillisecondsToTimeStr(4294967295u), "1193:02:47");

    const std::string id = GenerateDateRandomID();
    ASSERT_GE(id.size(), 10u);
    ASSERT_LE(id.size(), 11u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    int y, m, d;
    DecodeDate(Now(), y, m, d);
    // The first six characters are the date in hex: three for the year modulo 1000, one for the
    // month, two for the day. 31 December 2024 gives 018C1F.
    EXPECT_EQ(id.substr(0, 6), IntToHex(y % 1000, 3) + IntToHex(m, 1) + IntToHex(d, 2));
}

TEST(StrUtilsFiles, SaveAndLoad) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("strutils_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "a.txt").string();
    // The explicit length keeps the part after the NUL byte, which shows that files are written
    // and read as binary.
    const std::string data("line\r\n\0bin", 10);
    EXPECT_TRUE(SaveStringToFile("a much longer first version", file));
    EXPECT_TRUE(SaveStringToFile(data, file));  // shorter: no old tail left
    std::string back;
    LoadStringFromFile(file, back);
    EXPECT_EQ(back, data);
    EXPECT_THROW(LoadStringFromFile((dir / "none").string(), back), EFOpenError);
    EXPECT_THROW(SaveStringToFile("x", (dir / "no" / "such.txt").string()), EFCreateError);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
              1);  // no temp left
    fs::remove_all(dir);

    TStringStream ss;
    EXPECT_TRUE(WriteStringToStream("abc", ss));
    EXPECT_EQ(ss.DataString(), "abc");
}

}  // namespace

namespace {

// Readers of outside text (web pages, form data, peers' strings) must never
// crash or hang on junk; the sanitizer build checks the memory side.
TEST(StrUtilsFuzz, RandomInputNeverCrashes) {
    // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
    std::mt19937 gen(4242);
    const char alphabet[] = "<>/=\"' %+&#;$xX0aAbB\r\n\t\xC2\xA0\xD0\xED\xF0\x80\xBF";
    for (int round = 0; round < 3000; ++round) {
        std::string s(size_t(gen() % 48), '\0');
        // Three characters in four come from the alphabet of markup, escape and UTF-8 lead bytes,
        // the rest are arbitrary; the minus one leaves out the literal's closing NUL.
        for (auto& c : s) c = gen() % 4 ? alphabet[gen() % (sizeof alphabet - 1)] : char(gen());
        int found = 0;
        (void)GetValueByTag(s, "<a", "</a>", int(gen() % 8), found);
        (void)GetDataFromTag(s, "a", "b", gen() % 2 ? "x" : "", gen() % 2 ? "a" : "",
                             int(gen() % 8), found);
        (void)DeleteHTMLBetweenTags_AllMatches("a", "/a", "x", s, 1 + int(gen() % 2),
                                               1 + int(gen() % 2), gen() % 2, gen() % 2);
        (void)SmartDeleteHTMLTags(s);
        (void)CleanByTag("a", s);
        (void)CleanWhiteSpace(s);
        (void)URLDecode(s);
        (void)HexDecode(s, '$');
        (void)Base64DecodeString(s);
        const WideString w = UTF8ToWideString(s);
        (void)WideWrapText(w, 1 + int(gen() % 6));
        // Valid UTF-8 survives the round trip unchanged.
        const std::string back = WideStringToUTF8(w);
        // The wide texts are compared, not the bytes: a lone C3 is read as ANSI and written back
        // as C3 83, yet both read as the same text.
        if (UTF8ToWideString(back) != w) ADD_FAILURE() << "round trip changed the text";
    }
}

}  // namespace
