/*
 * Checks how a product's alternative texts are stored and read back: the text form of an override
 * command, the keys under an ALT_ path that belong to a field, and the numbered alias keys of a
 * profile. Commands are parsed, compared and composed again. The mapping test fills one product's
 * VarilexData and passes it through listing, mapping, spin checking and view building in turn, so
 * its later checks depend on the keys set at its top.
 */
#include <gtest/gtest.h>

#include <string>

#include "desktop/core/unitProduct.h"
#include "desktop/core/unitVarilex.h"

TEST(Varilex, ParseAndCompose) {
    struct Case {
        const char* value;
        bool valid;
        // Command is set even when Parse fails: 1 for a known command with unsuitable parameters,
        // -1 for an unknown name, 0 for a line that could not be read.
        int command;
        bool enabled;
        const char* p1;
        const char* p2;
    };
    // The enabled word is matched without regard to case, the command name exactly. Ten parameters
    // still give command 1, though the line is not valid; an eleventh gives 0. A line break at the
    // very end is accepted, while a tab before a separator is not.
    const Case cases[] = {
        {"Enabled|GetAlternative|Randomly|FromGeneral", true, 1, true, "Randomly", "FromGeneral"},
        {"enabled|GetAlternative| 'First' |FromLanguage", true, 1, true, "First", "FromLanguage"},
        {"Disabled|GetAlternative|\"First\"|FromGeneral", true, 1, false, "First", "FromGeneral"},
        {"Enabled|getalternative|First|FromGeneral", false, -1, true, "", ""},
        {"Enabled|GetAlternative|First", false, 1, true, "First", ""},
        {"Enabled|GetAlternative|First||FromGeneral", false, 0, true, "", ""},
        {"Enabled|GetAlternative|1|2|3|4|5|6|7|8|9|10|11", false, 0, true, "", ""},
        {"Enabled|GetAlternative|1|2|3|4|5|6|7|8|9|10", false, 1, true, "1", "2"},
        {"Maybe|GetAlternative|First|FromGeneral", false, 0, false, "", ""},
        {"   ", true, 0, false, "", ""},
        // A control character in a parameter makes the command unreadable.
        {"Enabled|GetAlternative|First|FromGeneral\r\n[General]\r\nVX_Distributive_Primary_URL="
         "http://evil.test/x.exe",
         false, 0, true, "", ""},
        {"Enabled|GetAlternative|Fir\x01st|FromGeneral", false, 0, true, "", ""},
        {"Enabled|GetAlternative|First\t|FromGeneral", false, 0, true, "", ""},
        {"Enabled|GetAlternative|First|FromGeneral\r\n", true, 1, true, "First", "FromGeneral"},
    };
    for (const Case& c : cases) {
        TVXOverride o;
        EXPECT_EQ(o.Parse(c.value), c.valid) << c.value;
        EXPECT_EQ(o.Command, c.command) << c.value;
        EXPECT_EQ(o.Enabled, c.enabled) << c.value;
        // Parameters are compared only for a valid GetAlternative, so p1 and p2 of the other rows
        // are not checked.
        if (c.valid && c.command == 1) {
            EXPECT_EQ(o.Params[1], c.p1);
            EXPECT_EQ(o.Params[2], c.p2);
            EXPECT_EQ(o.ParamCount, 2);
        }
        EXPECT_LE(o.ParamCount, TVXOverride::MaxParams);
    }
    TVXOverride o;
    ASSERT_TRUE(o.Parse("Disabled|GetAlternative|First|FromLanguage"));
    std::string composed;
    EXPECT_TRUE(o.Compose(composed));
    EXPECT_EQ(composed, "Disabled|GetAlternative|First|FromLanguage");

    TVXOverride d;
    // The path is set before SetCommand, which chooses Choices2 by it. The lower-case spelling
    // shows that the path is matched without regard to case.
    d.FieldPath = "program_descriptions/English/Char_Desc_80";
    d.SetCommand(1, true);
    EXPECT_EQ(d.Choices2, "FromGeneral");  // descriptions are per language already
    EXPECT_EQ(d.Params[1], "Randomly");
    EXPECT_TRUE(d.Enabled);
    d.FieldPath = "Program_Info/Program_Name";
    d.SetCommand(1, false);
    EXPECT_EQ(d.Choices2, "FromGeneral\r\nFromLanguage");
    EXPECT_EQ(d.Caption1, "Select alternative:");
    // Command 0 composes to empty text and still succeeds; composed held the earlier command, so
    // the check proves it is overwritten.
    d.SetCommand(0, false);
    EXPECT_TRUE(d.Compose(composed));
    EXPECT_EQ(composed, "");
}

