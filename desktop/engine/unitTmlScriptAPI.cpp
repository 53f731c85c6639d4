/*
 * Supplies template scripts with their routines and constants, and keeps the named objects that
 * scripts share through ExternalObjects. Each group function adds its declarations to a script
 * compiler: a Pascal header is paired with a handler that reads arguments by zero-based position,
 * calls a C++ routine and stores the result and var arguments. A group stops at the first
 * declaration the compiler refuses and returns false. RegisterTmlScriptAPI hands the groups to the
 * script extension, once per process. The named objects sit in one process-wide registry behind a
 * lock, so they outlive the script call that added them.
 */
#include "desktop/engine/unitTmlScriptAPI.h"

#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeinfo>

#include "base/unitCheckMask.h"
#include "base/unitOptionsList.h"
#include "base/unitResultCodes.h"
#include "base/unitStrUtils.h"
#include "base/unitTextLength.h"
#include "base/unitXMLOptions.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/engine/unitPADIssue.h"
#include "desktop/engine/unitScriptWebRoutines.h"
#include "desktop/engine/unitTmlRoutines.h"
#include "desktop/engine/unitTmlScriptExtension.h"
#include "platform/regex/RegExpr.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Threads.h"
#include "platform/script/PascalScript.h"

// ---- external objects -----------------------------------------------------------------

namespace {

// Makes names equal without regard to case, so "Data" and "DATA" reach the same entry. The map
// relies on this staying a consistent less-than order.
struct TNoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return CompareText(a, b) < 0;
    }
};

// One named object: exactly one of the three is set, or none (an entry whose
// object was deleted).
struct TExternalClassInfo {
    // TStringList and TOptionsList objects share this slot, so the slot alone does not tell the
    // class; ExactlyA checks it at each access.
    std::unique_ptr<TStrings> List;
    std::unique_ptr<TPersistObjList> Multi;
    std::unique_ptr<TStream> Stream;
    bool Owned = true;
    // True for a new entry and again after DelObj, which keeps the name. AddObj puts an object
    // only into such an entry.
    bool Empty() const { return !List && !Multi && !Stream; }
};

// Lock guards the map and the slots during a lookup, an add or a delete. It is released before a
// pointer is returned, so it does not cover later use of the object.
struct TExternalRegistry {
    std::mutex Lock;
    std::map<std::string, TExternalClassInfo, TNoCaseLess> Entries;
};

TExternalRegistry& Registry() {
    // Built on the first call; C++ runs this initialisation once even when several threads arrive
    // together.
    static TExternalRegistry r;
    return r;
}

// Compares the dynamic type itself, so an object of a derived class does not match its base. Two
// classes kept in the same slot are told apart this way, and the static_cast is reached only for
// an object that is exactly a C. An empty slot gives nullptr.
template <class C, class Base>
C* ExactlyA(const std::unique_ptr<Base>& p) {
    return p && typeid(*p) == typeid(C) ? static_cast<C*>(p.get()) : nullptr;
}

using TScriptMemoryStream = Classes::TMemoryStream;  // the script library's stream class

// The slot of an entry that holds objects of class C.
template <class C>
constexpr auto SlotOf() {
    // The branches return member pointers of different types, so the choice has to be made at
    // compile time; with a plain if the deduced return types would conflict.
    if constexpr (std::is_same_v<C, TMultiOptions>)
        return &TExternalClassInfo::Multi;
    else if constexpr (std::is_same_v<C, TScriptMemoryStream>)
        return &TExternalClassInfo::Stream;
    else
        return &TExternalClassInfo::List;
}

// Runs Fn with the entry of Name (nullptr when there is none) under the lock.
template <class Fn>
auto WithEntry(const std::string& Name, Fn fn) {
    // The callback runs with the lock held and must not call back into the registry, because one
    // thread may not lock a std::mutex twice.
    TExternalRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    auto it = r.Entries.find(Name);
    return fn(it == r.Entries.end() ? nullptr : &it->second);
}

// Returns nullptr for an unknown name, an emptied entry or an object of another class. The
// registry keeps ownership, so the pointer is good only until the object is deleted by name or the
// registry is cleared.
template <class C>
C* GetObj(const std::string& Name) {
    return WithEntry(Name, [](TExternalClassInfo* e) -> C* {
        return e ? ExactlyA<C>(e->*SlotOf<C>()) : nullptr;
    });
}

// Gives back the object already held under Name when its class matches, so adding twice yields one
// shared object with its contents kept. When the name holds another class, the result is nullptr
// and the held object stays.
template <class C>
C* AddObj(const std::string& Name) {
    TExternalRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    try {
        // The index operator inserts an empty entry for a new name. If building the object then
        // throws, that entry remains and a later add can fill it.
        TExternalClassInfo& e = r.Entries[Name];
        if (!e.Empty()) return ExactlyA<C>(e.*SlotOf<C>());
        auto obj = std::make_unique<C>();
        // Taken before the move, because obj is empty once the slot owns the object.
        C* raw = obj.get();
        e.*SlotOf<C>() = std::move(obj);
        e.Owned = true;
        return raw;
    } catch (...) {
        // A failure to allocate or construct is reported as nullptr, the same answer as for a name
        // held by another class.
        return nullptr;
    }
}

// Frees the object only when the entry owns one of exactly class C.
template <class C>
void DelObj(const std::string& Name) {
    WithEntry(Name, [](TExternalClassInfo* e) {
        // Only the slot is emptied; the entry stays in the map. A delete for the wrong class does
        // nothing: DelStringList on a name that holds a TOptionsList leaves it alone. Pointers
        // obtained earlier for a freed object become invalid.
        if (e && e->Owned && ExactlyA<C>(e->*SlotOf<C>())) (e->*SlotOf<C>()).reset();
    });
}

}  // namespace

namespace ExternalObjects {
// These wrappers fix the class for the templates above. The class is part of the question, so a
// name added through AddOptionsList is not found by GetStringList.
TStringList* GetStringList(const std::string& N) {
    return GetObj<TStringList>(N);
}
TOptionsList* GetOptionsList(const std::string& N) {
    return GetObj<TOptionsList>(N);
}
TMultiOptions* GetMultiOptions(const std::string& N) {
    return GetObj<TMultiOptions>(N);
}
// The result type is the base TStream, but only an object of exactly the script library's memory
// stream class is returned.
TStream* GetMemoryStream(const std::string& N) {
    return GetObj<TScriptMemoryStream>(N);
}
TStringList* AddStringList(const std::string& N) {
    return AddObj<TStringList>(N);
}
TOptionsList* AddOptionsList(const std::string& N) {
    return AddObj<TOptionsList>(N);
}
TMultiOptions* AddMultiOptions(const std::string& N) {
    return AddObj<TMultiOptions>(N);
}
TStream* AddMemoryStream(const std::string& N) {
    return AddObj<TScriptMemoryStream>(N);
}
void DelStringList(const std::string& N) {
    DelObj<TStringList>(N);
}
void DelOptionsList(const std::string& N) {
    DelObj<TOptionsList>(N);
}
void DelMultiOptions(const std::string& N) {
    DelObj<TMultiOptions>(N);
}
void DelMemoryStream(const std::string& N) {
    DelObj<TScriptMemoryStream>(N);
}
// Unlike the Del functions, this frees the objects whatever their class and drops the names too.
// Pointers handed out before become invalid, so no script may still be using them.
void Clear() {
    TExternalRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    r.Entries.clear();
}
}  // namespace ExternalObjects

