#include <gtest/gtest.h>

#include <random>

#include "desktop/engine/unitEngineHooks.h"
#include "desktop/engine/unitTmlProcessor.h"

namespace {

// A tree built from "path=text" pairs with "/" between the steps.
std::unique_ptr<TDataList> Tree(std::initializer_list<std::pair<const char*, const char*>> nodes) {
    auto t = std::make_unique<TDataList>();
    for (const auto& [path, text] : nodes) t->ItemByPath(path, '/', true)->SetAsString(text);
    return t;
}

struct RunResult {
    bool ok;
    std::string out;
    TTmlProcessorErrorInfo err;
};

RunResult Execute(TTmlProcessor& p, const std::string& path, TOptionsList* vars = nullptr) {
    bool ok = p.Execute(path, vars, false);
    return {ok, p.GetOutput(), p.ErrorInfo};
}

TEST(TmlProcessor, ReferencesVariablesNodesAndHandlers) {
    auto t = Tree({{"Main", "Hello {{who}}! {{Part}} {{../Other}} [{{missing}}]"},
                   {"Main/Part", "part {{who}}"},
                   {"Other", "other"}});
    TTmlProcessor p(1024, 1024);
    p.SetTemplate(t.get());
    TOptionsList v;
    v.SetItems("who", "World");
    RunResult r = Execute(p, "Main", &v);
    ASSERT_TRUE(r.ok) << r.err.Message;
    EXPECT_EQ(r.out, "Hello World! part World other []");
    EXPECT_EQ(v.Items("intLastNodePath"), "/Main");  // Main has children
    EXPECT_EQ(v.Items("intLastNodeName"), "Main");

    p.OnUnresolvedReference = [](TTmlProcessor*, const std::string& name, std::string& value) {
        value = "<" + name + ">";
    };
    EXPECT_EQ(Execute(p, "/Other").out, "other");
    EXPECT_EQ(Execute(p, "Main").out, "Hello <who>! part <who> other [<missing>]");
}

TEST(TmlProcessor, VarsChildSetsVariablesBeforeReferences) {
    auto t = Tree({{"N", "a={{a}} b={{b}}"}, {"N/Vars/a", "1"}, {"N/Vars/b", ""}});
    TTmlProcessor p(64, 64);
    p.SetTemplate(t.get());
    TOptionsList v;
    v.SetItems("b", "was");
    RunResult r = Execute(p, "N", &v);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, "a=1 b=");  // an empty value removes the variable
    EXPECT_EQ(v.Items("a"), "1");
    EXPECT_EQ(v.IndexOfName("b"), -1);
}

TEST(TmlProcessor, Utf8FlagConvertsVariableToCodePage) {
    auto t = Tree({{"PADFields/x/Script/isUTF8", ""}, {"Main", "{{x}}"}});
    t->ItemByPath("PADFields/x/Script/isUTF8", '/', false)->SetAsBoolean(true);
    TTmlProcessor p(64, 64);
    p.Separator = "/";
    p.SetTemplate(t.get());
    // The flag path is always written with "~", so it is found only when the
    // processor's separator is "~".
    TOptionsList v;
    v.SetItems("x", "\xC3\xA9");
    EXPECT_EQ(Execute(p, "Main", &v).out, "\xC3\xA9");
    auto t2 = std::make_unique<TDataList>();
    t2->ItemByPath("PADFields~x~Script~isUTF8", '~', true)->SetAsBoolean(true);
    t2->ItemByPath("Main", '~', true)->SetAsString("{{x}}");
    TTmlProcessor q(64, 64);
    q.Separator = "~";
    q.SetTemplate(t2.get());
    EXPECT_EQ(Execute(q, "Main", &v).out, "\xE9");
}

TEST(TmlProcessor, Errors) {
    auto t = Tree({{"Self", "x{{/Self}}"}, {"Open", "abc {{x"}});
    TTmlProcessor p(64, 64);
    p.SetTemplate(t.get());

    struct Case {
        const char* path;
        int code;
        const char* message;
    } cases[] = {
        {"", tmlErrInvalidPath, "Invalid path"},
        {"/", tmlErrInvalidPath, "Invalid path\r\nAt \"/\""},
        {"Nope", tmlErrPathNotFound, "Path not found\r\nAt \"Nope\""},
        {"Open", tmlErrCloseBracket, "Close bracket not found\r\nAt \"Open\"(6)"},
    };
    for (const auto& c : cases) {
        RunResult r = Execute(p, c.path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err.Code, c.code) << c.path;
        EXPECT_EQ(r.err.Kind, 1);
        EXPECT_EQ(ETmlProcessorException(r.err).Message(), c.message);
    }
    EXPECT_EQ(Execute(p, "Open").err.Position, 6);

    RunResult r = Execute(p, "Self");
    EXPECT_EQ(r.err.Code, tmlErrMaxDepth);
    ASSERT_EQ(p.ErrorStack.size(), 12u);
    EXPECT_EQ(p.ErrorStack[0].Code, tmlErrMaxDepth);
    for (size_t i = 1; i < 12; ++i) {
        EXPECT_EQ(p.ErrorStack[i].Code, 0);
        EXPECT_EQ(p.ErrorStack[i].Message, "Retrieve \"/Self\" value...");
    }
    EXPECT_EQ(p.ErrorStack[11].Path, "Self");

    EXPECT_THROW(p.Execute("Nope", nullptr, true), ETmlProcessorException);
}