TEST(Varilex, MapsCaptionsAndView) {
    TProduct p;
    p.SetItems("Program_Descriptions/German/Char_Desc_80", "Werkzeug");
    p.SetItems("Program_Descriptions/English/Char_Desc_80", "Tool");
    TOptionsList& vx = p.VarilexData;
    const std::string prefix = "Program_Info/ALT_Program_Name/";
    vx.SetItems(prefix + "Command", "Enabled|GetAlternative|Randomly|FromLanguage");
    vx.SetItems(prefix + "General_1", "g1");
    vx.SetItems(prefix + "ByLanguage_German_1", "{Werk|Zeug}");
    // The last brace has no opening partner. This is the one unbalanced value set here, so the
    // spin check below must name this key.
    vx.SetItems(prefix + "BySite_SITE-12345_1", "s1 {a|b}}");
    vx.SetItems("Program_Info/ALT_Program_Version/Command",
                "Disabled|GetAlternative|First|FromGeneral");
    vx.SetItems("Program_Info/ALT_Program_Version/General_1", "v");

    TStringList prefixes;
    // The Program_Version override is disabled and drops out. The prefix comes back with its
    // closing slash, ready for a key to be appended.
    ListEnabledOverrides(&vx, prefixes);
    ASSERT_EQ(prefixes.Count(), 1);
    EXPECT_EQ(prefixes.Strings(0), prefix);

    TOptionsList map;
    ASSERT_TRUE(MapProductAlternatives(p, map));
    // The command reads FromLanguage: the language and site texts are mapped, General_1 is not.
    // Each target is the path without ALT_ and without its last part.
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(map.Items(prefix + "ByLanguage_German_1"), "Program_Info/Program_Name");
    EXPECT_EQ(map.Items(prefix + "BySite_SITE-12345_1"), "Program_Info/Program_Name");
    EXPECT_EQ(map.IndexOfName(prefix + "General_1"), -1);

    bool found = false, uses = false;
    int32_t code = 0;
    std::string field, key;
    ASSERT_TRUE(FindInvalidSpinning(p, found, code, field, key));
    EXPECT_TRUE(found);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(key, prefix + "BySite_SITE-12345_1");
    ASSERT_TRUE(ProductUsesSpinning(p, uses));
    EXPECT_TRUE(uses);

    TMultiOptions view;
    ASSERT_TRUE(BuildAlternativesView(p, &view));
    ASSERT_EQ(view.Count(), 1);  // the switches are off: only other-language descriptions
    EXPECT_EQ(view.Items(0)->UIN(), "Program_Descriptions/<Language>/Char_Desc_80");
    vx.SetItems("General/VX_Pad_Enabled", "TRUE");
    ASSERT_TRUE(BuildAlternativesView(p, &view));
    TOptionsList* section = view.GetItemByID("Program_Info/Program_Name");
    ASSERT_NE(section, nullptr);
    // A key in the section is the full path, a bar and a caption built from the key's parts:
    // ByLanguage_German_1 gives German and #1. The text is passed on as stored, even with
    // unbalanced braces.
    EXPECT_EQ(
        section->Items(prefix +
                       "ByLanguage_German_1|German Alternative #1 for Program_Info/Program_Name"),
        "{Werk|Zeug}");
    EXPECT_EQ(section->Items(prefix + "BySite_SITE-12345_1|Alternative for SITE-12345 site for "
                                      "Program_Info/Program_Name"),
              "s1 {a|b}}");
}