// ---- routines of the string group ----------------------------------------------------

int WideCharOrd(const std::u16string& aStr, int Position) {
    // Position counts UTF-16 units from 1, so a character stored as a surrogate pair takes two
    // positions, each giving one half. For "AB", position 2 gives 66, while 0 and 3 give -1, a
    // value no unit can have.
    if (aStr.empty()) return -1;
    if (Position < 1 || static_cast<size_t>(Position) > aStr.size()) return -1;
    return aStr[static_cast<size_t>(Position - 1)];
}

// Converts the single UTF-16 unit at the 1-based Position to the system code page. If it takes
// several bytes there, only the first is returned. A NUL character is the answer for a bad
// position and also for an empty conversion.
char ExtractAnsiChar(const std::u16string& aStr, int Position) {
    if (aStr.empty() || Position < 1 || static_cast<size_t>(Position) > aStr.size()) return '\0';
    std::string s = WideToMultiByte(aStr.substr(static_cast<size_t>(Position - 1), 1), CP_ACP);
    return s.empty() ? '\0' : s[0];
}

bool ExecRegExpr(const std::string& ARegExpr, const std::string& AInputStr) {
    // Only the constructor is guarded: a pattern it refuses with ERegExpr counts as no match,
    // while an error raised by Exec goes on to the caller. The pointer lets the object be built
    // inside the try and used after it.
    std::unique_ptr<TRegExpr> re;
    try {
        re = std::make_unique<TRegExpr>(ARegExpr);
    } catch (const ERegExpr&) {
        return false;
    }
    return re->Exec(AInputStr);
}

// ---- the groups -------------------------------------------------------------------------

