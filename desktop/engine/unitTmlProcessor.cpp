/*
 * Expands a tree of text nodes into one byte stream, replacing each {{name}} in a node's text with
 * a variable's value or with the expansion of another node. Execute resets the run state and
 * starts ProcessNode at depth 0; ProcessNode calls ResolveReference for each reference, which may
 * call ProcessNode again one level deeper. Nested nodes share one variable list and one output
 * stream, so a variable set in an inner node is still set when its parent goes on. Extensions come
 * from a process-wide list that the constructor copies, so they must be registered before the
 * processor is created.
 */
#include "desktop/engine/unitTmlProcessor.h"

#include <mutex>

#include "base/unitStrUtils.h"
#include "desktop/engine/unitEngineHooks.h"
#include "platform/rtl/CodePage.h"

namespace {

// The position follows the path directly: message "Close bracket not found", path "a/b" and
// position 7 give a second line At "a/b"(7). Zero means no position.
std::string ComposeMessage(const TTmlProcessorErrorInfo& I) {
    std::string m = I.Message;
    if (!I.Path.empty()) m += "\r\nAt \"" + I.Path + "\"";
    if (I.Position > 0) m += "(" + std::to_string(I.Position) + ")";
    return m;
}

struct TExtensionRegistry {
    std::mutex Lock;
    std::vector<TTmlExtensionClass> Classes;
};

// The static is built on the first call, so registration also works from the initializers of other
// static objects.
TExtensionRegistry& Registry() {
    static TExtensionRegistry r;
    return r;
}

// Every occurrence of From in S replaced by To, From compared without regard to case.
std::string ReplaceAllNoCase(const std::string& S, const std::string& From, const std::string& To) {
    // Matches are found in the lowered copy but cut out of S at the same offsets, so LowerCase
    // must keep the byte length. From must not be empty, or p would stop advancing. Inserted text
    // is not searched again.
    std::string lower = LowerCase(S), from = LowerCase(From), out;
    size_t p = 0;
    for (;;) {
        size_t q = lower.find(from, p);
        if (q == std::string::npos) break;
        out.append(S, p, q - p);
        out += To;
        p = q + from.size();
    }
    out.append(S, p, std::string::npos);
    return out;
}

}  // namespace

// Always throws, so callers may use what they have just checked, such as a node pointer, without a
// return after the call.
void RaiseTmlError(int32_t Code, const std::string& Message, const std::string& Path,
                   int32_t Position) {
    TTmlProcessorErrorInfo i;
    i.Code = Code;
    i.Kind = 1;
    i.Message = Message;
    i.Path = Path;
    i.Position = Position;
    throw ETmlProcessorException(i);
}

ETmlProcessorException::ETmlProcessorException(const TTmlProcessorErrorInfo& AInfo)
    : Exception(ComposeMessage(AInfo)), Info(AInfo) {}

void RegisterTmlExtension(const TTmlExtensionClass& ExtensionClass) {
    const std::string& name = ExtensionClass.Name;
    if (SameText(name, "Vars") || SameText(name, "Data"))
        throw Exception("\"" + name + "\" is reserved identifier");
    TExtensionRegistry& r = Registry();
    // The lock covers both the duplicate check and the append, so two threads can't register the
    // same name at once.
    std::lock_guard<std::mutex> g(r.Lock);
    for (const auto& c : r.Classes)
        if (SameText(c.Name, name))
            throw Exception("Tml handler \"" + name + "\" already registered");
    r.Classes.push_back(ExtensionClass);
}

// Resolves Relative against Base. With "/", base "/a/b" and relative "../c" give "a/c": the outer
// separators of the base are dropped and each leading ".." removes its last part. Steps further
// inside Relative stay as they are.
std::string ConcatPath(const std::string& Base, const std::string& Relative,
                       const std::string& Sep) {
    if (Sep.empty()) return Relative;
    // A leading separator marks a path from the root, which ignores Base.
    if (Relative.compare(0, Sep.size(), Sep) == 0) return Relative;
    std::string base = Base;
    if (base.compare(0, Sep.size(), Sep) == 0) base.erase(0, Sep.size());
    if (base.size() >= Sep.size() && base.compare(base.size() - Sep.size(), Sep.size(), Sep) == 0)
        base.erase(base.size() - Sep.size());
    if (base.empty()) return Relative;
    std::string rel = Relative;
    const std::string up = ".." + Sep;
    while (rel.compare(0, up.size(), up) == 0) {
        // One step may empty the base, so "a" with "../c" gives "/c"; a second step has nothing
        // left to remove and throws.
        if (base.empty()) throw Exception("Cannot concat paths: out of root (?\?\?)");
        rel.erase(0, up.size());
        size_t p = base.rfind(Sep);
        if (p == std::string::npos)
            base.clear();
        else
            base.erase(p);
    }
    return base + Sep + rel;
}