TEST(TmlProcessor, FailedRunDoesNotWriteVariablesBack) {
    auto t = Tree({{"N", "{{x"}, {"N/Vars/a", "1"}});
    TTmlProcessor p(64, 64);
    p.SetTemplate(t.get());
    TOptionsList v;
    EXPECT_FALSE(p.Execute("N", &v, false));
    EXPECT_EQ(v.Count(), 0);
}

TEST(TmlProcessor, OutputIsCapped) {
    int64_t saved = GetTmlOutputLimit();
    SetTmlOutputLimit(1000);
    // Ten levels that each expand the next one twice: 2^10 copies of 10 bytes.
    auto t = std::make_unique<TDataList>();
    for (int i = 0; i < 10; ++i)
        t->ItemByPath("L" + std::to_string(i), '/', true)
            ->SetAsString("{{/L" + std::to_string(i + 1) + "}}{{/L" + std::to_string(i + 1) + "}}");
    t->ItemByPath("L10", '/', true)->SetAsString("0123456789");
    TTmlProcessor p(64, 64);
    p.SetTemplate(t.get());
    RunResult r = Execute(p, "L0");
    SetTmlOutputLimit(saved);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err.Code, tmlErrException);
    EXPECT_NE(r.err.Message.find("limit of 1000 bytes"), std::string::npos);
    EXPECT_LE(r.out.size(), 1000u);
}

TEST(TmlProcessor, ConcatPath) {
    EXPECT_EQ(ConcatPath("~PADFields~Program_Name", "Script~Text", "~"),
              "PADFields~Program_Name~Script~Text");
    EXPECT_EQ(ConcatPath("~PADFields~Program_Name", "..~Other", "~"), "PADFields~Other");
    EXPECT_EQ(ConcatPath("~PADFields~Program_Name", "~PADCheck", "~"), "~PADCheck");
    EXPECT_EQ(ConcatPath("a~b~c", "..~..~x", "~"), "a~x");
    EXPECT_EQ(ConcatPath("", "..~x", "~"), "..~x");
    try {
        ConcatPath("a", "..~..~x", "~");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot concat paths: out of root (?\?\?)");
    }
}

class Upper : public TTmlProcessorExtention {
public:
    void Process(TTmlProcessorExtensionParams& p) override {
        ++Runs;
        for (char& c : p.Text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        p.Text += "@" + p.NodePath + "@" + p.Node->GetString("Arg");
    }
    static inline int Runs = 0;
    static inline int Made = 0;
};

TEST(TmlProcessor, ExtensionsRewriteTextAndAreMadeOnce) {
    RegisterTmlExtension({"UpperExt", [](TTmlProcessor*) {
                              ++Upper::Made;
                              return std::make_unique<Upper>();
                          }});
    auto t = Tree({{"A", "abc {{v}}"}, {"A/UpperExt/Arg", "1"}, {"B", "b"}, {"B/upperext", ""}});
    TTmlProcessor p(64, 64);
    p.SetTemplate(t.get());
    TOptionsList v;
    v.SetItems("v", "x");
    EXPECT_EQ(Execute(p, "A", &v).out, "ABC x@A/UpperExt@1");
    EXPECT_EQ(Execute(p, "B", &v).out, "b");  // an extension child without children is ignored
    EXPECT_EQ(Execute(p, "A", &v).out, "ABC x@A/UpperExt@1");
    EXPECT_EQ(Upper::Made, 1);
    EXPECT_EQ(Upper::Runs, 2);

    auto make = [](TTmlProcessor*) { return std::unique_ptr<TTmlProcessorExtention>(); };
    try {
        RegisterTmlExtension({"vars", make});
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "\"vars\" is reserved identifier");
    }
    EXPECT_THROW(RegisterTmlExtension({"DATA", make}), Exception);
    try {
        RegisterTmlExtension({"upperEXT", make});
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Tml handler \"upperEXT\" already registered");
    }
}

// Random templates whose nodes refer to each other, over and over: every
// run ends, either with its output or with an error that says why, and no
// output passes the output limit.
TEST(TmlProcessor, RandomTemplatesNeverCrash) {
    const int64_t saved = GetTmlOutputLimit();
    SetTmlOutputLimit(64 * 1024);
    const char* pieces[] = {"{{", "}}", "a", "/", "..", "../", "b", "{", "}", "x", " "};
    std::mt19937 rng(99);
    int failed = 0;
    for (int i = 0; i < 2000; ++i) {
        auto t = std::make_unique<TDataList>();
        for (const char* name : {"a", "a/b", "x"}) {
            std::string text;
            int n = static_cast<int>(rng() % 12);
            for (int k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
            t->ItemByPath(name, '/', true)->SetAsString(text);
        }
        TTmlProcessor p(16, 16);
        p.SetTemplate(t.get());
        for (const char* path : {"a", "a/b"}) {
            const RunResult r = Execute(p, path);
            EXPECT_LE(r.out.size(), 64u * 1024) << path;
            if (!r.ok) {
                ++failed;
                EXPECT_NE(r.err.Code, 0) << path;
                EXPECT_FALSE(r.err.Message.empty()) << path;
            }
        }
    }
    SetTmlOutputLimit(saved);
    // The pieces make loops and bad references often enough to try both ends.
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, 4000);
}

}  // namespace