namespace {

struct TConst {
    const char* Name;
    int64_t Value;
};

// Stops at the first constant the compiler refuses; the ones added before it are not taken back
// here.
bool DeclareConsts(TPSCompiler& c, std::initializer_list<TConst> list) {
    for (const TConst& k : list)
        if (!c.AddConstant(k.Name, k.Value)) return false;
    return true;
}

// External classes.
bool DeclareExternalClasses(TPSCompiler& c) {
    // The cast gives both string list classes one static type for ScriptObject. fn is a function
    // pointer copied into the handler, and the registry lookup happens at each script call, not
    // when the function is declared.
    auto strings = [](auto fn) {
        return [fn](TPSCallArgs& a) {
            a.SetResultObj(ScriptObject(static_cast<TStrings*>(fn(a.Str(0)))));
        };
    };
    auto multi = [](auto fn) {
        return [fn](TPSCallArgs& a) { a.SetResultObj(ScriptObject(fn(a.Str(0)))); };
    };
    auto stream = [](auto fn) {
        return [fn](TPSCallArgs& a) { a.SetResultObj(ScriptObject(fn(a.Str(0)))); };
    };
    // Deletion has no result, so a script cannot tell a freed object from a name that was absent
    // or held another class.
    auto del = [](void (*fn)(const std::string&)) {
        return [fn](TPSCallArgs& a) { fn(a.Str(0)); };
    };
    using namespace ExternalObjects;
    // Objects made by the Add routines are not tied to the script run: another script can get them
    // by name, and a script that wants one freed has to call the Del routine of the same class.
    return c.AddFunction("function GetStringList(const Name: string): TStringList;",
                         strings(GetStringList)) &&
           c.AddFunction("function GetOptionsList(const Name: string): TOptionsList;",
                         strings(GetOptionsList)) &&
           c.AddFunction("function GetMultiOptions(const Name: string): TMultiOptions;",
                         multi(GetMultiOptions)) &&
           c.AddFunction("function GetMemoryStream(const Name: string): TMemoryStream;",
                         stream(GetMemoryStream)) &&
           c.AddFunction("function AddStringList(const Name: string): TStringList;",
                         strings(AddStringList)) &&
           c.AddFunction("function AddOptionsList(const Name: string): TOptionsList;",
                         strings(AddOptionsList)) &&
           c.AddFunction("function AddMultiOptions(const Name: string): TMultiOptions;",
                         multi(AddMultiOptions)) &&
           c.AddFunction("function AddMemoryStream(const Name: string): TMemoryStream;",
                         stream(AddMemoryStream)) &&
           c.AddFunction("procedure DelStringList(const Name: string);", del(DelStringList)) &&
           c.AddFunction("procedure DelOptionsList(const Name: string);", del(DelOptionsList)) &&
           c.AddFunction("procedure DelMultiOptions(const Name: string);", del(DelMultiOptions)) &&
           c.AddFunction("procedure DelMemoryStream(const Name: string);", del(DelMemoryStream));
}

// TBooleanWrapper uses the same mask test, so a mask means the same in a script and in a template
// condition.
bool DeclareMasks(TPSCompiler& c) {
    return c.AddFunction("function CheckMask(const InputStr, Mask: string): boolean",
                         [](TPSCallArgs& a) { a.SetResult(CheckMask(a.Str(0), a.Str(1))); });
}

// Used where the called routine needs a real list: when the argument yields none, the exception
// ends the script call before the routine starts. i is the argument's position, counted from 0.
TOptionsList* NeedOptions(TPSCallArgs& a, size_t i) {
    TOptionsList* o = ScriptOptionsList(a.Obj(i));
    if (!o) throw Exception("Nil object passed to a routine that needs one");
    return o;
}

bool DeclareXML(TPSCompiler& c) {
    // The type has to exist before the functions whose headers return it. Results are passed as
    // numbers, so the order of these names must match the values of the C++ TXMLError: the first
    // name is 0 and the last is 3.
    if (!c.AddType("TXMLError",
                   "(XML_NOERROR, XML_NOTINSTALLED, XML_FILENOTFOUND, XML_PARSEERROR)"))
        return false;
    return c.AddFunction("function XMLUnwritableChars(const S: string): string;",
                         [](TPSCallArgs& a) { a.SetResult(XMLUnwritableChars(a.Str(0))); }) &&
           // Lengths as PAD counts them (characters, not UTF-16 units).
           c.AddFunction(
               "function UTF8Length(const S: string): integer;",
               [](TPSCallArgs& a) { a.SetResult(static_cast<int64_t>(Utf8Length(a.Str(0)))); }) &&
           c.AddFunction(
               "function UpdateXML(Opt: TOptionsList; FName: string; RootName: string): TXMLError;",
               [](TPSCallArgs& a) {
                   // Called directly on the script's own thread, unlike the two readers below,
                   // which switch to the GUI thread.
                   a.SetResult(
                       static_cast<int64_t>(UpdateXML(NeedOptions(a, 0), a.Str(1), a.Str(2))));
               }) &&
           c.AddFunction(
               "function XMLFileToOptions(FName: string; Opt: TOptionsList; NameSpace: TStrings): "
               "TXMLError;",
               [](TPSCallArgs& a) {
                   // The arguments are fetched before the switch to the GUI thread, so a nil list
                   // raises its exception on the script's thread.
                   TOptionsList* o = NeedOptions(a, 1);
                   TStrings* ns = ScriptStrings(a.Obj(2));
                   // This stands as the answer unless the reader gives another. The closure writes
                   // r by reference, so the code relies on RunInMainThread returning only after
                   // the closure has run.
                   TXMLError r = XML_PARSEERROR;
                   // Not quiet: its error box belongs to the GUI thread.
                   RunInMainThread([&] { r = XMLFileToOptions(a.Str(0), o, ns, false); });
                   a.SetResult(static_cast<int64_t>(r));
               }) &&
           c.AddFunction(
               "function XMLStreamToOptions(Stream: TStream; Opt: TOptionsList; NameSpace: "
               "TStrings; Quiet: boolean): TXMLError;",
               [](TPSCallArgs& a) {
                   // A missing stream raises no exception: s is tested in the closure and the
                   // answer stays XML_PARSEERROR. A missing list does raise one, through
                   // NeedOptions.
                   TStream* s = ScriptStream(a.Obj(0));
                   TOptionsList* o = NeedOptions(a, 1);
                   TXMLError r = XML_PARSEERROR;
                   // The reader runs on the GUI thread; the script's
                   // name list and Quiet are not used.
                   RunInMainThread([&] {
                       // Exceptions are caught inside the closure, so none leaves it on the GUI
                       // thread; the script gets a parse error instead.
                       try {
                           if (s) r = XMLStreamToOptions(s, o, nullptr, true);
                       } catch (...) {
                           r = XML_PARSEERROR;
                       }
                   });
                   a.SetResult(static_cast<int64_t>(r));
               }) &&
           c.AddFunction(
               "function OptionsToXMLFile(Opt: TOptionsList; FName: string; RootName: string): "
               "TXMLError;",
               [](TPSCallArgs& a) {
                   a.SetResult(static_cast<int64_t>(
                       OptionsToXMLFile(NeedOptions(a, 0), a.Str(1), a.Str(2))));
               });
}

// The place in this table fixes the number of each constant. DeclareIssueAndWeb counts up from 8,
// so icoInvalid is 8, icoField is 9 and icoBarcode, the 39th name, is 46. A name added anywhere
// but at the end shifts the ones after it and changes what existing scripts mean.
const char* const kIcons[] = {
    "icoInvalid",     "icoField",     "icoFont",        "icoEdit",   "icoPhone",     "icoCellphone",
    "icoWeb",         "icoWebSearch", "icoWebDocument", "icoHome",   "icoOrder",     "icoProduct",
    "icoDescription", "icoHelp",      "icoMailbox",     "icoEmail",  "icoEmailOpen", "icoDate",
    "icoTime",        "icoImage",     "icoCoin",        "icoDollar", "icoUser",      "icoUserGroup",
    "icoTechSupport", "icoLock",      "icoKey",         "icoStar",   "icoFavorite",  "icoFlag",
    "icoLamp",        "icoAttach",    "icoGear",        "icoTrash",  "icoChart",     "icoOS",
    "icoDatabase",    "icoChat",      "icoBarcode"};

// These are the names the Windows internet API uses, which differ in places from the usual HTTP
// wording: 401 is HTTP_STATUS_DENIED and 406 is HTTP_STATUS_NONE_ACCEPTABLE. Order does not
// matter, since each number is written out.
const TConst kHTTPStatus[] = {
    {"HTTP_STATUS_CONTINUE", 100},
    {"HTTP_STATUS_SWITCH_PROTOCOLS", 101},
    {"HTTP_STATUS_OK", 200},
    {"HTTP_STATUS_CREATED", 201},
    {"HTTP_STATUS_ACCEPTED", 202},
    {"HTTP_STATUS_PARTIAL", 203},
    {"HTTP_STATUS_NO_CONTENT", 204},
    {"HTTP_STATUS_RESET_CONTENT", 205},
    {"HTTP_STATUS_PARTIAL_CONTENT", 206},
    {"HTTP_STATUS_AMBIGUOUS", 300},
    {"HTTP_STATUS_MOVED", 301},
    {"HTTP_STATUS_REDIRECT", 302},
    {"HTTP_STATUS_REDIRECT_METHOD", 303},
    {"HTTP_STATUS_NOT_MODIFIED", 304},
    {"HTTP_STATUS_USE_PROXY", 305},
    {"HTTP_STATUS_REDIRECT_KEEP_VERB", 307},
    {"HTTP_STATUS_BAD_REQUEST", 400},
    {"HTTP_STATUS_DENIED", 401},
    {"HTTP_STATUS_PAYMENT_REQ", 402},
    {"HTTP_STATUS_FORBIDDEN", 403},
    {"HTTP_STATUS_NOT_FOUND", 404},
    {"HTTP_STATUS_BAD_METHOD", 405},
    {"HTTP_STATUS_NONE_ACCEPTABLE", 406},
    {"HTTP_STATUS_PROXY_AUTH_REQ", 407},
    {"HTTP_STATUS_REQUEST_TIMEOUT", 408},
    {"HTTP_STATUS_CONFLICT", 409},
    {"HTTP_STATUS_GONE", 410},
    {"HTTP_STATUS_LENGTH_REQUIRED", 411},
    {"HTTP_STATUS_PRECOND_FAILED", 412},
    {"HTTP_STATUS_REQUEST_TOO_LARGE", 413},
    {"HTTP_STATUS_URI_TOO_LONG", 414},
    {"HTTP_STATUS_UNSUPPORTED_MEDIA", 415},
    {"HTTP_STATUS_RETRY_WITH", 449},
    {"HTTP_STATUS_SERVER_ERROR", 500},
    {"HTTP_STATUS_NOT_SUPPORTED", 501},
    {"HTTP_STATUS_BAD_GATEWAY", 502},
    {"HTTP_STATUS_SERVICE_UNAVAIL", 503},
    {"HTTP_STATUS_GATEWAY_TIMEOUT", 504},
    {"HTTP_STATUS_VERSION_NOT_SUP", 505},
};

// Error numbers of the Windows internet API. The numbering jumps, for example from 12033 to 12036
// and from 12043 to 12110, so the values cannot be counted up the way the icon numbers are.
const TConst kInternetErrors[] = {
    {"ERROR_INTERNET_OUT_OF_HANDLES", 12001},
    {"ERROR_INTERNET_TIMEOUT", 12002},
    {"ERROR_INTERNET_EXTENDED_ERROR", 12003},
    {"ERROR_INTERNET_INTERNAL_ERROR", 12004},
    {"ERROR_INTERNET_INVALID_URL", 12005},
    {"ERROR_INTERNET_UNRECOGNIZED_SCHEME", 12006},
    {"ERROR_INTERNET_NAME_NOT_RESOLVED", 12007},
    {"ERROR_INTERNET_PROTOCOL_NOT_FOUND", 12008},
    {"ERROR_INTERNET_INVALID_OPTION", 12009},
    {"ERROR_INTERNET_BAD_OPTION_LENGTH", 12010},
    {"ERROR_INTERNET_OPTION_NOT_SETTABLE", 12011},
    {"ERROR_INTERNET_SHUTDOWN", 12012},
    {"ERROR_INTERNET_INCORRECT_USER_NAME", 12013},
    {"ERROR_INTERNET_INCORRECT_PASSWORD", 12014},
    {"ERROR_INTERNET_LOGIN_FAILURE", 12015},
    {"ERROR_INTERNET_INVALID_OPERATION", 12016},
    {"ERROR_INTERNET_OPERATION_CANCELLED", 12017},
    {"ERROR_INTERNET_INCORRECT_HANDLE_TYPE", 12018},
    {"ERROR_INTERNET_INCORRECT_HANDLE_STATE", 12019},
    {"ERROR_INTERNET_NOT_PROXY_REQUEST", 12020},
    {"ERROR_INTERNET_REGISTRY_VALUE_NOT_FOUND", 12021},
    {"ERROR_INTERNET_BAD_REGISTRY_PARAMETER", 12022},
    {"ERROR_INTERNET_NO_DIRECT_ACCESS", 12023},
    {"ERROR_INTERNET_NO_CONTEXT", 12024},
    {"ERROR_INTERNET_NO_CALLBACK", 12025},
    {"ERROR_INTERNET_REQUEST_PENDING", 12026},
    {"ERROR_INTERNET_INCORRECT_FORMAT", 12027},
    {"ERROR_INTERNET_ITEM_NOT_FOUND", 12028},
    {"ERROR_INTERNET_CANNOT_CONNECT", 12029},
    {"ERROR_INTERNET_CONNECTION_ABORTED", 12030},
    {"ERROR_INTERNET_CONNECTION_RESET", 12031},
    {"ERROR_INTERNET_FORCE_RETRY", 12032},
    {"ERROR_INTERNET_INVALID_PROXY_REQUEST", 12033},
    {"ERROR_INTERNET_HANDLE_EXISTS", 12036},
    {"ERROR_INTERNET_SEC_CERT_DATE_INVALID", 12037},
    {"ERROR_INTERNET_SEC_CERT_CN_INVALID", 12038},
    {"ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR", 12039},
    {"ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR", 12040},
    {"ERROR_INTERNET_MIXED_SECURITY", 12041},
    {"ERROR_INTERNET_CHG_POST_IS_NON_SECURE", 12042},
    {"ERROR_INTERNET_POST_IS_NON_SECURE", 12043},
    {"ERROR_FTP_TRANSFER_IN_PROGRESS", 12110},
    {"ERROR_FTP_DROPPED", 12111},
    {"ERROR_GOPHER_PROTOCOL_ERROR", 12130},
    {"ERROR_GOPHER_NOT_FILE", 12131},
    {"ERROR_GOPHER_DATA_ERROR", 12132},
    {"ERROR_GOPHER_END_OF_DATA", 12133},
    {"ERROR_GOPHER_INVALID_LOCATOR", 12134},
    {"ERROR_GOPHER_INCORRECT_LOCATOR_TYPE", 12135},
    {"ERROR_GOPHER_NOT_GOPHER_PLUS", 12136},
    {"ERROR_GOPHER_ATTRIBUTE_NOT_FOUND", 12137},
    {"ERROR_GOPHER_UNKNOWN_LOCATOR", 12138},
    {"ERROR_HTTP_HEADER_NOT_FOUND", 12150},
    {"ERROR_HTTP_DOWNLEVEL_SERVER", 12151},
    {"ERROR_HTTP_INVALID_SERVER_RESPONSE", 12152},
    {"ERROR_HTTP_INVALID_HEADER", 12153},
    {"ERROR_HTTP_INVALID_QUERY_REQUEST", 12154},
    {"ERROR_HTTP_HEADER_ALREADY_EXISTS", 12155},
};

// The var parameters ResultCode and ErrorCode of the web routines are
// arguments 1 and 2; they are written back after the call.
struct TCodes {
    // Both start at -1, so a routine that leaves them alone reports -1. If the routine throws,
    // Back is not reached and the script's variables are not written.
    int32_t RC = -1, EC = -1;
    // Fits only headers that have the two codes right after the first argument. The image routines
    // have them elsewhere and write them back themselves.
    void Back(TPSCallArgs& a) {
        a.SetInt(1, RC);
        a.SetInt(2, EC);
    }
};

int32_t I32(TPSCallArgs& a, size_t i) {
    return static_cast<int32_t>(a.Int(i));
}

bool DeclareIssueAndWeb(TPSCompiler& c) {
    bool ok = DeclareConsts(c, {{"ikNone", ikNone},
                                {"ikInfo", ikInfo},
                                {"ikWarning", ikWarning},
                                {"ikError", ikError},
                                {"icoNone", -1},
                                {"intDefault", 0},
                                {"intShowHTML", 1},
                                {"lgmsInfo", 0},
                                {"lgmsError", 1},
                                {"lgmsWarning", 2},
                                {"lgmsDebug", 3}});
    int64_t ico = 8;
    for (const char* n : kIcons) ok = ok && c.AddConstant(n, ico++);
    for (const char* k : {optIssueKind, optIssueIcon, optFieldName, optDescription, optIssueCaption,
                          optAffectedFields, optOptions, optHint, optDblClickAction, optHTML}) {
        // Each key text becomes a constant named "opt" plus that text, holding the text itself: a
        // key Abc would give optAbc with the value Abc. Changing a key's text therefore also
        // changes the name scripts have to write.
        std::string name = std::string("opt") + k;
        // The explicit std::string makes this a text constant, unlike the numeric constants
        // declared around it.
        ok = ok && c.AddConstant(name, std::string(k));
    }
    for (const TConst& k : kHTTPStatus) ok = ok && c.AddConstant(k.Name, k.Value);
    for (const TConst& k : kInternetErrors) ok = ok && c.AddConstant(k.Name, k.Value);
    // Leaving here means that no routine is added after a refused constant.
    if (!ok) return false;

    // Captures ok by reference: after the first refusal the later add calls do nothing, and the
    // function returns false. The header in h fixes the argument positions its handler uses, so a
    // parameter inserted into the header calls for new indexes in the handler.
    auto add = [&](const char* h, TPSHandler f) { ok = ok && c.AddFunction(h, std::move(f)); };
    // The HTTP routines share their first positions: URL 0, ResultCode 1, ErrorCode 2 and Timeout
    // 3, with further arguments from 4 on. The codes are collected in k during the call and copied
    // to the script afterwards.
    add("function  HTTPDownload(const URL: string; var ResultCode, ErrorCode: integer; Timeout: "
        "integer): string;",
        [](TPSCallArgs& a) {
            TCodes k;
            a.SetResult(HTTPDownload(a.Str(0), k.RC, k.EC, I32(a, 3)));
            k.Back(a);
        });
    add("procedure HTTPDownloadToStream(const URL: string; var ResultCode, ErrorCode: integer; "
        "Timeout: integer; Stream: TStream);",
        [](TPSCallArgs& a) {
            TCodes k;
            HTTPDownloadToStream(a.Str(0), k.RC, k.EC, I32(a, 3), ScriptStream(a.Obj(4)));
            k.Back(a);
        });
    add("procedure HTTPDownloadToStreamAll(const URL: string; var ResultCode, ErrorCode: integer; "
        "Timeout: integer; Stream: TStream; var Header: string);",
        [](TPSCallArgs& a) {
            TCodes k;
            // The script's Header is not read: h starts empty and replaces it after the call, at
            // position 5 because the stream takes 4.
            std::string h;
            HTTPDownloadToStreamAll(a.Str(0), k.RC, k.EC, I32(a, 3), ScriptStream(a.Obj(4)), h);
            k.Back(a);
            a.SetStr(5, h);
        });
    add("procedure HTTPDownloadToFile(const URL: string; var ResultCode, ErrorCode: integer; "
        "Timeout: integer; FileName: string);",
        [](TPSCallArgs& a) {
            TCodes k;
            HTTPDownloadToFile(a.Str(0), k.RC, k.EC, I32(a, 3), a.Str(4));
            k.Back(a);
        });
    add("function  HTTPGetSize(const URL: string; var ResultCode, ErrorCode: integer; Timeout: "
        "integer): integer;",
        [](TPSCallArgs& a) {
            TCodes k;
            a.SetResult(static_cast<int64_t>(HTTPGetSize(a.Str(0), k.RC, k.EC, I32(a, 3))));
            k.Back(a);
        });
    // Makes the same call as HTTPDownload and adds a short text built from the two codes.
    // GetTinyErrorString has to come after the download, because only then does k hold the codes
    // of this call. The other Ex routines work the same way.
    add("function  HTTPDownloadEx(const URL: string; var ResultCode, ErrorCode: integer; Timeout: "
        "integer; var ErrorString: string): string;",
        [](TPSCallArgs& a) {
            TCodes k;
            a.SetResult(HTTPDownload(a.Str(0), k.RC, k.EC, I32(a, 3)));
            k.Back(a);
            a.SetStr(4, GetTinyErrorString(k.RC, k.EC));
        });
    // ErrorString is at 5 here, not at 4 as in HTTPDownloadEx, because the stream comes before it.
    add("procedure HTTPDownloadToStreamEx(const URL: string; var ResultCode, ErrorCode: integer; "
        "Timeout: integer; Stream: TStream; var ErrorString: string);",
        [](TPSCallArgs& a) {
            TCodes k;
            HTTPDownloadToStream(a.Str(0), k.RC, k.EC, I32(a, 3), ScriptStream(a.Obj(4)));
            k.Back(a);
            a.SetStr(5, GetTinyErrorString(k.RC, k.EC));
        });
    add("procedure HTTPDownloadToFileEx(const URL: string; var ResultCode, ErrorCode: integer; "
        "Timeout: integer; FileName: string; var ErrorString: string);",
        [](TPSCallArgs& a) {
            TCodes k;
            HTTPDownloadToFile(a.Str(0), k.RC, k.EC, I32(a, 3), a.Str(4));
            k.Back(a);
            a.SetStr(5, GetTinyErrorString(k.RC, k.EC));
        });
    add("function  HTTPGetSizeEx(const URL: string; var ResultCode, ErrorCode: integer; Timeout: "
        "integer; var ErrorString: string): integer;",
        [](TPSCallArgs& a) {
            TCodes k;
            a.SetResult(static_cast<int64_t>(HTTPGetSize(a.Str(0), k.RC, k.EC, I32(a, 3))));
            k.Back(a);
            a.SetStr(4, GetTinyErrorString(k.RC, k.EC));
        });
    // Allowsize at 4 pushes Header to 5 and ErrorString to 6. The plain HTTPDownloadAll below
    // keeps the same positions and only lacks the last one.
    add("function  HTTPDownloadAllEx(const URL: string; var ResultCode, ErrorCode: integer; "
        "Timeout: integer; Allowsize: Integer; var  Header, ErrorString: string): string;",
        [](TPSCallArgs& a) {
            TCodes k;
            std::string h;
            a.SetResult(HTTPDownloadAll(a.Str(0), k.RC, k.EC, I32(a, 3), I32(a, 4), h));
            k.Back(a);
            a.SetStr(5, h);
            a.SetStr(6, GetTinyErrorString(k.RC, k.EC));
        });
    add("function  HTTPDownloadAll(const URL: string; var ResultCode, ErrorCode: integer; Timeout: "
        "integer; Allowsize: Integer; var Header: string): string;",
        [](TPSCallArgs& a) {
            TCodes k;
            std::string h;
            a.SetResult(HTTPDownloadAll(a.Str(0), k.RC, k.EC, I32(a, 3), I32(a, 4), h));
            k.Back(a);
            a.SetStr(5, h);
        });
    // Here the error text comes from the routine itself, through es, instead of from
    // GetTinyErrorString. Both es and sl start empty and replace the script's variables even when
    // the routine leaves them so.
    add("function  HTTPGetSizeSL(const URL: string; var ResultCode, ErrorCode: integer; Timeout: "
        "integer; var ErrorString: string; var SL: string): integer;",
        [](TPSCallArgs& a) {
            TCodes k;
            std::string es, sl;
            a.SetResult(
                static_cast<int64_t>(HTTPGetSizeSL(a.Str(0), k.RC, k.EC, I32(a, 3), es, sl)));
            k.Back(a);
            a.SetStr(4, es);
            a.SetStr(5, sl);
        });
    add("procedure HTTPCheckOnRedirect(const URL: string; var ResultCode, ErrorCode: integer; "
        "Timeout: integer; var OutURL: string);",
        [](TPSCallArgs& a) {
            TCodes k;
            // Starts empty, so a call that sets no address leaves OutURL empty, whatever the
            // script had in it.
            std::string out;
            ScriptHTTPCheckOnRedirect(a.Str(0), k.RC, k.EC, I32(a, 3), out);
            k.Back(a);
            a.SetStr(4, out);
        });
    // MO is declared var, but the handler only passes the object on and writes no argument back,
    // so the script's variable keeps referring to the same object.
    add("function  GetLinkListOnPageByURL(aURL: string; aData: string; var MO: TMultiOptions): "
        "Boolean;",
        [](TPSCallArgs& a) {
            a.SetResult(GetLinkListOnPageByURL(a.Str(0), a.Str(1), ScriptMultiOptions(a.Obj(2))));
        });
    add("procedure GetImageProperties(Stream: TStream; var Ext: string; var X, Y: integer; "
        "OnlyExt: boolean);",
        [](TPSCallArgs& a) {
            // Ext goes in as well as out: if the routine leaves it alone, the script gets its own
            // value back. X and Y are output only and come back as -1 when they are not set.
            std::string ext = a.Str(1);
            int32_t x = -1, y = -1;
            GetImageProperties(ScriptStream(a.Obj(0)), ext, x, y, a.Bool(4));
            a.SetStr(1, ext);
            a.SetInt(2, x);
            a.SetInt(3, y);
        });
    add("function  IsGifAnimated(Stream: TStream): Boolean;",
        [](TPSCallArgs& a) { a.SetResult(IsGifAnimated(ScriptStream(a.Obj(0)))); });
    add("function  ResizeImage(const FileImageIn, FileImageOut: string; const Width, Height: "
        "integer; var ResultCode, ErrorCode: integer): integer;",
        [](TPSCallArgs& a) {
            // The codes sit at 4 and 5, after the two sizes, so TCodes does not fit here; the
            // starting value of -1 is the same.
            int32_t rc = -1, ec = -1;
            a.SetResult(static_cast<int64_t>(
                ResizeImage(a.Str(0), a.Str(1), I32(a, 2), I32(a, 3), rc, ec)));
            a.SetInt(4, rc);
            a.SetInt(5, ec);
        });
    // ExtOut at position 2 moves the sizes to 3 and 4 and the codes to 5 and 6, one further than
    // in ResizeImage.
    add("function  ResizeImageTo(const FileImageIn, FileImageOut, ExtOut: string; const Width, "
        "Height: integer; var ResultCode, ErrorCode: integer): integer;",
        [](TPSCallArgs& a) {
            int32_t rc = -1, ec = -1;
            a.SetResult(static_cast<int64_t>(
                ResizeImageTo(a.Str(0), a.Str(1), a.Str(2), I32(a, 3), I32(a, 4), rc, ec)));
            a.SetInt(5, rc);
            a.SetInt(6, ec);
        });
    // A procedure, so the extension comes back through Ext at position 1, whereas ExtractFileExt
    // below gives its text as a function result.
    add("procedure GetFileExt(const aFile: string; var Ext: string);", [](TPSCallArgs& a) {
        std::string e;
        GetFileExt(a.Str(0), e);
        a.SetStr(1, e);
    });
    add("function  GetMaxSpinnedLength(aStr: string): integer;",
        [](TPSCallArgs& a) { a.SetResult(static_cast<int64_t>(GetMaxSpinnedLength(a.Str(0)))); });
    add("function  CheckCharsRange(Text, Range, AdditionalChars: string): boolean;",
        [](TPSCallArgs& a) { a.SetResult(CheckCharsRange(a.Str(0), a.Str(1), a.Str(2))); });
    add("function  DeleteSpinningRulesFromText(src: string): string;",
        [](TPSCallArgs& a) { a.SetResult(DeleteSpinningRulesFromText(a.Str(0))); });
    add("function  ForceDirectories(Dir: string): Boolean;",
        [](TPSCallArgs& a) { a.SetResult(ForceDirectories(a.Str(0))); });
    add("function  FileExists(const FileName: string): Boolean;",
        [](TPSCallArgs& a) { a.SetResult(FileExists(a.Str(0))); });
    add("function  ExtractFileName(const FileName: string): string;",
        [](TPSCallArgs& a) { a.SetResult(ExtractFileName(a.Str(0))); });
    add("function  ExtractFileExt(const FileName: string): string;",
        [](TPSCallArgs& a) { a.SetResult(ExtractFileExt(a.Str(0))); });
    add("function  DeleteFile(const FileName: string): Boolean;",
        [](TPSCallArgs& a) { a.SetResult(DeleteFile(a.Str(0))); });
    // The script name differs from the C++ one: EncodeStr calls EncodeOptionValue, so a change to
    // that routine also changes what scripts get.
    add("function  EncodeStr(Str: string): string;",
        [](TPSCallArgs& a) { a.SetResult(EncodeOptionValue(a.Str(0))); });
    return ok;
}

bool DeclareStrings(TPSCompiler& c) {
    bool ok = true;
    // Works as in DeclareIssueAndWeb: one refusal turns ok false and the remaining declarations
    // are skipped.
    auto add = [&](const char* h, TPSHandler f) { ok = ok && c.AddFunction(h, std::move(f)); };
    add("function CopyRange(Str: string; FromPos, ToPos: integer): string;",
        [](TPSCallArgs& a) { a.SetResult(CopyRange(a.Str(0), I32(a, 1), I32(a, 2))); });
    add("function CopyRangeByMask(const Str, MaskFrom, MaskTo: string): string;",
        [](TPSCallArgs& a) { a.SetResult(CopyRangeByMask(a.Str(0), a.Str(1), a.Str(2))); });
    add("function FieldsCount(Str: string; Separator: char): integer;", [](TPSCallArgs& a) {
        a.SetResult(static_cast<int64_t>(FieldsCount(a.Str(0), a.Char(1))));
    });
    add("function GetField(Str: string; Num: integer; Separator: char): string;",
        [](TPSCallArgs& a) { a.SetResult(GetField(a.Str(0), I32(a, 1), a.Char(2))); });
    add("Function ReplaceString( Str : string; FromStr, ToStr : string) : string",
        [](TPSCallArgs& a) { a.SetResult(ReplaceString(a.Str(0), a.Str(1), a.Str(2))); });
    add("function UTF8ToWideString(Str: string): WideString",
        [](TPSCallArgs& a) { a.SetResult(UTF8ToWideString(a.Str(0))); });
    // The argument is read with Wide because the header declares a WideString; parameters declared
    // as string are read with Str, as 8-bit text.
    add("function WideStringToUTF8(Str: WideString): string",
        [](TPSCallArgs& a) { a.SetResult(WideStringToUTF8(a.Wide(0))); });
    add("Function PosFromPos(SubString, SrcString : string; FromPos : integer; CaseSensitive : "
        "boolean) : integer",
        [](TPSCallArgs& a) {
            a.SetResult(static_cast<int64_t>(PosFromPos(a.Str(0), a.Str(1), I32(a, 2), a.Bool(3))));
        });
    add("Function PosBeforePos(SubString, SrcString : string; FromPos : integer; CaseSensitive : "
        "boolean) : integer",
        [](TPSCallArgs& a) {
            a.SetResult(
                static_cast<int64_t>(PosBeforePos(a.Str(0), a.Str(1), I32(a, 2), a.Bool(3))));
        });
    add("Function CanonizeString(Str : string) : string",
        [](TPSCallArgs& a) { a.SetResult(CanonizeString(a.Str(0))); });
    add("function GetCountWords(Str: string): integer;",
        [](TPSCallArgs& a) { a.SetResult(static_cast<int64_t>(GetCountWords(a.Str(0)))); });
    add("Function DeleteHTMLTags(Str : string) : string",
        [](TPSCallArgs& a) { a.SetResult(DeleteHTMLTags(a.Str(0))); });
    add("function GetDataFromTag(Data: string; aTagName, aContentName, aNameName, aNameValue: "
        "string; aFromPos: integer; var FoundedPos: integer): string;",
        [](TPSCallArgs& a) {
            // FoundedPos is loaded with the script's value first, so it keeps that value if the
            // routine does not set it. GetValueByTag below treats its own FoundedPos, at position
            // 4, the same way.
            int found = I32(a, 6);
            a.SetResult(
                GetDataFromTag(a.Str(0), a.Str(1), a.Str(2), a.Str(3), a.Str(4), I32(a, 5), found));
            a.SetInt(6, found);
        });
    add("function WideCharOrd(const aStr: WideString; Position: integer): integer;",
        [](TPSCallArgs& a) {
            a.SetResult(static_cast<int64_t>(WideCharOrd(a.Wide(0), I32(a, 1))));
        });
    add("Function HexToInt( HexStr : string) : int64;",
        [](TPSCallArgs& a) { a.SetResult(static_cast<int64_t>(HexToInt(a.Str(0)))); });
    // The cast to unsigned makes a negative value print as its 32-bit pattern: -1 becomes
    // 4294967295, which is FFFFFFFF in hexadecimal.
    add("function IntToHex(Value: Integer; Digits: Integer): string;",
        [](TPSCallArgs& a) { a.SetResult(IntToHex(static_cast<uint32_t>(I32(a, 0)), I32(a, 1))); });
    // The code is cut to 16 bits, so one call gives one UTF-16 unit: 65601, which is 65536 + 65,
    // gives the same character as 65. A character beyond that range needs two calls, one for each
    // half of its surrogate pair.
    add("function WideCharChr(aCode: integer): WideChar;",
        [](TPSCallArgs& a) { a.SetResult(static_cast<int64_t>(static_cast<char16_t>(a.Int(0)))); });
    // The step through unsigned char keeps bytes above 127 positive: the byte 233 would turn into
    // -23 where char is signed. A bad position gives character 0.
    add("function ExtractAnsiChar(const aStr: WideString; Position: integer): Char;",
        [](TPSCallArgs& a) {
            a.SetResult(static_cast<int64_t>(
                static_cast<unsigned char>(ExtractAnsiChar(a.Wide(0), I32(a, 1)))));
        });
    // Counts UTF-16 units, so a surrogate pair counts as 2, and the result is the highest Position
    // that WideCharOrd accepts. UTF8Length, by contrast, counts characters.
    add("function WideStringLength(const aStr: WideString): integer;",
        [](TPSCallArgs& a) { a.SetResult(static_cast<int64_t>(a.Wide(0).size())); });
    add("function GetValueByTag(Data: string; aTagBegin, aTagEnd: string; aFromPos: integer; var "
        "FoundedPos: integer): string;",
        [](TPSCallArgs& a) {
            int found = I32(a, 4);
            a.SetResult(GetValueByTag(a.Str(0), a.Str(1), a.Str(2), I32(a, 3), found));
            a.SetInt(4, found);
        });
    // The source text is at 3, after the two tags and the text filter; the two levels follow at 4
    // and 5 and the two switches at 6 and 7.
    add("function DeleteHTMLBetweenTags_AllMatches(StartTag, EndTag, ContainsText: string; "
        "SrcString: string; StartTagDeepLevel: integer; EndTagDeepLevel: integer; CaseSensitive : "
        "boolean; DeleteInclusiveTags: boolean): string;",
        [](TPSCallArgs& a) {
            a.SetResult(DeleteHTMLBetweenTags_AllMatches(a.Str(0), a.Str(1), a.Str(2), a.Str(3),
                                                         I32(a, 4), I32(a, 5), a.Bool(6),
                                                         a.Bool(7)));
        });
    add("function HexEncode(const Str: string; HexChar: char; IgnoreSymbols: string): string;",
        [](TPSCallArgs& a) { a.SetResult(HexEncode(a.Str(0), a.Char(1), a.Str(2))); });
    add("function CleanByTag(aTag: string; SrcString: string): string;",
        [](TPSCallArgs& a) { a.SetResult(CleanByTag(a.Str(0), a.Str(1))); });
    add("function CleanWhiteSpace(aData: string): string;",
        [](TPSCallArgs& a) { a.SetResult(CleanWhiteSpace(a.Str(0))); });
    add("function SmartDeleteHTMLTags(aValue: string): string;",
        [](TPSCallArgs& a) { a.SetResult(SmartDeleteHTMLTags(a.Str(0))); });
    return ok;
}

// The res and err values are taken from the C++ constants of the same names, so scripts follow a
// change there. The DB_ numbers are written here as literals, from -1 for DB_UNKNOWN to 5 for
// DB_QUERY_FAILED, and have to be kept in step by hand.
bool DeclareErrorTexts(TPSCompiler& c) {
    bool ok =
        DeclareConsts(c, {{"resUnknown", resUnknown},
                          {"resOK", resOK},
                          {"resWinError", resWinError},
                          {"resHTTPError", resHTTPError},
                          {"resSocketError", resSocketError},
                          {"resWinAPIError", resWinAPIError},
                          {"resDBError", resDBError},
                          {"resCustomError", resCustomError},
                          {"resOtherError", resOtherError},
                          {"errUnknown", errUnknown},
                          {"errOK", errOK},
                          {"errNotReady", errNotReady},
                          {"errUserAbort", errUserAbort},
                          {"errMaxSizeExceeded", errMaxSizeExceeded},
                          {"errMinSizeLacking", errMinSizeLacking},
                          {"errIncorrectDataSize", errIncorrectDataSize},
                          {"errObjectSizeChanged", errObjectSizeChanged},
                          {"errPathNotFound", errPathNotFound},
                          {"errFileNotFound", errFileNotFound},
                          {"errIncorrectFilename", errIncorrectFilename},
                          {"errCannotCreateFolder", errCannotCreateFolder},
                          {"errCannotCreateFile", errCannotCreateFile},
                          {"errCannotSaveFile", errCannotSaveFile},
                          {"errCannotLoadFile", errCannotLoadFile},
                          {"errUnknownOperation", errUnknownOperation},
                          {"errOperationNotSupported", errOperationNotSupported},
                          {"errOperationAlreadyRunning", errOperationAlreadyRunning},
                          {"errUnassignedParameter", errUnassignedParameter},
                          {"errAssignmentFailed", errAssignmentFailed},
                          {"errNotImplemented", errNotImplemented},
                          {"errIncorrectDataFormat", errIncorrectDataFormat},
                          {"errCreateStream", errCreateStream},
                          {"errSaveToStream", errSaveToStream},
                          {"errLoadFromStream", errLoadFromStream},
                          {"errStreamWrite", errStreamWrite},
                          {"errStreamRead", errStreamRead},
                          {"errStreamSeek", errStreamSeek},
                          {"errSectionNotFound", errSectionNotFound},
                          {"errIncorrecSectionName", errIncorrecSectionName},
                          {"errLocked", errLocked},
                          {"errNotLocked", errNotLocked},
                          {"errCannotUnlock", errCannotUnlock},
                          {"errNoIDSpecified", errNoIDSpecified},
                          {"errIncorrectID", errIncorrectID},
                          {"errCannotRetrieveParametersList", errCannotRetrieveParametersList},
                          {"errIncorrectPassword", errIncorrectPassword},
                          {"errModuleAccessDenied", errModuleAccessDenied},
                          {"errInsufficientRights", errInsufficientRights},
                          {"errCannotLoadUsers", errCannotLoadUsers},
                          {"errCannotLoadGroups", errCannotLoadGroups},
                          {"errCannotLoadPermissions", errCannotLoadPermissions},
                          {"errCannotLoadModulePermissions", errCannotLoadModulePermissions},
                          {"errCannotSaveUsers", errCannotSaveUsers},
                          {"errCannotSaveGroups", errCannotSaveGroups},
                          {"errCannotSavePermissions", errCannotSavePermissions},
                          {"errCannotSaveModulePermissions", errCannotSaveModulePermissions},
                          {"errIncorrectPermissionKey", errIncorrectPermissionKey},
                          {"errIncorrectPermissionFormat", errIncorrectPermissionFormat},
                          {"errUserAlreadyExists", errUserAlreadyExists},
                          {"errGroupAlreadyExists", errGroupAlreadyExists},
                          {"errUserNotExists", errUserNotExists},
                          {"errGroupNotExists", errGroupNotExists},
                          {"errIncorrectModuleName", errIncorrectModuleName},
                          {"errModuleNotFound", errModuleNotFound},
                          {"errUserNameNotAllowed", errUserNameNotAllowed},
                          {"errPasswordNotAllowed", errPasswordNotAllowed},
                          {"errGroupNameNotAllowed", errGroupNameNotAllowed},
                          {"DB_UNKNOWN", -1},
                          {"DB_OK", 0},
                          {"DB_CANNOT_CREATE", 1},
                          {"DB_CANNOT_OPEN", 2},
                          {"DB_NOT_FOUND", 3},
                          {"DB_ALREADY_EXISTS", 4},
                          {"DB_QUERY_FAILED", 5}});
    // Both routines take the pair of codes that the web routines write into ResultCode and
    // ErrorCode, so a script can turn the outcome of a download into text. A refused constant
    // skips both declarations.
    return ok &&
           c.AddFunction(
               "Function GetErrorString(ResultCode, ErrorCode : integer) : string;",
               [](TPSCallArgs& a) { a.SetResult(GetErrorString(I32(a, 0), I32(a, 1))); }) &&
           c.AddFunction(
               "Function GetTinyErrorString(ResultCode, ErrorCode : integer) : string;",
               [](TPSCallArgs& a) { a.SetResult(GetTinyErrorString(I32(a, 0), I32(a, 1))); });
}

// A pattern that does not compile gives False, so a script cannot tell it from a text without a
// match.
bool DeclareRegExpr(TPSCompiler& c) {
    return c.AddFunction("function ExecRegExpr(const ARegExpr, AInputStr: string): boolean",
                         [](TPSCallArgs& a) { a.SetResult(ExecRegExpr(a.Str(0), a.Str(1))); });
}

bool DeclareTemplateRoutines(TPSCompiler& c) {
    return c.AddFunction("function RemoveVars(Tml: string): string;",
                         [](TPSCallArgs& a) { a.SetResult(RemoveVars(a.Str(0))); }) &&
           c.AddFunction(
               "function InsertVarsByTemplate(Tml: string; Vars: TOptionsList; EraseVars: "
               "boolean): string;",
               [](TPSCallArgs& a) {
                   // A nil Vars is accepted here and acts as an empty list, which lives in the
                   // handler for the length of the call. ExtractVarsByTemplate below stores values
                   // into its list and therefore refuses nil through NeedOptions.
                   TOptionsList empty;
                   TOptionsList* v = ScriptOptionsList(a.Obj(1));
                   a.SetResult(InsertVarsByTemplate(a.Str(0), v ? *v : empty, a.Bool(2)));
               }) &&
           c.AddFunction(
               "function ExtractVarsByTemplate(var Input, InputLC, Tml: string; Vars: "
               "TOptionsList; StartPos: integer): integer;",
               [](TPSCallArgs& a) {
                   // The three texts are declared var but are only read. The result is the 1-based
                   // position after the match, so a script can pass it as the next StartPos to
                   // walk through repeated records. It has to test for -1 first, because a
                   // StartPos below 1 begins at the start of the text again.
                   a.SetResult(static_cast<int64_t>(ExtractVarsByTemplate(
                       a.Str(0), a.Str(1), a.Str(2), *NeedOptions(a, 3), I32(a, 4))));
               });
}

bool DeclareDomain(TPSCompiler& c) {
    return c.AddFunction("function  GetDomain(URL: string; CleanWWW: boolean): string;",
                         [](TPSCallArgs& a) { a.SetResult(GetDomain(a.Str(0), a.Bool(1))); });
}

}  // namespace

// Runs its body once per process: a later call returns at once, and a simultaneous one waits for
// the first to finish. If the body throws, std::call_once leaves the flag unset and the next call
// starts again from the first step.
void RegisterTmlScriptAPI() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Scripts read and update PAD files as the import reads them.
        RegisterPADLayout();
        RegisterTmlScriptExtension();
        // Bindings travel with the declarations, so the run-time hooks have
        // nothing left to bind.
        RegisterTmlScriptImport(DeclareExternalClasses, nullptr);
        // Only the address of each group function is handed over here; its declarations are made
        // when it is called with a compiler. A new group needs its own function above and its own
        // line in this list, or scripts will not have its routines.
        RegisterTmlScriptImport(DeclareMasks, nullptr);
        RegisterTmlScriptImport(DeclareXML, nullptr);
        RegisterTmlScriptImport(DeclareIssueAndWeb, nullptr);
        RegisterTmlScriptImport(DeclareStrings, nullptr);
        RegisterTmlScriptImport(DeclareErrorTexts, nullptr);
        RegisterTmlScriptImport(DeclareRegExpr, nullptr);
        RegisterTmlScriptImport(DeclareTemplateRoutines, nullptr);
        RegisterTmlScriptImport(DeclareDomain, nullptr);
    });
}
