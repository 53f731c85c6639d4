// The library parts of the script language: standard classes, the classes
// library (string lists, and streams when asked for) and the date and time
// routines.
//
// The Declare functions make the names known to a compiler, with their
// bindings attached, so a program compiled with them runs in any TPSExec.
// The Bind functions register the same bindings into a run time by name, for
// hosts that keep declaring and binding apart.
//
// Script objects of these classes are the runtime's own: TStrings and
// TStringList are platform/rtl's, TStream is rtl's TStream, TMemoryStream is
// Classes::TMemoryStream. A host that hands scripts objects of its own
// classes (derived from those) keeps single inheritance, so an object's
// address is the same seen as any of its classes.
#pragma once

class TPSCompiler;
class TPSExec;

// TPersistent (TObject is always there).
bool PSDeclareStdClasses(TPSCompiler& c);
void PSBindStdClasses(TPSExec& e);
// TStrings, TStringList, TDuplicates; with streams also TStream,
// TMemoryStream, TFileStream, TStringStream and the file mode and seek
// origin constants.
bool PSDeclareClassesLibrary(TPSCompiler& c, bool withStreams);
void PSBindClassesLibrary(TPSExec& e, bool withStreams);
// Now, Date, Time, EncodeDate, DecodeDate, FormatDateTime, DateToStr... with
// the suite's fixed formats ("dd-mm-yyyy", "hh:nn:ss", decimal '.').
bool PSDeclareDateTimeLibrary(TPSCompiler& c);
void PSBindDateTimeLibrary(TPSExec& e);
