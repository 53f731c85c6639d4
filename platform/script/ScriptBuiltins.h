// Built-in types of the script language, shared by every compilation.
// Internal to the script library.
#pragma once

#include "platform/script/ScriptTypes.h"

struct TPSStdTypes {
    const TPSType *Byte, *ShortInt, *Word, *SmallInt, *Integer, *Cardinal, *Int64;
    const TPSType *Boolean, *Char, *WideChar, *String, *WideString;
    const TPSType *Double, *Single, *Nil, *ArrayOfConst, *TIFException;
    const TPSType* Bracket;  // the type of "[...]" until its use decides set or array
    const TPSClassDecl *TObject, *Exception;
};

const TPSStdTypes& PSStd();
// The same without building the built-ins first (for use while they are built).
const TPSStdTypes& PSStdTypesRaw();
// True while the calling thread builds the built-ins.
bool PSBuildingBuiltins();
