// The runtime routines the rest of the suite was written against: exceptions,
// integer/float/text conversions, Format, dates and times, file names.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------

class Exception : public std::exception {
public:
    Exception() = default;
    explicit Exception(std::string message) : FMessage(std::move(message)) {}

    const std::string& Message() const noexcept { return FMessage; }
    void SetMessage(std::string message) { FMessage = std::move(message); }
    const char* what() const noexcept override { return FMessage.c_str(); }
    // The class name as the logs and error texts show it ("EConvertError").
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    std::string FMessage;
};

#define MV_DECLARE_EXCEPTION(Name, Base)                                  \
    class Name : public Base {                                            \
    public:                                                               \
        using Base::Base;                                                 \
        const char* ClassName() const noexcept override { return #Name; } \
    };

MV_DECLARE_EXCEPTION(EAbort, Exception)
MV_DECLARE_EXCEPTION(EConvertError, Exception)
MV_DECLARE_EXCEPTION(EInvalidCast, Exception)
MV_DECLARE_EXCEPTION(EListError, Exception)
MV_DECLARE_EXCEPTION(EOutOfMemory, Exception)
MV_DECLARE_EXCEPTION(ERangeError, Exception)
MV_DECLARE_EXCEPTION(EZeroDivide, Exception)
MV_DECLARE_EXCEPTION(EInOutError, Exception)
MV_DECLARE_EXCEPTION(EThread, Exception)
MV_DECLARE_EXCEPTION(EStreamError, Exception)
MV_DECLARE_EXCEPTION(EReadError, EStreamError)
MV_DECLARE_EXCEPTION(EWriteError, EStreamError)
MV_DECLARE_EXCEPTION(EFOpenError, EStreamError)
MV_DECLARE_EXCEPTION(EFCreateError, EStreamError)

// An operating-system failure with its error code (errno on this platform).
class EOSError : public Exception {
public:
    EOSError(std::string message, int errorCode)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    const char* ClassName() const noexcept override { return "EOSError"; }
    int ErrorCode = 0;
};

// Raises EOSError for errno (or the given code) with the system's text.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int errorCode);
std::string SysErrorMessage(int errorCode);

// ---------------------------------------------------------------------------
// Integer and float conversions, with the platform's rules: leading blanks,
// an optional sign, decimal digits or a hexadecimal number written "$FF",
// "0xFF" or "xFF"; nothing may follow the digits; overflow is an error.
// ---------------------------------------------------------------------------

std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);
std::string IntToHex(int64_t value, int digits);
// The parts of a "name=value" line around its first separator; a line
// without one has an empty name and an empty value.
std::string NameOfLine(std::string_view line, char separator = '=');
std::string ValueOfLine(std::string_view line, char separator = '=');
// The value of a hexadecimal digit of either case, or -1.
int HexDigitValue(char c);
// Appends the two hexadecimal digits of b (upper case unless lower).
void AppendHexByte(std::string& out, unsigned char b, bool lower = false);
int32_t StrToInt(std::string_view s);    // raises EConvertError
int64_t StrToInt64(std::string_view s);  // raises EConvertError
int32_t StrToIntDef(std::string_view s, int32_t def);
int64_t StrToInt64Def(std::string_view s, int64_t def);
bool TryStrToInt(std::string_view s, int32_t& value);
bool TryStrToInt64(std::string_view s, int64_t& value);
// The strict form that files and protocols use: an optional sign (when
// allowSign) and decimal digits, nothing before or after them; false when
// the number does not fit in 64 bits.
bool TryParseDecimal(std::string_view s, int64_t& value, bool allowSign = true);

