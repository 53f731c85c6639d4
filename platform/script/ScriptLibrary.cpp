/*
 * Makes string lists, streams and date and time routines written in C++ callable from Pascal
 * scripts. The tables pair a Pascal header with a lambda that unpacks the call's arguments, calls
 * the C++ code and stores the result. They serve twice: the declare functions hand whole headers
 * and handlers to a compiler, and the bind functions register the same handlers in a TPSExec under
 * the bare name cut from the header. Instances travel as void pointers that hold a TStrings* or a
 * TStream*, so constructors convert to that base and the cast helpers start from it. Declaring and
 * binding should use the same withStreams value, or the two sides list different members.
 */
#include "platform/script/ScriptLibrary.h"

#include "platform/script/ScriptCasts.h"

#include <algorithm>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "platform/script/ScriptCompiler.h"
#include "platform/script/ScriptExec.h"

namespace {

// One class of the library as data: declared to a compiler with its
// bindings, or bound into a run time by name.
struct TMethodEntry {
    // Pascal declaration in full. The compiler gets all of it, the run time just the name that
    // HeaderName cuts out, so renaming a routine here changes both sides together.
    const char* Header;
    // Receives the instance as a void pointer, separate from the arguments, so a.Int(0) is the
    // first declared parameter and not the object.
    TPSMethodHandler Handler;
};
struct TCtorEntry {
    const char* Header;
    // Has no instance parameter: it returns the new object as a void pointer, which must first
    // have been converted to the base pointer the cast helpers expect.
    TPSConstructorHandler Handler;
};
struct TPropEntry {
    const char* Header;
    // A null Setter goes with a header marked "read". For an indexed property the index is
    // argument 0 and a setter's new value is argument 1; without an index the new value is
    // argument 0.
    TPSMethodHandler Getter, Setter;
};
struct TClassEntry {
    // The tables below fill this struct by position, so the order of the fields must stay in step
    // with those initialisers.
    const char* Name;
    const char* Parent;
    std::vector<TCtorEntry> Ctors;
    std::vector<TMethodEntry> Methods;
    std::vector<TPropEntry> Props;
    // Null where the class brings none of its own, as for TStringList and the TStream descendants;
    // Bind then registers nothing.
    TPSDestructorHandler Destructor;
    // Tells whether an instance, held as its family's base pointer, really is of this class. Null
    // for TStrings and TStream, the roots of the two families.
    TPSInstanceCheck Check;
};

// The routine or property name in a header ("function IndexOf(..." -> "IndexOf").
std::string HeaderName(const char* header) {
    std::string h = header;
    // The header needs a space after its first word. Without one, k stays npos and the substr
    // below throws std::out_of_range.
    size_t k = h.find(' ');
    while (k < h.size() && h[k] == ' ') ++k;
    // The name ends at the first character that is not a letter, digit or underscore, so "property
    // Strings[Index: Integer]" gives "Strings" and "procedure Clear;" gives "Clear".
    size_t e = k;
    while (e < h.size() && (std::isalnum(static_cast<unsigned char>(h[e])) || h[e] == '_')) ++e;
    return h.substr(k, e - k);
}

// Adds the classes in table order and stops at the first one, or the first member, that the
// compiler refuses. What was added before the failure is not taken back, so a false result leaves
// the compiler partly filled.
bool Declare(TPSCompiler& c, const std::vector<TClassEntry>& classes) {
    for (const TClassEntry& ce : classes) {
        TPSClassDecl* cls = c.AddClass(ce.Name, ce.Parent);
        if (!cls) return false;
        // Both may be null here; Declare copies them as they are, while Bind skips nulls.
        cls->Destructor = ce.Destructor;
        cls->InstanceCheck = ce.Check;
        for (const TCtorEntry& m : ce.Ctors)
            if (!cls->RegisterConstructor(m.Header, m.Handler)) return false;
        for (const TMethodEntry& m : ce.Methods)
            if (!cls->RegisterMethod(m.Header, m.Handler)) return false;
        for (const TPropEntry& p : ce.Props)
            if (!cls->RegisterProperty(p.Header, p.Getter, p.Setter)) return false;
    }
    return true;
}

// Run-time counterpart of Declare: it walks the same tables but passes names instead of headers
// and has no result to report a failure with.
void Bind(TPSExec& e, const std::vector<TClassEntry>& classes) {
    for (const TClassEntry& ce : classes) {
        TPSRuntimeClass& rc = e.RegisterClass(ce.Name, ce.Parent);
        if (ce.Destructor) rc.RegisterDestructor(ce.Destructor);
        if (ce.Check) rc.RegisterInstanceCheck(ce.Check);
        for (const TCtorEntry& m : ce.Ctors)
            rc.RegisterConstructor(HeaderName(m.Header), m.Handler);
        for (const TMethodEntry& m : ce.Methods) rc.RegisterMethod(HeaderName(m.Header), m.Handler);
        for (const TPropEntry& p : ce.Props)
            rc.RegisterProperty(HeaderName(p.Header), p.Getter, p.Setter);
    }
}

// ---- casts of instances ----

// Instances and arguments are checked: a script may have cast any object to
// the class it calls.
TStrings* Strs(void* self) {
    // The void pointer is read as a TStrings*, which is what the TStringList constructor below
    // hands out. A pointer made from another static type must not be passed in.
    auto* p = PSCheckedCast<TStrings, TStrings>(self);
    if (!p) throw EInvalidCast("Invalid class typecast");
    return p;
}
TStringList* SList(void* self) {
    // Goes through Strs first because dynamic_cast needs a typed pointer to start from. A TStrings
    // that is not a TStringList gives null and so raises EInvalidCast.
    auto* p = dynamic_cast<TStringList*>(Strs(self));
    if (!p) throw EInvalidCast("Invalid class typecast");
    return p;
}
TStream* Strm(void* self) {
    auto* p = PSCheckedCast<TStream, TStream>(self);
    if (!p) throw EInvalidCast("Invalid class typecast");
    return p;
}
template <class T>
T* StreamAs(void* self) {
    // Same two steps as SList, for the stream family: Strm turns the void pointer into a TStream*,
    // then the dynamic type decides.
    auto* p = dynamic_cast<T*>(Strm(self));
    if (!p) throw EInvalidCast("Invalid class typecast");
    return p;
}
template <class T>
T& Arg(TPSCallArgs& a, size_t i) {
    // Nil gets its own message, so a script can tell a missing object from one of the wrong class.
    if (!a.Obj(i)) throw Exception("Nil object passed to a routine that needs one");
    // T is both the type read from the pointer and the type wanted, so it has to be the base of a
    // family. The handlers use TStrings and TStream; asking for TStringList here would read the
    // pointer as the wrong type.
    T* p = PSCheckedCast<T, T>(a.Obj(i));
    if (!p) throw EInvalidCast("Invalid class typecast");
    return *p;
}
int Idx(TPSCallArgs& a, size_t i) {
    return static_cast<int>(a.Int(i));
}
char CharArg(TPSCallArgs& a, size_t i) {
    // A Char arrives as its ordinal and the cast keeps one byte: 44 becomes a comma.
    return static_cast<char>(a.Int(i));
}

// Whether an argument of an untyped TPersistent parameter is a string list.
bool IsStrings(const TPSValue& v) {
    // Climbs from the value's own class through its parents, so a TStringList matches on the
    // second step. A value without a class ends the loop at once and gives false. The comparison
    // is in upper case because Pascal names ignore case.
    for (const TPSClassDecl* c = v.c; c; c = c->Parent)
        if (PSUpper(c->Name) == "TSTRINGS") return true;
    return false;
}

// Builds the TStrings and TStringList tables anew on each call. TStrings holds the members that
// work on any string list; TStringList adds those that need Strs narrowed further by SList.
std::vector<TClassEntry> StringListClasses(bool withStreams) {
    TClassEntry strings{"TStrings", "TPersistent", {}, {}, {}, nullptr, nullptr};
    // Deletes through TStrings*, so the pointer must have been stored as one; the TStringList
    // constructor below converts for that reason.
    strings.Destructor = [](void* self) { delete static_cast<TStrings*>(self); };
    strings.Methods = {
        {"function Add(const S: string): Integer;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->Add(a.Str(0))); }},
        {"procedure Append(const S: string);",
         [](void* s, TPSCallArgs& a) { Strs(s)->Add(a.Str(0)); }},
        {"function AddObject(const S: string; AObject: TObject): Integer;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->AddObject(a.Str(0), a.Obj(1))); }},
        {"procedure AddStrings(Strings: TStrings);",
         [](void* s, TPSCallArgs& a) { Strs(s)->AddStrings(Arg<TStrings>(a, 0)); }},
        {"procedure Assign(Source: TPersistent);",
         [](void* s, TPSCallArgs& a) {
             // The parameter is a TPersistent, so the class recorded with the value is looked at
             // before Arg reads the pointer as a TStrings*. Nil is caught here too and gives
             // EConvertError instead of Arg's nil message.
             if (!a.Obj(0) || !IsStrings(a[0]))
                 throw EConvertError("Cannot assign this object to a string list");
             Strs(s)->Assign(Arg<TStrings>(a, 0));
         }},
        {"procedure Clear;", [](void* s, TPSCallArgs&) { Strs(s)->Clear(); }},
        {"procedure Delete(Index: Integer);",
         [](void* s, TPSCallArgs& a) { Strs(s)->Delete(Idx(a, 0)); }},
        {"function IndexOf(const S: string): Integer;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->IndexOf(a.Str(0))); }},
        {"function IndexOfName(const Name: string): Integer;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->IndexOfName(a.Str(0))); }},
        {"function IndexOfObject(AObject: TObject): Integer;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->IndexOfObject(a.Obj(0))); }},
        {"procedure Insert(Index: Integer; const S: string);",
         [](void* s, TPSCallArgs& a) { Strs(s)->Insert(Idx(a, 0), a.Str(1)); }},
        {"procedure Exchange(Index1, Index2: Integer);",
         [](void* s, TPSCallArgs& a) { Strs(s)->Exchange(Idx(a, 0), Idx(a, 1)); }},
        {"procedure Move(CurIndex, NewIndex: Integer);",
         [](void* s, TPSCallArgs& a) { Strs(s)->Move(Idx(a, 0), Idx(a, 1)); }},
        {"procedure BeginUpdate;", [](void* s, TPSCallArgs&) { Strs(s)->BeginUpdate(); }},
        {"procedure EndUpdate;", [](void* s, TPSCallArgs&) { Strs(s)->EndUpdate(); }},
        {"procedure LoadFromFile(const FileName: string);",
         [](void* s, TPSCallArgs& a) { Strs(s)->LoadFromFile(a.Str(0)); }},
        {"procedure SaveToFile(const FileName: string);",
         [](void* s, TPSCallArgs& a) { Strs(s)->SaveToFile(a.Str(0)); }},
    };
    // These two headers name TStream, a type the compiler knows here just when the stream classes
    // are declared as well, so they are left out otherwise.
    if (withStreams) {
        strings.Methods.push_back(
            {"procedure LoadFromStream(Stream: TStream);",
             [](void* s, TPSCallArgs& a) { Strs(s)->LoadFromStream(Arg<TStream>(a, 0)); }});
        strings.Methods.push_back(
            {"procedure SaveToStream(Stream: TStream);",
             [](void* s, TPSCallArgs& a) { Strs(s)->SaveToStream(Arg<TStream>(a, 0)); }});
    }
    // The lambdas follow the argument order of the property kinds: Strings and Objects take the
    // index first and then the value, Values takes the name first, and plain properties such as
    // Text take the value alone.
    strings.Props = {
        {"property Count: Integer read;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->Count()); }, nullptr},
        {"property Strings[Index: Integer]: string; default;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->Strings(Idx(a, 0))); },
         [](void* s, TPSCallArgs& a) { Strs(s)->SetStrings(Idx(a, 0), a.Str(1)); }},
        {"property Objects[Index: Integer]: TObject;",
         [](void* s, TPSCallArgs& a) { a.SetResultObj(Strs(s)->Objects(Idx(a, 0))); },
         [](void* s, TPSCallArgs& a) { Strs(s)->SetObjects(Idx(a, 0), a.Obj(1)); }},
        {"property Names[Index: Integer]: string read;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->Names(Idx(a, 0))); }, nullptr},
        {"property ValueFromIndex[Index: Integer]: string read;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->ValueFromIndex(Idx(a, 0))); }, nullptr},
        {"property Values[const Name: string]: string;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->Values(a.Str(0))); },
         [](void* s, TPSCallArgs& a) { Strs(s)->SetValues(a.Str(0), a.Str(1)); }},
        {"property Text: string;", [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->Text()); },
         [](void* s, TPSCallArgs& a) { Strs(s)->SetText(a.Str(0)); }},
        {"property CommaText: string;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->CommaText()); },
         [](void* s, TPSCallArgs& a) { Strs(s)->SetCommaText(a.Str(0)); }},
        {"property DelimitedText: string;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->DelimitedText()); },
         [](void* s, TPSCallArgs& a) { Strs(s)->SetDelimitedText(a.Str(0)); }},
        {"property Delimiter: Char;",
         [](void* s, TPSCallArgs& a) {
             // The step through uint8_t keeps the ordinal positive. Where char is signed, the byte
             // 233 would otherwise reach the script as -23. The two Char properties below do the
             // same.
             a.SetResult(static_cast<int64_t>(static_cast<uint8_t>(Strs(s)->Delimiter)));
         },
         [](void* s, TPSCallArgs& a) { Strs(s)->Delimiter = CharArg(a, 0); }},
        {"property QuoteChar: Char;",
         [](void* s, TPSCallArgs& a) {
             a.SetResult(static_cast<int64_t>(static_cast<uint8_t>(Strs(s)->QuoteChar)));
         },
         [](void* s, TPSCallArgs& a) { Strs(s)->QuoteChar = CharArg(a, 0); }},
        {"property NameValueSeparator: Char;",
         [](void* s, TPSCallArgs& a) {
             a.SetResult(static_cast<int64_t>(static_cast<uint8_t>(Strs(s)->NameValueSeparator)));
         },
         [](void* s, TPSCallArgs& a) { Strs(s)->NameValueSeparator = CharArg(a, 0); }},
        {"property StrictDelimiter: Boolean;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->StrictDelimiter); },
         [](void* s, TPSCallArgs& a) { Strs(s)->StrictDelimiter = a.Bool(0); }},
        {"property CaseSensitive: Boolean;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strs(s)->CaseSensitive()); },
         [](void* s, TPSCallArgs& a) { Strs(s)->SetCaseSensitive(a.Bool(0)); }},
    };

    TClassEntry list{"TStringList", "TStrings", {}, {}, {}, nullptr, nullptr};
    // Starts from TStrings because that is how the instance is stored, then asks whether the
    // object is a TStringList.
    list.Check = [](void* self) { return PSCheckedCast<TStringList, TStrings>(self) != nullptr; };
    // The conversion to TStrings* must come before the pointer becomes void*, since Strs and the
    // destructor read it back as exactly that type. Returning the TStringList* directly would skip
    // any address adjustment between the two.
    list.Ctors = {{"constructor Create;",
                   [](TPSCallArgs&) -> void* { return static_cast<TStrings*>(new TStringList); }}};
    list.Methods = {
        {"function Find(const S: string; var Index: Integer): Boolean;",
         [](void* s, TPSCallArgs& a) {
             // Written back to the script's variable whether or not S was found; it holds 0 if
             // Find leaves it alone.
             int index = 0;
             a.SetResult(SList(s)->Find(a.Str(0), index));
             a.SetInt(1, index);
         }},
        {"procedure Sort;", [](void* s, TPSCallArgs&) { SList(s)->Sort(); }},
    };
    list.Props = {
        {"property Sorted: Boolean;",
         [](void* s, TPSCallArgs& a) { a.SetResult(SList(s)->Sorted()); },
         [](void* s, TPSCallArgs& a) { SList(s)->SetSorted(a.Bool(0)); }},
        {"property Duplicates: TDuplicates;",
         [](void* s, TPSCallArgs& a) { a.SetResult(static_cast<int64_t>(SList(s)->Duplicates)); },
         [](void* s, TPSCallArgs& a) {
             // The value crosses as an ordinal, so the names given to AddType for TDuplicates must
             // stand in the same order as in the C++ enum. In the script dupIgnore is 0, dupAccept
             // 1 and dupError 2.
             SList(s)->Duplicates = static_cast<TDuplicates>(a.Int(0));
         }},
    };
    // Parent before child, because Declare and Bind go through the list in order and TStringList
    // names TStrings as its parent.
    return {strings, list};
}

// Builds the stream tables: TStream with the shared reading, writing and positioning, then three
// descendants that add a constructor and, for two of them, members of their own.
std::vector<TClassEntry> StreamClasses() {
    TClassEntry stream{"TStream", "TObject", {}, {}, {}, nullptr, nullptr};
    stream.Destructor = [](void* self) { delete static_cast<TStream*>(self); };
    // at most what is left in the stream, so a huge count allocates nothing
    auto readable = [](TStream* s, int64_t count) {
        // Zero and negative counts end here. A negative one would turn into a huge size when the
        // callers cast it to size_t.
        if (count <= 0) return int64_t(0);
        int64_t left = s->Size() - s->Position();
        // With Size 10 and Position 7, a count of 100 gives 3. A position beyond the end makes
        // left negative, which max turns into 0.
        return std::max<int64_t>(0, std::min(count, left));
    };
    // The handlers outlive this function's locals, so they capture readable by value; a reference
    // would dangle once the table is returned.
    stream.Methods = {
        {"function Read(var Buffer: string; Count: Integer): Integer;",
         [readable](void* s, TPSCallArgs& a) {
             TStream* st = Strm(s);
             // The bytes go into a temporary buffer first, and the script's string is replaced as
             // a whole afterwards, so its earlier length does not matter.
             std::string buf(static_cast<size_t>(readable(st, a.Int(1))), '\0');
             int64_t got = buf.empty() ? 0 : st->Read(buf.data(), static_cast<int64_t>(buf.size()));
             // A read may deliver less than asked for. Trimming to the number received keeps
             // filler zeros out of the script's string and makes its length equal the result.
             buf.resize(static_cast<size_t>(got));
             a.SetStr(0, std::move(buf));
             a.SetResult(got);
         }},
        {"procedure ReadBuffer(var Buffer: string; Count: Integer);",
         [readable](void* s, TPSCallArgs& a) {
             TStream* st = Strm(s);
             int64_t n = readable(st, a.Int(1));
             // Checked before any byte is read, so a failing call leaves both the stream's
             // position and Buffer as they were. With 3 bytes left, a Count of 4 raises
             // EReadError; a Count of zero or less reads nothing and sets Buffer to an empty
             // string.
             if (n < a.Int(1)) throw EReadError("Stream read error");
             std::string buf(static_cast<size_t>(n), '\0');
             if (n) st->ReadBuffer(buf.data(), n);
             a.SetStr(0, std::move(buf));
         }},
        {"function Write(const Buffer: string; Count: Integer): Integer;",
         [](void* s, TPSCallArgs& a) {
             // Count is limited to the length of the string, so that Write never reads past its
             // end: "abc" with a Count of 10 writes 3 bytes, and a negative Count writes none.
             int64_t n = std::max<int64_t>(
                 0, std::min<int64_t>(a.Int(1), static_cast<int64_t>(a.Str(0).size())));
             a.SetResult(n ? Strm(s)->Write(a.Str(0).data(), n) : int64_t(0));
         }},
        {"procedure WriteBuffer(const Buffer: string; Count: Integer);",
         [](void* s, TPSCallArgs& a) {
             // Unlike Write, this refuses a Count that the string cannot fill: "abc" with 3 is
             // written, with 4 or -1 it raises EWriteError before the stream is touched.
             if (a.Int(1) > static_cast<int64_t>(a.Str(0).size()) || a.Int(1) < 0)
                 throw EWriteError("Stream write error");
             if (a.Int(1)) Strm(s)->WriteBuffer(a.Str(0).data(), a.Int(1));
         }},
        {"function Seek(Offset: Int64; Origin: Word): Int64;",
         [](void* s, TPSCallArgs& a) {
             // The range is checked while Origin is still a number, so just 0, 1 and 2 are ever
             // cast to TSeekOrigin.
             if (a.Int(1) < 0 || a.Int(1) > 2) throw EStreamError("Invalid seek origin");
             a.SetResult(Strm(s)->Seek(a.Int(0), static_cast<TSeekOrigin>(a.Int(1))));
         }},
        {"function CopyFrom(Source: TStream; Count: Int64): Int64;",
         [](void* s, TPSCallArgs& a) {
             a.SetResult(Strm(s)->CopyFrom(Arg<TStream>(a, 0), a.Int(1)));
         }},
    };
    stream.Props = {
        {"property Position: Int64;",
         [](void* s, TPSCallArgs& a) { a.SetResult(Strm(s)->Position()); },
         [](void* s, TPSCallArgs& a) { Strm(s)->SetPosition(a.Int(0)); }},
        {"property Size: Int64;", [](void* s, TPSCallArgs& a) { a.SetResult(Strm(s)->Size()); },
         [](void* s, TPSCallArgs& a) { Strm(s)->SetSize(a.Int(0)); }},
    };

    using Classes::TMemoryStream;
    // Sets no Destructor. The one in TStream's entry deletes through TStream*, the pointer type
    // that this constructor and those of the next two classes return.
    TClassEntry mem{"TMemoryStream", "TStream", {}, {}, {}, nullptr, nullptr};
    mem.Check = [](void* self) { return PSCheckedCast<TMemoryStream, TStream>(self) != nullptr; };
    mem.Ctors = {{"constructor Create;",
                  [](TPSCallArgs&) -> void* { return static_cast<TStream*>(new TMemoryStream); }}};
    mem.Methods = {
        {"procedure Clear;", [](void* s, TPSCallArgs&) { StreamAs<TMemoryStream>(s)->Clear(); }},
        {"procedure LoadFromStream(Stream: TStream);",
         [](void* s, TPSCallArgs& a) {
             StreamAs<TMemoryStream>(s)->LoadFromStream(Arg<TStream>(a, 0));
         }},
        {"procedure SaveToStream(Stream: TStream);",
         [](void* s, TPSCallArgs& a) {
             StreamAs<TMemoryStream>(s)->SaveToStream(Arg<TStream>(a, 0));
         }},
        {"procedure LoadFromFile(const FileName: string);",
         [](void* s, TPSCallArgs& a) { StreamAs<TMemoryStream>(s)->LoadFromFile(a.Str(0)); }},
        {"procedure SaveToFile(const FileName: string);",
         [](void* s, TPSCallArgs& a) { StreamAs<TMemoryStream>(s)->SaveToFile(a.Str(0)); }},
        {"procedure SetSize(NewSize: Int64);",
         [](void* s, TPSCallArgs& a) { Strm(s)->SetSize(a.Int(0)); }},
    };

    TClassEntry file{"TFileStream", "TStream", {}, {}, {}, nullptr, nullptr};
    file.Check = [](void* self) { return PSCheckedCast<TFileStream, TStream>(self) != nullptr; };
    file.Ctors = {
        {"constructor Create(const FileName: string; Mode: Word);", [](TPSCallArgs& a) -> void* {
             // Mode is passed on as a number. Scripts build it from the fm constants that
             // PSDeclareClassesLibrary adds, which carry the C++ values.
             return static_cast<TStream*>(
                 new TFileStream(a.Str(0), static_cast<uint32_t>(a.Int(1))));
         }}};

    TClassEntry str{"TStringStream", "TStream", {}, {}, {}, nullptr, nullptr};
    str.Check = [](void* self) { return PSCheckedCast<TStringStream, TStream>(self) != nullptr; };
    str.Ctors = {{"constructor Create(const AString: string);", [](TPSCallArgs& a) -> void* {
                      return static_cast<TStream*>(new TStringStream(a.Str(0)));
                  }}};
    str.Methods = {
        {"function ReadString(Count: Integer): string;",
         [](void* s, TPSCallArgs& a) {
             TStringStream* st = StreamAs<TStringStream>(s);
             // Limits Count to what is left, as readable does above: with "abc" at position 1, a
             // Count of 5 reads 2 characters. A negative count or a position past the end reads
             // none.
             int64_t n =
                 std::max<int64_t>(0, std::min<int64_t>(a.Int(0), st->Size() - st->Position()));
             a.SetResult(st->ReadString(n));
         }},
        {"procedure WriteString(const AString: string);",
         [](void* s, TPSCallArgs& a) { Strm(s)->WriteString(a.Str(0)); }},
    };
    str.Props = {
        {"property DataString: string read;",
         [](void* s, TPSCallArgs& a) { a.SetResult(StreamAs<TStringStream>(s)->DataString()); },
         nullptr}};
    // TStream has to stay first, being the parent of the other three.
    return {stream, mem, file, str};
}

// ---- dates and times ----

struct TFnEntry {
    // Used like the header of a class member: whole for the compiler, cut down to the name for the
    // run time.
    const char* Header;
    TPSHandler Handler;
};

std::vector<TFnEntry> DateTimeRoutines() {
    // Narrows a script integer to the int used by the date functions. It is captured by value for
    // the same reason as readable in StreamClasses.
    auto w = [](TPSCallArgs& a, size_t i) { return static_cast<int>(a.Int(i)); };
    return {
        {"function Now: TDateTime;", [](TPSCallArgs& a) { a.SetResult(Now()); }},
        {"function Date: TDateTime;", [](TPSCallArgs& a) { a.SetResult(Date()); }},
        {"function Time: TDateTime;", [](TPSCallArgs& a) { a.SetResult(Time()); }},
        {"function EncodeDate(Year, Month, Day: Word): TDateTime;",
         [w](TPSCallArgs& a) { a.SetResult(EncodeDate(w(a, 0), w(a, 1), w(a, 2))); }},
        {"function EncodeTime(Hour, Min, Sec, MSec: Word): TDateTime;",
         [w](TPSCallArgs& a) { a.SetResult(EncodeTime(w(a, 0), w(a, 1), w(a, 2), w(a, 3))); }},
        {"function TryEncodeDate(Year, Month, Day: Word; var Date: TDateTime): Boolean;",
         [w](TPSCallArgs& a) {
             // The result goes to a local first and is copied to the var parameter on success
             // alone, so the script's variable keeps its old value when the date is invalid. Year,
             // Month and Day are arguments 0 to 2, which makes Date argument 3.
             TDateTime d = 0;
             bool ok = TryEncodeDate(w(a, 0), w(a, 1), w(a, 2), d);
             if (ok) a[3].d = d;
             a.SetResult(ok);
         }},
        {"function TryEncodeTime(Hour, Min, Sec, MSec: Word; var Time: TDateTime): Boolean;",
         [w](TPSCallArgs& a) {
             TDateTime d = 0;
             bool ok = TryEncodeTime(w(a, 0), w(a, 1), w(a, 2), w(a, 3), d);
             // Four inputs come before the var parameter here, so Time is argument 4.
             if (ok) a[4].d = d;
             a.SetResult(ok);
         }},
        {"procedure DecodeDate(const DateTime: TDateTime; var Year, Month, Day: Word);",
         [](TPSCallArgs& a) {
             // The C++ function fills ints, which are then stored one by one in the script's var
             // parameters. Argument 0 is the input, so the outputs start at 1.
             int y, m, d;
             DecodeDate(a.Float(0), y, m, d);
             a.SetInt(1, y);
             a.SetInt(2, m);
             a.SetInt(3, d);
         }},
        {"procedure DecodeTime(const DateTime: TDateTime; var Hour, Min, Sec, MSec: Word);",
         [](TPSCallArgs& a) {
             int h, n, s, ms;
             DecodeTime(a.Float(0), h, n, s, ms);
             a.SetInt(1, h);
             a.SetInt(2, n);
             a.SetInt(3, s);
             a.SetInt(4, ms);
         }},
        {"function DayOfWeek(const DateTime: TDateTime): Word;",
         [](TPSCallArgs& a) { a.SetResult(DayOfWeek(a.Float(0))); }},
        {"function IsLeapYear(Year: Word): Boolean;",
         [w](TPSCallArgs& a) { a.SetResult(IsLeapYear(w(a, 0))); }},
        {"function DaysInAMonth(Year, Month: Word): Word;",
         [w](TPSCallArgs& a) { a.SetResult(DaysInAMonth(w(a, 0), w(a, 1))); }},
        {"function IncDay(const DateTime: TDateTime; Days: Integer): TDateTime;",
         [w](TPSCallArgs& a) { a.SetResult(IncDay(a.Float(0), w(a, 1))); }},
        {"function DateToStr(const DateTime: TDateTime): string;",
         [](TPSCallArgs& a) { a.SetResult(DateToStr(a.Float(0))); }},
        {"function TimeToStr(const DateTime: TDateTime): string;",
         [](TPSCallArgs& a) { a.SetResult(TimeToStr(a.Float(0))); }},
        {"function DateTimeToStr(const DateTime: TDateTime): string;",
         [](TPSCallArgs& a) { a.SetResult(DateTimeToStr(a.Float(0))); }},
        {"function StrToDate(const S: string): TDateTime;",
         [](TPSCallArgs& a) { a.SetResult(StrToDate(a.Str(0))); }},
        {"function StrToDateTime(const S: string): TDateTime;",
         [](TPSCallArgs& a) { a.SetResult(StrToDateTime(a.Str(0))); }},
        {"function TryStrToDateTime(const S: string; var DateTime: TDateTime): Boolean;",
         [](TPSCallArgs& a) {
             // Follows the pattern of TryEncodeDate: text that cannot be converted leaves the
             // script's variable unchanged and returns False.
             TDateTime d = 0;
             bool ok = TryStrToDateTime(a.Str(0), d);
             if (ok) a[1].d = d;
             a.SetResult(ok);
         }},
        {"function FormatDateTime(const Format: string; DateTime: TDateTime): string;",
         [](TPSCallArgs& a) { a.SetResult(FormatDateTime(a.Str(0), a.Float(1))); }},
        {"function DateTimeToUnix(const DateTime: TDateTime): Int64;",
         [](TPSCallArgs& a) { a.SetResult(DateTimeToUnix(a.Float(0))); }},
        {"function UnixToDateTime(const Value: Int64): TDateTime;",
         [](TPSCallArgs& a) { a.SetResult(UnixToDateTime(a.Int(0))); }},
    };
}

}  // namespace

// Adds TPersistent as a bare name, which TStrings needs as its parent and Assign as its parameter
// type. Returns false if the compiler refuses it.
bool PSDeclareStdClasses(TPSCompiler& c) {
    return c.AddClass("TPersistent", "TObject") != nullptr;
}

void PSBindStdClasses(TPSExec&) {
    // TPersistent has no members of its own here; TObject's Free is built in
}

bool PSDeclareClassesLibrary(TPSCompiler& c, bool withStreams) {
    // Adds TPersistent if it is not there yet, so this works with or without an earlier call of
    // PSDeclareStdClasses.
    if (!c.FindClass("TPersistent") && !PSDeclareStdClasses(c)) return false;
    // Has to come before the string lists, because the header of the Duplicates property names
    // this type.
    if (!c.AddType("TDuplicates", "(dupIgnore, dupAccept, dupError)")) return false;
    if (withStreams) {
        // The values are taken from the C++ constants, so a mode or origin written in a script
        // means the same number to the C++ streams.
        const std::pair<const char*, int64_t> consts[] = {
            {"fmCreate", fmCreate},
            {"fmOpenRead", fmOpenRead},
            {"fmOpenWrite", fmOpenWrite},
            {"fmOpenReadWrite", fmOpenReadWrite},
            {"fmShareCompat", fmShareCompat},
            {"fmShareExclusive", fmShareExclusive},
            {"fmShareDenyWrite", fmShareDenyWrite},
            {"fmShareDenyRead", fmShareDenyRead},
            {"fmShareDenyNone", fmShareDenyNone},
            {"soFromBeginning", soFromBeginning},
            {"soFromCurrent", soFromCurrent},
            {"soFromEnd", soFromEnd},
            {"soBeginning", soBeginning},
            {"soCurrent", soCurrent},
            {"soEnd", soEnd},
        };
        for (auto& [n, v] : consts)
            if (!c.AddConstant(n, v)) return false;
        // TStrings' stream methods name TStream, so streams come first
        if (!Declare(c, StreamClasses())) return false;
    }
    return Declare(c, StringListClasses(withStreams));
}

// Pass the withStreams value used for declaring. With false, neither the stream classes nor the
// two stream methods of TStrings are registered.
void PSBindClassesLibrary(TPSExec& e, bool withStreams) {
    if (withStreams) Bind(e, StreamClasses());
    Bind(e, StringListClasses(withStreams));
}

bool PSDeclareDateTimeLibrary(TPSCompiler& c) {
    // Stops at the first header the compiler refuses; the functions added before it stay declared.
    for (auto& f : DateTimeRoutines())
        if (!c.AddFunction(f.Header, f.Handler)) return false;
    return true;
}

void PSBindDateTimeLibrary(TPSExec& e) {
    // Registers by bare name, so "function EncodeDate(Year, Month, Day: Word): TDateTime;" becomes
    // "EncodeDate". Names must therefore be unique in the table: overloads that differ just in
    // their parameters would share one name.
    for (auto& f : DateTimeRoutines()) e.RegisterFunctionName(HeaderName(f.Header), f.Handler);
}
