// The template-tree processor: expands a node of a TDataList tree into an
// output stream. A node's text is copied; "{{name}}" references in it are
// replaced by a variable's value or by the expansion of another node; a
// node's "Vars" child sets variables, and a child named after a registered
// extension (the "Script" extension) rewrites the node's text first.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/unitDataList.h"
#include "base/unitMemoryStream.h"
#include "base/unitOptionsList.h"
#include "platform/rtl/SysUtils.h"

struct TTmlProcessorErrorInfo {
    int32_t Code = 0;
    int32_t Kind = 0;
    std::string Message;
    std::string Path;
    int32_t Position = 0;
};
using ETmlProcessorErrorStack = std::vector<TTmlProcessorErrorInfo>;

// Error codes of template runs (Kind 1 unless told).
constexpr int32_t tmlErrException = -1;  // Kind 0: another exception's message
constexpr int32_t tmlErrInvalidPath = -2;
constexpr int32_t tmlErrPathNotFound = -3;
constexpr int32_t tmlErrCloseBracket = -5;
constexpr int32_t tmlErrMaxDepth = -6;

// A template error; its message is Info.Message, then CR LF "At \"path\"" when
// there is a path, then "(position)" when the position is above 0.
class ETmlProcessorException : public Exception {
public:
    explicit ETmlProcessorException(const TTmlProcessorErrorInfo& AInfo);
    const char* ClassName() const noexcept override { return "ETmlProcessorException"; }
    TTmlProcessorErrorInfo Info;
};

// Throws a template error of kind 1 (the processor's own) with its place.
[[noreturn]] void RaiseTmlError(int32_t Code, const std::string& Message, const std::string& Path,
                                int32_t Position = 0);

// A run whose output would pass the output limit (see GetTmlOutputLimit).
MV_DECLARE_EXCEPTION(ETmlOutputLimit, Exception)

class TTmlProcessor;
class TMultiOptions;

// Cancellation and limits of one template run, shared by the processor and
// every nested processor its scripts start: Cancel stops every script of the
// run at its next step and every download it waits for.
struct TTmlRunControl {
    std::atomic<bool> Cancelled{false};
    // A script run stops past these (0: no limit).
    int64_t MaxScriptSteps = 200000000;
    int64_t MaxScriptMilliseconds = 300000;
    // Templates run by scripts of templates: each nested run restarts its own
    // depth count, so the nesting of runs is bounded on its own.
    int32_t MaxNestedRuns = 16;
    std::atomic<int32_t> NestedRuns{0};
    void Cancel() { Cancelled.store(true); }
    bool IsCancelled() const { return Cancelled.load(); }
};

using TTmlLogEvent = std::function<void(const std::u16string& Str, int32_t Kind, bool NewLine)>;
using TTmlUnresolvedReferenceEvent =
    std::function<void(TTmlProcessor* Sender, const std::string& Name, std::string& Value)>;
using TTmlGetProfileValueEvent = std::function<void(
    const std::string& SectionName, const std::string& ValueName, std::string& Value)>;

// What an extension gets for one node. The pointers belong to the processor
// and are valid during Process only.
struct TTmlProcessorExtensionParams {
    std::string NodePath;
    std::string Separator;
    TDataList* Template = nullptr;
    TDataList* Node = nullptr;  // the children of the extension's node
    int32_t MaxDepth = 0;
    int32_t Depth = 0;
    TTmlLogEvent OnLog;
    std::string Text;  // in and out
    TMemoryStream* Output = nullptr;
    TOptionsList* Vars = nullptr;
};

class TTmlProcessorExtention {
public:
    virtual ~TTmlProcessorExtention() = default;
    virtual void Process(TTmlProcessorExtensionParams& Params) = 0;
};

// An extension "class": its name and how to make an instance for a processor.
struct TTmlExtensionClass {
    std::string Name;
    std::function<std::unique_ptr<TTmlProcessorExtention>(TTmlProcessor* Owner)> Create;
};

// Adds an extension class to the process-wide registry. Raises Exception for
// the reserved names "Vars" and "Data" and for a name already registered
// (both compared without regard to case).
void RegisterTmlExtension(const TTmlExtensionClass& ExtensionClass);

// Base + Relative on template paths: Relative starting with Sep is absolute;
// each leading ".." + Sep steps Base up one segment. Raises Exception
// "Cannot concat paths: out of root (???)" when it steps above the root.
std::string ConcatPath(const std::string& Base, const std::string& Relative,
                       const std::string& Sep);

class TTmlProcessor {
public:
    // Sizes of the output stream; its maximum is the output limit setting.
    TTmlProcessor(int32_t OutputCapacity, int32_t OutputGrowth);
    ~TTmlProcessor();
    TTmlProcessor(const TTmlProcessor&) = delete;
    TTmlProcessor& operator=(const TTmlProcessor&) = delete;

    // Deep copy of Tree replaces the template.
    void SetTemplate(const TDataList* Tree);
    // Runs the node at Path. Variables start as a copy of V (when given) and
    // are copied back into V after a successful run. With RaiseErrors false a
    // failure returns false and leaves its record in ErrorInfo.
    bool Execute(const std::string& Path, TOptionsList* V, bool RaiseErrors);
    std::string GetOutput();
    // Appends to the output; raises ETmlOutputLimit past the output limit.
    void WriteOutput(const std::string& Bytes);

    TDataList* Template() { return FTemplate.get(); }
    TMemoryStream* Output() { return FOutput.get(); }
    TOptionsList* Vars() { return FVars.get(); }

    TTmlProcessorErrorInfo ErrorInfo;
    ETmlProcessorErrorStack ErrorStack;
    int32_t MaxDepth = 10;
    std::string Separator = "/";
    TTmlUnresolvedReferenceEvent OnUnresolvedReference;
    TTmlLogEvent OnLog;
    TTmlGetProfileValueEvent OnGetProfileValue;
    TMultiOptions* Alternatives = nullptr;  // not owned
    // Shared with nested processors; a new processor has its own.
    std::shared_ptr<TTmlRunControl> RunControl = std::make_shared<TTmlRunControl>();

    // Expands the node at Path into the output (used by extensions too).
    void ProcessNode(const std::string& Path, int32_t Depth);

private:
    std::unique_ptr<TDataList> FTemplate;
    std::unique_ptr<TMemoryStream> FOutput;
    std::unique_ptr<TOptionsList> FVars;
    std::vector<TTmlExtensionClass> FExtensionClasses;
    std::vector<std::unique_ptr<TTmlProcessorExtention>> FExtensions;
    int64_t FOutputLimit;

    void ResolveReference(const std::string& NodePath, const std::string& Name, int32_t Depth);
};
