/*
 * Runs scripts stored in a template tree through the template processor and checks the output,
 * variables, log and error details they leave. The fixture builds a fresh tree for each test; Node
 * and Script fill it, Run creates a processor and executes one path, and Out and Err then read
 * that processor. The tests go from plain text changes through errors and limits to the routines
 * and classes a script can call. The last ones stop endless or recursive scripts and count how
 * often the script declarations are made.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/engine/unitTmlScriptExtension.h"
#include "tests/support/Deadline.h"

namespace {

// Out and Err read the processor of the latest Run, so they need a Run first, and what Err refers
// to is gone once the next Run replaces it.
class TmlScript : public ::testing::Test {
protected:
    void SetUp() override {
        // This runs before every test in the same process, so registering must tolerate being
        // repeated.
        RegisterTmlScriptExtension();
        tree = std::make_unique<TDataList>();
    }
    // Sets the text of the node at a "~" path.
    void Node(const std::string& path, const std::string& text) {
        // The true lets the path create nodes that don't exist yet; tests rely on it, as they
        // start from an empty tree.
        tree->ItemByPath(path, '~', true)->SetAsString(text);
    }
    void Script(const std::string& node, const std::string& program) {
        Node(node + "~Script~Text", program);
    }
    bool Run(const std::string& path, TOptionsList* vars = nullptr) {
        proc = std::make_unique<TTmlProcessor>(65536, 32768);
        proc->Separator = "~";
        proc->Alternatives = alternatives.get();
        proc->OnLog = [this](const std::u16string& s, int kind, bool nl) {
            // Each UTF-16 unit is narrowed to one char, which is exact only for ASCII, so logged
            // test messages should stay within it.
            log += std::string(s.begin(), s.end()) + "/" + std::to_string(kind) + (nl ? "\n" : "");
        };
        proc->OnGetProfileValue = [](const std::string& sec, const std::string& name,
                                     std::string& v) {
            // The section boom stands for a host that fails; the script that asks for it is
            // expected to get empty text and go on.
            if (sec == "boom") throw Exception("no");
            v = sec + "." + name;
        };
        proc->SetTemplate(tree.get());
        return proc->Execute(path, vars, false);
    }
    std::string Out() { return proc->GetOutput(); }
    const TTmlProcessorErrorInfo& Err() { return proc->ErrorInfo; }

    // Members are destroyed in reverse order, so proc, which holds a raw pointer to this tree,
    // goes first.
    std::unique_ptr<TDataList> tree;
    std::unique_ptr<TTmlProcessor> proc;
    std::unique_ptr<TMultiOptions> alternatives;
    std::string log;
};

TEST_F(TmlScript, ReadsAndWritesTemplateTextAndVars) {
    Node("F", "before");
    Script(
        "F",
        "begin TemplateText := 'x ' + TemplateText + ' {{a}}'; VarsList.Items['a'] := '1'; end.");
    TOptionsList v;
    ASSERT_TRUE(Run("F", &v)) << Err().Message;
    // The reference {{a}} was added by the script itself and is still filled, so references are
    // resolved after the script has ended. The value also ends up in the caller's list.
    EXPECT_EQ(Out(), "x before 1");
    EXPECT_EQ(v.Items("a"), "1");
}

TEST_F(TmlScript, ProgramLinkedFromAnotherNode) {
    Node("F", "");
    Node("F~Common", "begin TemplateText := 'common'; end.");
    // The link is resolved from the script's place under F, so one step up leads to F~Common,
    // whose text becomes the program.
    Script("F", "{{..~Common}}");
    ASSERT_TRUE(Run("F")) << Err().Message;
    EXPECT_EQ(Out().substr(0, 6), "common");
}

TEST_F(TmlScript, Errors) {
    struct Case {
        const char* program;
        int code;
        const char* messageStart;
    } cases[] = {
        {"{{missing", -2, "Invalid template: \"}}\" not found"},
        {"{{..~Nothing}}", -2, "Invalid template: \"..~Nothing\" node not found"},
        {"uses Foo; begin end.", -2, "Compiler report an error: \r\n"},
        {"begin TemplateText := ; end.", -2, "Compiler report an error: \r\n"},
        {"begin\n  RaiseException(erCustomError, 'bad rule');\nend.", -2,
         "Runtime error: \r\nbad rule (2:3)"},
    };
    for (const auto& c : cases) {
        tree->Clear();
        Node("F", "");
        Script("F", c.program);
        EXPECT_FALSE(Run("F")) << c.program;
        EXPECT_EQ(Err().Code, c.code) << c.program;
        EXPECT_EQ(Err().Kind, 1);
        // rfind with start 0 can only match at the beginning, so this compares the start of the
        // message and leaves the rest open.
        EXPECT_EQ(Err().Message.rfind(c.messageStart, 0), 0u) << Err().Message;
        EXPECT_EQ(Err().Path, "F~Script~Text");
    }
    // Compile errors carry the position of the first message.
    tree->Clear();
    Node("F", "");
    Script("F", "begin\n  x := 1;\nend.");
    EXPECT_FALSE(Run("F"));
    EXPECT_GT(Err().Position, 0);
}

TEST_F(TmlScript, LengthLimit) {
    const std::string body = "begin TemplateText := 'ok'; end.";
    Node("F", "");
    // Padding blanks count towards the length: exactly 70000 characters still run, and one more is
    // refused with -1 instead of the -2 of compile and runtime errors.
    Script("F", body + std::string(70000 - body.size(), ' '));
    EXPECT_TRUE(Run("F")) << Err().Message;
    Script("F", body + std::string(70001 - body.size(), ' '));
    EXPECT_FALSE(Run("F"));
    EXPECT_EQ(Err().Code, -1);
    EXPECT_EQ(Err().Message.rfind("Script is too long", 0), 0u);
}

TEST_F(TmlScript, TreeRoutinesNestedRunsAndOutput) {
    Node("Info~Text", "plain");
    Node("Info~Text~German", "deutsch");
    // This sibling takes precedence over the plain text when no language is set, and the German
    // child does once intLanguage is German. The script reads the same path both ways.
    Node("Info~Override_MV_Text", "override");
    Node("Kids~a", "1");
    Node("Kids~b", "2");
    Node("Sub", "sub {{who}}");
    Node("F", "[{{n}}]");
    Script("F",
           "var sl: TStringList; o: TOptionsList; i: integer;\n"
           "begin\n"
           "  WriteStream('first;');\n"
           "  TemplateText := TemplateText + GetNodeType('~Info~Text') + ';' + "
           "GetNodeValue('~Info~Text') + ';';\n"
           "  VarsList.Items['intLanguage'] := 'German';\n"
           "  TemplateText := TemplateText + GetNodeValue('~Info~Text') + ';';\n"
           "  VarsList.Items['intLanguage'] := '';\n"
           "  sl := TStringList.Create;\n"
           "  GetNodeChildren('~Kids', sl);\n"
           "  for i := 0 to sl.Count - 1 do TemplateText := TemplateText + sl[i] + ',';\n"
           "  sl.Free;\n"
           "  o := TOptionsList.Create;\n"
           "  o.Items['who'] := 'nested';\n"
           "  TemplateText := TemplateText + ProcessNode('~Sub', o) + ';';\n"
           "  o.Free;\n"
           "  Log('checked', 0, true);\n"
           "  TemplateText := TemplateText + GetProfileValue('Sec', 'Name') + "
           "GetProfileValue('boom', 'x');\n"
           "  VarsList.Items['n'] := IntToStr(GetAlternativeCount(''));\n"
           "end.");
    ASSERT_TRUE(Run("F")) << Err().Message;
    // What WriteStream sends comes out before the template text, although the script goes on
    // changing that text afterwards. The 0 in brackets is the number of alternatives, as this test
    // sets none, and nothing follows Sec.Name because the boom lookup gives empty text.
    EXPECT_EQ(Out(), "first;[0]string;override;deutsch;~Kids~a,~Kids~b,sub nested;Sec.Name");
    EXPECT_EQ(log, "checked/0\n");
}

TEST_F(TmlScript, Alternatives) {
    alternatives = std::make_unique<TMultiOptions>();
    TOptionsList* s1 = alternatives->AddItem2("Program_Info/Program_Name");
    s1->AddValue("P/ALT_Name/General_1|Alternative #1", "one");
    s1->AddValue("P/ALT_Name/General_2|Alternative #2", "two");
    TOptionsList* s2 = alternatives->AddItem2("Other");
    s2->AddValue("O/ALT_X/General_1|Alt", "a");
    // The percent sign shows the escaping: the Value line has it escaped once, as b%2541, and the
    // Src line twice, as b%252541.
    s2->AddValue("O/ALT_X/General_2|Alt", "b%41");
    s2->AddValue("O/ALT_X/General_3|Alt", "c");
    Node("F", "");
    Script("F",
           "begin TemplateText := IntToStr(GetAlternativeCount('')) + ' ' +\n"
           " IntToStr(GetAlternativeCount('program_info/program_name')) + ' ' +\n"
           " IntToStr(GetAlternativeCount('none')) + #13#10 + GetAlternativeInfo('', 3) +\n"
           " '|' + GetAlternativeInfo('Program_Info/Program_Name', 0) + '|' + "
           "GetAlternativeInfo('x', 0); end.");
    ASSERT_TRUE(Run("F")) << Err().Message;
    // An empty section name counts through all sections from 0. The first section holds 0 and 1,
    // so index 3 is the second entry of the other one. A named section is found regardless of
    // case, and an unknown one gives a count of 0 and empty info.
    EXPECT_EQ(Out(),
              "5 2 0\r\nSrc=O/ALT_X/General_2|Alt=b%252541\r\nIssuePath=O/ALT_X/General_2\r\n"
              "Value=b%2541\r\n|Src=P/ALT_Name/General_1|Alternative #1=one\r\n"
              "IssuePath=P/ALT_Name/General_1\r\nValue=one\r\n|");
}

TEST_F(TmlScript, ObjectsOfAnotherClassAreRefused) {
    Node("Sub", "x");
    Node("F", "");
    Script("F",
           "var sl: TStringList;\n"
           "begin\n"
           "  sl := TStringList.Create;\n"
           "  try\n"
           "    TemplateText := ProcessNode('~Sub', TOptionsList(sl));\n"
           "  finally\n"
           "    sl.Free;\n"
           "  end;\n"
           "end.");
    // The cast compiles; the refusal comes at run time, when the object is used as the wrong
    // class.
    EXPECT_FALSE(Run("F"));
    EXPECT_NE(Err().Message.find("Invalid class typecast"), std::string::npos) << Err().Message;
    // Each body uses an object as a class it doesn't have: as the target of a property, of a
    // method call, or as an argument to a routine.
    for (const char* body :
         {"TOptionsList(m).Items['a'] := 'b';", "TStream(VarsList).Write('x', 1);",
          "TMultiOptions(m).AddItem;", "GetNodeChildren('~Sub', TStringList(m));"}) {
        Script("F", std::string("var m: TMemoryStream;\nbegin m := TMemoryStream.Create; ") + body +
                        " end.");
        EXPECT_FALSE(Run("F")) << body;
        EXPECT_NE(Err().Message.find("Invalid class typecast"), std::string::npos) << Err().Message;
    }
}

TEST_F(TmlScript, DataClassesFromScripts) {
    Node("F", "");
    // Saving leaves the stream at its end, so the script rewinds it before loading. Clearing m in
    // between makes sure the values read afterwards come from the stream.
    Script(
        "F",
        "var m: TMultiOptions; o: TOptionsList; st: TMemoryStream;\n"
        "begin\n"
        "  m := TMultiOptions.Create;\n"
        "  o := m.AddItem2('S1'); o.Items['k'] := 'v 1'; o.Ints['n'] := 7; o.Bool['b'] := true;\n"
        "  m.AddItem.UIN := 'S2';\n"
        "  st := TMemoryStream.Create;\n"
        "  m.SaveToStream(st); st.Position := 0;\n"
        "  m.Clear;\n"
        "  m.LoadFromStream(st);\n"
        "  TemplateText := IntToStr(m.Count) + m[0].UIN + m.GetItemByID('S1').Items['k'] +\n"
        "    IntToStr(m.GetItemByID('S1').Ints['n']) + m.GetItemByID('S1').GetItemByIndex(0);\n"
        "  if m.GetItemByID('nope') = nil then TemplateText := TemplateText + ' nil';\n"
        "  st.Free; m.Free;\n"
        "end.");
    ASSERT_TRUE(Run("F")) << Err().Message;
    // In order: the count 2, the name S1, the value "v 1", the number 7, the first entry "k=v 1",
    // and nil for an unknown section.
    EXPECT_EQ(Out(), "2S1v 17k=v 1 nil");
}

TEST_F(TmlScript, LoopingScriptStopsOnCancelAndOnLimits) {
    Node("F", "");
    Script("F", "begin while true do ; end.");
    proc = std::make_unique<TTmlProcessor>(64, 64);
    proc->Separator = "~";
    proc->SetTemplate(tree.get());
    auto control = proc->RunControl;
    // Execute blocks this thread, so the cancel has to come from another. The lambda keeps its own
    // copy of the control handle.
    std::thread canceller([control] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        control->Cancel();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(proc->Execute("F", nullptr, false));
    // A std::thread that is still joinable when destroyed ends the whole program, so the join
    // comes before further checks.
    canceller.join();
    EXPECT_TRUE(testsupport::EndedWithinDeadline(start));
    EXPECT_EQ(proc->ErrorInfo.Message.rfind("Script stopped: the run was cancelled", 0), 0u);

    TTmlProcessor limited(64, 64);
    limited.Separator = "~";
    limited.SetTemplate(tree.get());
    // The limit has to be in place before Execute, since nothing else would end this loop.
    limited.RunControl->MaxScriptSteps = 10000;
    EXPECT_FALSE(limited.Execute("F", nullptr, false));
    EXPECT_EQ(limited.ErrorInfo.Message.rfind("Script stopped: the step limit", 0), 0u);
}

TEST_F(TmlScript, NestedRecursionIsBounded) {
    Node("F", "");
    // F processes itself without end, and the message of the innermost failure has to reach the
    // outermost run.
    Script("F", "begin TemplateText := ProcessNode('~F', nil); end.");
    EXPECT_FALSE(Run("F"));
    EXPECT_NE(Err().Message.find("Max recursion depth exceeded"), std::string::npos)
        << Err().Message;
}

int gCountedDeclarations = 0;
bool DeclareCounted(TPSCompiler& c) {
    ++gCountedDeclarations;
    return c.AddConstant("CountedConst", 7);
}

// Declaring the whole API costs far more than compiling a rule, so it is done
// once for all processors and templates, and again only when a group joins.
TEST_F(TmlScript, ImportGroupsAreDeclaredOnceNotPerTemplate) {
    RegisterTmlScriptImport(DeclareCounted, nullptr);
    Node("F", "");
    for (int k = 0; k < 3; ++k) {
        // a new processor and a new program text every time
        Script("F",
               "begin TemplateText := IntToStr(CountedConst + " + std::to_string(k) + "); end.");
        ASSERT_TRUE(Run("F")) << Err().Message;
        EXPECT_EQ(Out(), std::to_string(7 + k));
    }
    EXPECT_EQ(gCountedDeclarations, 1);

    // the same declarations for a compiler of the caller's own
    TPSCompiler own;
    own.OnUses = DeclareScriptAPI;
    EXPECT_TRUE(
        own.Compile("begin TemplateText := IntToStr(CountedConst) + GetNodeValue('x'); "
                    "VarsList.Items['a'] := TemplateText; end."));
    EXPECT_FALSE(own.Compile("uses Foo; begin end."));
    // One declaration came from the three runs above and one from each compile here, the failing
    // one included: 1 + 2 = 3.
    EXPECT_EQ(gCountedDeclarations, 3);  // declared anew for each of its compiles
}

}  // namespace