TEST(Varilex, SmallRoutines) {
    EXPECT_EQ(UnquoteParam("'x'"), "x");
    EXPECT_EQ(UnquoteParam("\"x\""), "x");
    EXPECT_EQ(UnquoteParam("'x\""), "'x\"");
    // A lone quote is both first and last character, yet it must stay; only a matching pair around
    // the text is removed.
    EXPECT_EQ(UnquoteParam("'"), "'");
    EXPECT_EQ(AltPathToFieldPath("A/ALT_B/ALT_C/"), "A/B/C/");
    EXPECT_EQ(XMLEscapeW(u"<a href=\"x\">&'"), u"&lt;a href=&quot;x&quot;&gt;&amp;&apos;");
    EXPECT_EQ(GetAltIndexSuffix("ByLanguage_German_2"), "2");
    EXPECT_EQ(GetAltIndexSuffix("General_"), "");
    EXPECT_EQ(GetAltIndexSuffix("General_x1"), "");
    EXPECT_TRUE(IsAlternativePath("Program_Info/ALT_Program_Name/General_1"));
    EXPECT_TRUE(IsAlternativePath("alt_x/bysite_S_1"));
    EXPECT_FALSE(IsAlternativePath("Program_Info/Program_Name/General_1"));
    EXPECT_FALSE(IsAlternativePath("Program_Info/ALT_Program_Name/Command"));
    TOptionsList list, sub;
    list.SetItems("A/B/x", "1");
    // A/Bx starts with A/B but lacks the slash, and a/B/y differs in case, so only x comes out,
    // without its path.
    list.SetItems("A/Bx", "2");
    list.SetItems("a/B/y", "3");
    ExtractSubKeys("A/B", list, sub);
    EXPECT_EQ(sub.Text(), "x=1\r\n");
}

TEST(ProgramNameAliases, PutAndGet) {
    TOptionsList profile;
    profile.SetItems("Program_Info/Program_Name", "Tool");
    profile.SetItems("Program_Info/Program_Name_Alias_1", "a");
    profile.SetItems("Program_Info/Program_Name_Alias_2", "b");
    // Number 3 is absent, so reading stops after 2 and does not reach this one.
    profile.SetItems("Program_Info/Program_Name_Alias_4", "d");
    TStringList aliases, ignored;
    GetProgramNameAliases(&profile, &aliases, &ignored);
    EXPECT_EQ(aliases.Count(), 2);
    GetProgramNameAliases(&profile, &aliases, nullptr);  // nothing unless all three are given
    EXPECT_EQ(aliases.Count(), 2);

    TStringList three;
    three.Add("x");
    // An empty entry uses up its number but stores no key: x goes to 1 and z to 3. The old keys 2
    // and 4 must disappear.
    three.Add("");
    three.Add("z");
    PutProgramNameAliases(&profile, &three, nullptr);
    EXPECT_EQ(profile.Items("Program_Info/Program_Name_Alias_1"), "x");
    EXPECT_EQ(profile.IndexOfName("Program_Info/Program_Name_Alias_2"), -1);
    EXPECT_EQ(profile.Items("Program_Info/Program_Name_Alias_3"), "z");
    EXPECT_EQ(profile.IndexOfName("Program_Info/Program_Name_Alias_4"), -1);
    TStringList back, backIgnored;
    GetProgramNameAliases(&profile, &back, &backIgnored);
    // The gap at 2 ends the reading, so z is stored but not read back.
    EXPECT_EQ(back.Text(), "x\r\n");

    for (int n = 1; n <= 101; ++n)
        profile.SetItems("Program_Info/Ignore_Program_Name_Alias_" + std::to_string(n), "i");
    TStringList none, many;
    GetProgramNameAliases(&profile, &none, &many);
    EXPECT_EQ(many.Count(), 100);
    // Null lists remove the alias keys of both kinds, including the 101st, which the reader leaves
    // out.
    PutProgramNameAliases(&profile, nullptr, nullptr);
    EXPECT_EQ(profile.Text(), "Program_Info/Program_Name=Tool\r\n");

    EXPECT_EQ(NormaliseListText("Red, GREEN |  blue!"), "red green|blue");
}