// Floating numbers as files, fields, URLs and the protocol carry them: '.' as
// the decimal mark and no grouping, whatever locale the process runs under
// (a Qt program takes it from the environment, and printf, strtod and
// iostreams under a global locale would follow it). Everything the suite
// writes or reads as a floating number goes through these two.
//
// form is 'f' (fixed), 'e' (scientific) or 'g' (general) with precision as
// printf's lower-case conversions take it; a negative precision gives the
// shortest text that reads back as the same double, and one above 1000
// counts as 1000. Infinity and NaN are written "inf", "-inf" and "nan".
std::string PlainFloatText(double value, char form = 'g', int precision = -1);
// The whole of s as such a number: an optional sign, digits with at most one
// '.', an optional exponent ("e-5"); no blanks, no grouping, no infinity or
// NaN. False also for a value beyond a double's range.
bool TryParsePlainFloat(std::string_view s, double& value);

// Floats use FormatSettings.DecimalSeparator (never the process locale).
// FloatToStr writes the shortest general form with 15 significant digits.
std::string FloatToStr(double value);
double StrToFloat(std::string_view s);  // raises EConvertError
double StrToFloatDef(std::string_view s, double def);
bool TryStrToFloat(std::string_view s, double& value);
// Patterns with "0", "#", "." and "," (thousands) and literal text.
std::string FormatFloat(std::string_view format, double value);

std::string BoolToStr(bool value, bool useBoolStrs = false);

// ---------------------------------------------------------------------------
// Format: %[index:][-][width][.precision]type with d u x s f g e n m p and %%;
// "*" takes width or precision from the arguments.
// ---------------------------------------------------------------------------

struct TVarRec {
    enum class Kind { Int, UInt, Float, String, Pointer, Char };
    Kind kind;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0;
    std::string_view s;
    const void* p = nullptr;
    char c = 0;

    TVarRec(int v) : kind(Kind::Int), i(v) {}
    TVarRec(long v) : kind(Kind::Int), i(v) {}
    TVarRec(long long v) : kind(Kind::Int), i(v) {}
    TVarRec(unsigned v) : kind(Kind::UInt), u(v) {}
    TVarRec(unsigned long v) : kind(Kind::UInt), u(v) {}
    TVarRec(unsigned long long v) : kind(Kind::UInt), u(v) {}
    TVarRec(bool v) : kind(Kind::Int), i(v ? 1 : 0) {}
    TVarRec(char v) : kind(Kind::Char), c(v) {}
    TVarRec(double v) : kind(Kind::Float), f(v) {}
    TVarRec(float v) : kind(Kind::Float), f(v) {}
    TVarRec(const std::string& v) : kind(Kind::String), s(v) {}
    TVarRec(std::string_view v) : kind(Kind::String), s(v) {}
    TVarRec(const char* v) : kind(Kind::String), s(v ? v : "") {}
    TVarRec(const void* v) : kind(Kind::Pointer), p(v) {}
};

// Raises EConvertError "Format '%s' invalid or incompatible with argument"
// when a specifier does not fit its argument, or "No argument for format '%s'".
std::string Format(std::string_view format, std::initializer_list<TVarRec> args);

// ---------------------------------------------------------------------------
// Text helpers. Case folding is ASCII only.
// ---------------------------------------------------------------------------

std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
int CompareStr(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);
// Trim removes every character up to and including the blank at both ends.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string QuotedStr(std::string_view s);
// 1-based, 0 when not found.
int Pos(std::string_view sub, std::string_view s, int offset = 1);
// 1-based start, clamped like the platform's Copy.
std::string Copy(std::string_view s, int64_t index, int64_t count);

enum TReplaceFlag { rfReplaceAll = 1, rfIgnoreCase = 2 };
std::string StringReplace(std::string_view s, std::string_view oldPattern,
                          std::string_view newPattern, int flags);

// ---------------------------------------------------------------------------
// Files and folders (paths use "/").
// ---------------------------------------------------------------------------

bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& dir);
bool ForceDirectories(const std::string& dir);
bool DeleteFile(const std::string& fileName);
bool RenameFile(const std::string& oldName, const std::string& newName);
int64_t FileSizeOf(const std::string& fileName);         // -1 when it cannot be read
std::string ExtractFilePath(std::string_view fileName);  // with trailing "/"
std::string ExtractFileDir(std::string_view fileName);   // without it
std::string ExtractFileName(std::string_view fileName);
std::string ExtractFileExt(std::string_view fileName);  // with the dot
std::string ChangeFileExt(std::string_view fileName, std::string_view ext);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// The folder of the running executable, with a trailing "/".
std::string GetExecutableDir();
// $TMPDIR or /tmp, with a trailing "/".
std::string GetTempDir();
// An XDG base folder without a trailing "/": $<variable> when it holds an
// absolute path (others are to be ignored), else <home>/<underHome> with the
// home from $HOME or the user database, else /tmp.
std::string XdgBaseDir(const char* variable, const char* underHome);

// The file a save of fileName changes: fileName itself, or, when it is a
// symbolic link, the end of its chain of links (relative links read from
// the folder of the link), which need not exist yet. Raises EFCreateError
// for a loop of links.
std::string ResolveSaveTarget(const std::string& fileName);

// A save that changes a file's content and nothing else about it. The new
// content goes to a temporary file in the folder of the file the name
// resolves to, a file without a name where the file system makes such
// files (so a kill or a power loss leaves no copy behind), and Commit
// renames it over the old one: a crash or a failure leaves the old file or
// the new one, whole, and a symbolic link stays a link to the saved file.
// The copy takes on the old file's owner, permissions and extended
// attributes (its POSIX ACL among them). A new file gets mode through the
// umask (and the folder's default ACL), as any program's new file does. A
// private mode (no bits for group and others) keeps the file private even
// when the old one was open to others, and then its ACL is not taken over.
// Without Commit the temporary file goes and the old file stays as it was.
// With followLinks false a link is replaced, not followed (for a name that
// someone else may have planted a link at). Raises EFCreateError.
//
// Where the rename could not keep the file as it was (a file with more
// than one link, an owner or an attribute the copy cannot take, a folder
// that takes no new file but a file we may write), Commit writes the
// content in place instead, and promises less. While it writes, and after
// a kill, a crash or a power loss cuts it short, the file holds neither
// version, under each of its names and for every program that reads it.
// What it does promise: before the first byte is written, the old content
// is whole on the disk under a fixed name, "<name>.save-backup" beside the
// file or, where the folder takes no new file, in the user's state folder
// ($XDG_STATE_HOME/Mervantis/unfinished saves/); it goes once the new
// content is on the disk. A failed write puts the old content back at
// once. After a cut, the next open under the name the file was saved by
// (LoadFileToString, a TFileStream, a new writer) puts the old content
// back, a save cut after its last byte included, or fails with a message
// naming the backup (RecoverInterruptedSave). The old content goes back
// only over what the cut left: the save notes its progress on the backup
// (as an extended attribute, or, where the backup takes none, in
// "<name>.save-record" beside it, which goes with the backup; whatever of
// the user's already has that name is left alone, and a cut is then told,
// not put back), and a file written again since (by a sync tool, a
// download, an editor) is kept, its backup moved aside to
// "<name>.kept-backup" and named in the message.
// Its other names and other programs see the cut file until then. The in-place path costs
// a copy of the old and of the new content. On a file system that makes no files without a name, a
// kill while the new content, the backup or its record is being written can leave a hidden
// ".<name>.<letters>" file beside the saved one.
class TAtomicFileWriter {
public:
    explicit TAtomicFileWriter(const std::string& fileName, int mode = 0644,
                               bool followLinks = true);
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;
    // The temporary file, open for writing.
    int Handle() const { return FHandle; }
    void Write(std::string_view data);
    // Syncs the copy and puts it in place: renamed over the target (then the
    // folder is synced) or written into it.
    void Commit();
    const std::string& Target() const { return FTarget; }
    // A name that opens the temporary file, for a writer that opens it by
    // name; valid until Commit.
    const std::string& TempName() const { return FTemp; }

private:
    bool CreateTemporary(const std::string& folder, unsigned mode);
    bool TakeOverAttributes(const struct stat& old, unsigned perms);
    void WriteInPlace(unsigned perms);