TTmlProcessor::TTmlProcessor(int32_t OutputCapacity, int32_t OutputGrowth)
    : FTemplate(std::make_unique<TDataList>(0, 10)),
      FVars(std::make_unique<TOptionsList>()),
      FOutputLimit(GetTmlOutputLimit()) {
    // The stream's own maximum backs the limit up for extensions that write
    // to it directly; WriteOutput reports the limit with a clear message.
    FOutput = std::make_unique<TMemoryStream>(std::min<int64_t>(OutputCapacity, FOutputLimit),
                                              FOutputLimit, OutputGrowth);
    TExtensionRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    // The copy frees later runs from the lock. FExtensions runs parallel to it by index, and its
    // entries stay empty until a node first needs them.
    FExtensionClasses = r.Classes;
    FExtensions.resize(FExtensionClasses.size());
}

TTmlProcessor::~TTmlProcessor() = default;

void TTmlProcessor::SetTemplate(const TDataList* Tree) {
    // The new tree is filled before it replaces the old one, so an exception in Assign leaves the
    // current template in place. Pointers into the old tree end with the swap.
    auto copy = std::make_unique<TDataList>(0, 10);
    copy->Assign(Tree);
    FTemplate = std::move(copy);
}

bool TTmlProcessor::Execute(const std::string& Path, TOptionsList* V, bool RaiseErrors) {
    ErrorInfo = TTmlProcessorErrorInfo();
    ErrorStack.clear();
    FVars->Clear();
    FOutput->Clear();
    try {
        if (V) FVars->Assign(*V);
        ProcessNode(Path, 0);
        // Variables go back to the caller only after a full run; on an error V keeps its values,
        // while FOutput keeps what was written so far.
        if (V) V->Assign(*FVars);
        return true;
    } catch (const ETmlProcessorException& e) {
        if (RaiseErrors) throw;
        ErrorInfo = e.Info;
    } catch (const Exception& e) {
        if (RaiseErrors) throw;
        ErrorInfo = TTmlProcessorErrorInfo();
        ErrorInfo.Code = tmlErrException;
        ErrorInfo.Message = e.Message();
    }
    return false;
}

std::string TTmlProcessor::GetOutput() {
    return std::string(reinterpret_cast<const char*>(FOutput->Memory()),
                       static_cast<size_t>(FOutput->Size()));
}

void TTmlProcessor::WriteOutput(const std::string& Bytes) {
    if (Bytes.empty()) return;
    if (FOutput->Size() + static_cast<int64_t>(Bytes.size()) > FOutputLimit)
        throw ETmlOutputLimit("Template output exceeds the limit of " +
                              std::to_string(FOutputLimit) + " bytes");
    // Extensions hold the same stream and may have moved its position, so each write goes back to
    // the end first.
    FOutput->SetPosition(FOutput->Size());
    FOutput->WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
}

