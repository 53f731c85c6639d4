// The Varilex settings and data file without a window: the field tests, how
// typed addresses and names are normalised, the settings keys, the requests
// to the server-side script and its answers, the checks before a data file
// is built, the data file itself and its export name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/unitOptionsList.h"

class TProduct;
class TCompany;

enum class TVXMode { Full = 0, FormsOnly = 1, Disabled = 2 };

// The three field tests ("baseurl", "padmask", "distrmask"); a name without a
// test passes. Message is the test's text when Value fails.
bool TestField(const std::string& Name, const std::string& Value, std::string& Message);
// The patterns of the three tests, for the check that they compile.
const char* FieldTestPattern(const std::string& Name);

// Script folder address as typed: trimmed, blanks removed, the scheme and
// host lower-cased (the path is left alone: most servers tell its case).
std::string NormaliseScriptURL(const std::string& Text);
// A virtual file name: trimmed, without "/", "\" and blanks, lower case.
std::string NormaliseVirtualName(const std::string& Text);
// The last element of URL when it holds a "." after its first character.
std::string DeriveVirtualName(const std::string& URL);
// URL with "/" added when it does not end with one.
std::string WithSlash(const std::string& URL);
const char* ModeDescription(TVXMode Mode);
// Keys that hold "/ALT_" and end with "/Command" (any case).
int32_t CountVarilexFields(const TOptionsList& Section);

struct TVXSettings {
    TVXMode Mode = TVXMode::Disabled;
    bool DynamicURL = false;
    std::string ScriptBase, PadMask, DistrMask, Login, Password;
};
// The settings a product holds, with the virtual names derived from its PAD
// and download addresses where none is stored.
TVXSettings ReadVXSettings(const TProduct& Product);
// Writes S into the product's Varilex section (empty values remove keys).
void StoreVXSettings(const TVXSettings& S, TProduct& Product);

// Encodes every byte but letters, digits and "-._~", so that "&", "=", "+"
// and "%" in a value can neither add a field nor change one.
std::string FormEncodeValue(const std::string& Text);
std::string CheckScriptBody(const std::string& ProductUIN);
std::string UploadBody(const std::string& Login, const std::string& Password,
                       const std::string& ProductUIN, const std::string& ProgramName,
                       const std::string& Data);
// The control panel's login address.
std::string ControlPanelURL(const std::string& ScriptBase, const std::string& Login,
                            const std::string& Password);

// The checks before a data file is built. Each notice is shown in order; the
// run is invalid when Valid is false.
struct TVXNotice {
    enum TKind { Error, Warning, Message } Kind = Error;
    std::string Text;
};
struct TVXValidation {
    bool Valid = false;
    std::vector<TVXNotice> Notices;
};
TVXValidation ValidateVarilexData(TProduct& Product);

// The template read back is refused above this size rather than cut.
inline constexpr int64_t kMaxTemplateBytes = 16 * 1024 * 1024;

// Builds the data file of Product (the dialog's copy; it is not changed).
// Company is the product's company; AskExportSection answers whether the
// template carries the Varilex section. False with Error set on failure.
bool BuildVarilexDataFile(const TProduct& Product, const TCompany* Company,
                          const std::function<bool()>& AskExportSection, std::string& Data,
                          std::string& Error);
// The export's file name: the product's UIN in lower case + ".dat".
std::string DataFileName(const TProduct& Product);