    std::string FName, FTarget, FTemp;
    std::string FFolder;  // where the temporary file lies
    int FHandle = -1;
    int FMode;
    bool FDone = false;
    bool FNew = false;      // no file at the target when the writer began
    bool FBeside = true;    // the temporary file lies in the target's folder
    bool FUnnamed = false;  // the temporary file has no name yet
};

// After a save in place was cut short (see TAtomicFileWriter), puts the old
// content from its backup back into the file the name resolves to and
// removes the backup. Empty when there was nothing to put back or it went
// back; else a sentence for the user naming the file and where its old
// content is kept (the file cannot be written now, is gone, or was written
// again after the cut). A backup a save still writes with, or that another
// account owns, is left alone.
std::string RecoverInterruptedSave(const std::string& fileName);

// Writes the bytes through a TAtomicFileWriter. Raises EFCreateError.
void SaveFileAtomically(const std::string& fileName, std::string_view data, int mode = 0644,
                        bool followLinks = true);
// Reads a whole file, after RecoverInterruptedSave. Raises EFOpenError.
std::string LoadFileToString(const std::string& fileName);

// ---------------------------------------------------------------------------
// Dates and times. TDateTime counts days since 1899-12-30; the fraction is
// the time of day.
// ---------------------------------------------------------------------------

using TDateTime = double;

struct TFormatSettings {
    char DateSeparator = '-';
    char TimeSeparator = ':';
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    std::string ShortDateFormat = "dd-mm-yyyy";
    std::string LongDateFormat = "dd mmmm yyyy";
    std::string ShortTimeFormat = "hh:nn";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string TimeAMString = "AM";
    std::string TimePMString = "PM";
};

// Both programs force '-' as the date separator, "dd-mm-yyyy", "hh:nn:ss"
// and '.' at start-up; these are the defaults here, and the process never
// takes them back from the environment. Read and written from the main
// thread at start-up only.
extern TFormatSettings FormatSettings;
void ForceSuiteFormatSettings();

TDateTime EncodeDate(int year, int month, int day);          // EConvertError
TDateTime EncodeTime(int hour, int min, int sec, int msec);  // EConvertError
bool TryEncodeDate(int year, int month, int day, TDateTime& dt);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& dt);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime dt);  // 1 = Sunday ... 7 = Saturday
bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);
TDateTime Now();  // local time
TDateTime Date();
TDateTime Time();
TDateTime UnixToDateTime(int64_t seconds);  // UTC seconds to a UTC TDateTime
int64_t DateTimeToUnix(TDateTime dt);
TDateTime IncDay(TDateTime dt, int days);

// Tokens: c d dd ddd dddd ddddd dddddd m mm mmm mmmm yy yyyy h hh n nn s ss
// z zzz t tt am/pm a/p ampm / : and quoted text; "m" after "h" is minutes.
std::string FormatDateTime(std::string_view format, TDateTime dt);
std::string DateToStr(TDateTime dt);
std::string TimeToStr(TDateTime dt);
std::string DateTimeToStr(TDateTime dt);
// Reads dates in ShortDateFormat's field order with any of "-", "/", "."
// as separators, and an optional time "h:n[:s[.z]]". Raises EConvertError.
TDateTime StrToDateTime(std::string_view s);
TDateTime StrToDate(std::string_view s);
bool TryStrToDateTime(std::string_view s, TDateTime& dt);

// Milliseconds since an arbitrary start, wrapping at 2^32 like the platform's.
uint32_t GetTickCount();
uint64_t GetTickCount64();
void Sleep(uint32_t milliseconds);