void TTmlProcessor::ProcessNode(const std::string& Path, int32_t Depth) {
    std::string activity;
    try {
        // The first node has depth 0, so MaxDepth itself is still allowed. This check is what ends
        // a node that refers to itself.
        if (Depth > MaxDepth)
            RaiseTmlError(tmlErrMaxDepth,
                          "Max recursion depth exceeded! Maybe there are circular reference links",
                          Path);
        if (Path.empty() || Path == Separator)
            RaiseTmlError(tmlErrInvalidPath, "Invalid path", Path);
        TDataListItem* node = FTemplate->FindByPath(Path, Separator);
        if (!node) RaiseTmlError(tmlErrPathNotFound, "Path not found", Path);
        std::string text = node->GetAsRawData();
        if (node->Children && node->Children->Count() > 0) {
            activity = "Process variables...";
            // Set only for nodes with children, and not restored after a nested node, so a parent
            // may see the names of an inner node here.
            FVars->SetItems("intLastNodeName", node->Name);
            FVars->SetItems("intLastNodePath", Path.compare(0, Separator.size(), Separator) == 0
                                                   ? Path
                                                   : Separator + Path);
            TDataList* children = node->Children.get();
            if (TDataListItem* vars = children->FindItem("Vars", false);
                vars && vars->Children && vars->Children->Count() > 0) {
                TDataList* vl = vars->Children.get();
                for (int i = 0; i < vl->Count(); ++i) {
                    const TDataListItem* it = vl->GetItem(i);
                    FVars->SetItems(it->Name, it->GetAsString());
                }
            }
            activity = "Process extentions...";
            // Extensions run in registration order, each receiving the text left by the one
            // before. What they write to Output directly lands ahead of this node's own text,
            // which is written only after the loop.
            for (size_t k = 0; k < FExtensionClasses.size(); ++k) {
                // Looked up again each time: an extension may not keep the
                // item pointer, but the template itself is not changed by runs.
                node = FTemplate->FindByPath(Path, Separator);
                TDataListItem* child =
                    node && node->Children
                        ? node->Children->FindItem(FExtensionClasses[k].Name, false)
                        : nullptr;
                if (!child || !child->Children || child->Children->Count() == 0) continue;
                // Created on first use and then kept for later nodes and runs, so an extension's
                // own state carries over between Process calls.
                if (!FExtensions[k]) FExtensions[k] = FExtensionClasses[k].Create(this);
                TTmlProcessorExtensionParams p;
                p.NodePath = Path + Separator + child->Name;
                p.Separator = Separator;
                p.Template = FTemplate.get();
                p.Node = child->Children.get();
                p.MaxDepth = MaxDepth;
                p.Depth = Depth;
                p.OnLog = OnLog;
                p.Text = text;
                p.Output = FOutput.get();
                p.Vars = FVars.get();
                FExtensions[k]->Process(p);
                text = std::move(p.Text);
            }
        }
        activity = "Parsing...";
        size_t pos = 0;
        for (;;) {
            // For "a{{x}}b", open is 1, close is 4, the name is "x" and pos moves to 6. The name
            // is taken as written, spaces included.
            size_t open = text.find("{{", pos);
            if (open == std::string::npos) {
                WriteOutput(text.substr(pos));
                break;
            }
            WriteOutput(text.substr(pos, open - pos));
            size_t close = text.find("}}", open + 2);
            if (close == std::string::npos)
                RaiseTmlError(tmlErrCloseBracket, "Close bracket not found", Path,
                              static_cast<int32_t>(open + 2));
            std::string name = text.substr(open + 2, close - open - 2);
            activity = "Retrieve \"" + name + "\" value...";
            ResolveReference(Path, name, Depth);
            pos = close + 2;
        }
    } catch (const std::exception& e) {
        // The innermost failing node gets here first and sizes the stack by its depth, with the
        // real error at index 0. Outer nodes then add what they were doing: after a failure at
        // depth 2 the size is 3, depth 1 fills index 1 and depth 0 fills index 2.
        if (ErrorStack.empty()) {
            ErrorStack.resize(static_cast<size_t>(Depth) + 1);
            if (auto* te = dynamic_cast<const ETmlProcessorException*>(&e)) {
                ErrorStack[0] = te->Info;
            } else {
                ErrorStack[0].Code = tmlErrException;
                ErrorStack[0].Message = e.what();
            }
        } else {
            int64_t idx = static_cast<int64_t>(ErrorStack.size()) - (Depth + 1);
            if (idx > 0 && idx < static_cast<int64_t>(ErrorStack.size())) {
                TTmlProcessorErrorInfo& level = ErrorStack[static_cast<size_t>(idx)];
                level = TTmlProcessorErrorInfo();
                level.Message = activity;
                level.Path = Path;
            }
        }
        throw;
    }
}

void TTmlProcessor::ResolveReference(const std::string& NodePath, const std::string& Name,
                                     int32_t Depth) {
    // Variables win over nodes of the same name. Their value is written as it is, so any {{ }}
    // inside it is not expanded.
    if (FVars->IndexOfName(Name) >= 0) {
        std::string value = FVars->Items(Name);
        std::string flagPath = ReplaceAllNoCase("PADFields~VarName~Script~isUTF8", "VarName", Name);
        if (TDataListItem* flag = FTemplate->FindByPath(flagPath, Separator);
            flag && flag->GetAsBoolean())
            value = WideToMultiByte(UTF8ToWideString(value), CP_ACP);
        WriteOutput(value);
        return;
    }
    // Names are relative to the node that holds the reference, so "../x" reaches a sibling.
    std::string target = ConcatPath(NodePath, Name, Separator);
    if (FTemplate->FindByPath(target, Separator)) {
        ProcessNode(target, Depth + 1);
        return;
    }
    // Without a handler an unknown reference simply vanishes from the output and raises no error.
    if (OnUnresolvedReference) {
        std::string value;
        OnUnresolvedReference(this, Name, value);
        WriteOutput(value);
    }
}
