/*
 * Turns a product's Varilex settings and overrides into the text file for the server-side script,
 * and holds the checks, the normalising and the request bodies around it. ReadVXSettings and
 * StoreVXSettings move the settings between TVXSettings and the product's Varilex section, and
 * ValidateVarilexData tests what is stored there. BuildVarilexDataFile writes numbered [VX_nnn]
 * sections, then a [General] section with a PAD template whose markers carry the same numbers. It
 * does not run the validation itself, so a caller that wants those checks makes them first.
 */
#include "desktop/editors/varilex/unitVXDataFile.h"

#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "base/unitStrUtils.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitConfig.h"
#include "desktop/core/unitDataPaths.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitOptions.h"
#include "desktop/core/unitPADXML.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitVarilex.h"
#include "platform/regex/RegExpr.h"

namespace {

// One row of the test table: Name is matched ignoring case, Pattern is what the value has to
// match, and Message is the text handed back when it does not.
struct TFieldTest {
    const char* Name;
    const char* Pattern;
    const char* Message;
};

// The class "[\w\d_-]" puts the hyphen last: PCRE2 refuses a hyphen right
// after a class escape ("[\w\d-_]"), which would fail every name. Each test
// is anchored at both ends, with "\z": "\Z" would let a final line break
// through.
constexpr TFieldTest kFieldTests[] = {
    {"baseurl", R"(\A(ftp|http|https)://([\w\-]+(\.[\w\-]+)+)(:\d{1,5})?(/[%+\w\-\\.]*)*\z)",
     "Invalid script folder url!"},
    {"padmask", R"(\A[\w\d_-]{1,30}\.xml\z)",
     "Invalid PAD filename.  Please, check the PAD virtual\r\nfilename field in the Varilex "
     "settings dialog."},
    {"distrmask", R"(\A[\w\d_-]{1,30}\.\w{2,5}\z)",
     "Invalid distributive filename.  Please, check the distributive\r\nvirtual filename field "
     "in the Varilex settings dialog."},
};

const std::string kPrimaryURL = "Web_Info/Download_URLs/Primary_Download_URL";
const std::string kPadURL = "Web_Info/Application_URLs/Application_XML_File_URL";
const std::string kLoginKey = "General/VX_ControlPanel_Login";
const std::string kPasswordKey = "General/VX_ControlPanel_Password";

bool StartsNoCase(const std::string& S, const std::string& Prefix) {
    return S.size() >= Prefix.size() && SameText(S.substr(0, Prefix.size()), Prefix);
}

std::string RemoveChars(const std::string& S, const char* Chars) {
    std::string out;
    // strchr also finds the closing NUL of Chars, so a NUL byte in S is removed together with the
    // listed characters.
    for (char c : S)
        if (!std::strchr(Chars, c)) out += c;
    return out;
}

// The script reads the data file line by line: text with a line break (or
// a NUL, where a reader may stop) would be read as lines and sections
// nobody wrote, so such text stops the build instead.
bool BreaksLine(const std::string& S) {
    // The length is given because the list itself ends in a NUL, which would be lost if it were
    // read as a plain C string.
    return S.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

// Text for a message: line breaks and other control characters as blanks.
std::string Printable(std::string S) {
    for (char& c : S)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return S;
}

// Pads to at least three digits: 7 gives "007", while 1234 stays "1234".
std::string Section3(int N) {
    std::string s = std::to_string(N);
    while (s.size() < 3) s = "0" + s;
    return s;
}

// Wraps the value of Path in the markers of section Number: in the product
// when it has the field, else in the company when it has it, else in the
// product around an empty value.
void MarkField(TProduct& Product, TCompany* Company, const std::string& Path, int Number) {
    // For section 2 the value "abc" becomes "(VX_002:)abc(VX_002)". A field marked once is no
    // longer empty, so a second marking lands in the same record and wraps the first pair of
    // markers.
    const std::string open = "(VX_" + Section3(Number) + ":)";
    const std::string close = "(VX_" + Section3(Number) + ")";
    // Settles who owns a field that has no value yet: the name space lists Path in that section
    // with a blank entry. Without a name space the answer is no.
    auto listed = [&](const char* Section) {
        TOptionsList* s = NameSpace ? NameSpace->GetItemByID(Section) : nullptr;
        if (!s) return false;
        const int i = s->IndexOfName(Path);
        return i >= 0 && Trim(s->ValueFromIndex(i)).empty();
    };
    if (!Product.Items(Path).empty() || listed("Product")) {
        Product.SetItems(Path, open + Product.Items(Path) + close);
    } else if (Company && (!Company->Items(Path).empty() || listed("Company"))) {
        Company->SetItems(Path, open + Company->Items(Path) + close);
    } else {
        Product.SetItems(Path, open + close);
    }
}

}  // namespace

// ---- settings --------------------------------------------------------------------------

const char* FieldTestPattern(const std::string& Name) {
    for (const TFieldTest& t : kFieldTests)
        if (SameText(Name, t.Name)) return t.Pattern;
    return nullptr;
}

bool TestField(const std::string& Name, const std::string& Value, std::string& Message) {
    Message.clear();
    for (const TFieldTest& t : kFieldTests) {
        if (!SameText(Name, t.Name)) continue;
        bool ok = false;
        // A pattern that throws while it is compiled or run counts as a failed test, so the value
        // is refused with the ordinary message.
        try {
            TRegExpr re(t.Pattern);
            ok = re.Exec(Value);
        } catch (const Exception&) {
            ok = false;
        }
        if (!ok) Message = t.Message;
        return ok;
    }
    return true;
}

std::string NormaliseScriptURL(const std::string& Text) {
    std::string s = RemoveChars(Trim(Text), " \t\r\n");
    const size_t scheme = s.find("://");
    // Without "://" the host is taken to start at the first character, and without a "/" after it
    // the whole text is lower-cased: "HOST/Dir" becomes "host/Dir", "HOST" becomes "host".
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    size_t hostEnd = s.find('/', hostStart);
    if (hostEnd == std::string::npos) hostEnd = s.size();
    return AsciiLowerCase(s.substr(0, hostEnd)) + s.substr(hostEnd);
}

std::string NormaliseVirtualName(const std::string& Text) {
    // Trimmed after the removal: a control character behind a removed "/"
    // would otherwise reach an end only on the next pass.
    return AsciiLowerCase(Trim(RemoveChars(Text, "/\\ \t\r\n")));
}

std::string DeriveVirtualName(const std::string& URL) {
    const size_t slash = URL.rfind('/');
    const std::string last = slash == std::string::npos ? URL : URL.substr(slash + 1);
    // The first dot of the last element decides: "file.xml" is kept, while ".xml" and "file" give
    // an empty name.
    const size_t dot = last.find('.');
    if (dot == std::string::npos || dot < 1) return "";
    return Trim(last);
}

std::string WithSlash(const std::string& URL) {
    // An empty URL comes back as "/", which is why StoreVXSettings tests for an empty base before
    // it calls this.
    return !URL.empty() && URL.back() == '/' ? URL : URL + "/";
}

const char* ModeDescription(TVXMode Mode) {
    switch (Mode) {
        case TVXMode::Full:
            return "FULL MODE\r\n\r\nPAD files are generated dynamically by a PHP script on your "
                   "web site.\r\nVelocast will also use the Varilex data to fill out on-line "
                   "forms.";
        case TVXMode::FormsOnly:
            return "FORMS ONLY MODE\r\n\r\nVelocast uses the Varilex data to fill out on-line "
                   "forms.\r\nYet, it submits a static PAD URL to PAD-enabled sites.";
        default:
            return "DISABLED\r\n\r\nAll the Varilex features are disabled";
    }
}

int32_t CountVarilexFields(const TOptionsList& Section) {
    int32_t n = 0;
    for (int i = 0; i < Section.Count(); ++i) {
        const std::string key = AsciiLowerCase(Section.Names(i));
        // "/command" is 8 characters long; the size test keeps size() - 8 from wrapping around on
        // a shorter key. Both texts are in lower case because the key was lowered above.
        if (key.find("/alt_") != std::string::npos && key.size() >= 8 &&
            key.compare(key.size() - 8, 8, "/command") == 0)
            ++n;
    }
    return n;
}

TVXSettings ReadVXSettings(const TProduct& Product) {
    const TOptionsList& vx = Product.VarilexData;
    TVXSettings s;
    // The PAD flag is asked first, because Full mode stores the form flag as TRUE too. DynamicURL
    // is read in Full mode alone and stays false otherwise.
    if (vx.Items("General/VX_Pad_Enabled") == "TRUE") {
        s.Mode = TVXMode::Full;
        s.DynamicURL = vx.Items("General/VX_Distributive_Enabled") == "TRUE";
    } else {
        s.Mode = vx.Items("General/VX_AtFormFill_Enabled") == "TRUE" ? TVXMode::FormsOnly
                                                                     : TVXMode::Disabled;
    }
    s.PadMask = vx.Items("General/VX_Pad_Mask");
    // A stored name made of blanks counts as missing and is derived as well.
    if (Trim(s.PadMask).empty()) s.PadMask = DeriveVirtualName(Product.Items(kPadURL));
    s.DistrMask = vx.Items("General/VX_Distributive_Mask");
    if (Trim(s.DistrMask).empty()) s.DistrMask = DeriveVirtualName(Product.Items(kPrimaryURL));
    s.ScriptBase = vx.Items("General/VX_Script_Base_URL");
    s.Login = vx.Items(kLoginKey);
    // The section holds the password enciphered, TVXSettings holds it plain; StoreVXSettings does
    // the reverse step.
    s.Password = DecipherOptionValue(vx.Items(kPasswordKey));
    return s;
}

void StoreVXSettings(const TVXSettings& S, TProduct& Product) {
    TOptionsList& vx = Product.VarilexData;
    const bool full = S.Mode == TVXMode::Full;
    // The two mode flags come out as TRUE and TRUE for Full, FALSE and TRUE for FormsOnly, FALSE
    // and FALSE for Disabled, which is how ReadVXSettings tells the modes apart.
    vx.SetItems("General/VX_Pad_Enabled", full ? "TRUE" : "FALSE");
    vx.SetItems("General/VX_AtFormFill_Enabled", S.Mode != TVXMode::Disabled ? "TRUE" : "FALSE");
    // The flag is dropped outside Full mode: a product stored as FormsOnly and later set back to
    // Full starts with DynamicURL false.
    vx.SetItems("General/VX_Distributive_Enabled", full && S.DynamicURL ? "TRUE" : "FALSE");
    const std::string base = NormaliseScriptURL(S.ScriptBase);
    vx.SetItems("General/VX_Script_Base_URL", base.empty() ? "" : WithSlash(base));
    vx.SetItems("General/VX_Pad_Mask", Trim(S.PadMask));
    vx.SetItems("General/VX_Distributive_Mask", Trim(S.DistrMask));
    vx.SetItems("General/VX_Distributive_Primary_URL", Product.Items(kPrimaryURL));
    vx.SetItems(kLoginKey, S.Login);
    // An empty password is not enciphered, so that the empty value removes the key as it does for
    // the other settings.
    vx.SetItems(kPasswordKey, S.Password.empty() ? "" : EncipherOptionValue(S.Password));
}

// ---- requests --------------------------------------------------------------------------

std::string FormEncodeValue(const std::string& Text) {
    return URLEncodeUnreserved(Text);
}

std::string CheckScriptBody(const std::string& ProductUIN) {
    return "&Action=CheckScript&ProductUIN=" + FormEncodeValue(ProductUIN);
}

std::string UploadBody(const std::string& Login, const std::string& Password,
                       const std::string& ProductUIN, const std::string& ProgramName,
                       const std::string& Data) {
    // Base64 holds "+", which a form decoder would read as a blank: the
    // data is encoded as well. Every other value gets the full encoder, so
    // an "&" or "=" in it can add or change no field.
    return "&Action=UploadProductDatFile&Login=" + FormEncodeValue(Login) +
           "&Password=" + FormEncodeValue(Password) + "&ProductUIN=" + FormEncodeValue(ProductUIN) +
           "&ProgramName=" + FormEncodeValue(ProgramName) +
           "&File=" + URLEncodeParam(Base64EncodeStr(Data));
}

std::string ControlPanelURL(const std::string& ScriptBase, const std::string& Login,
                            const std::string& Password) {
    // The script takes its login from the address, so the password still
    // travels in a URL; encoding keeps "&" and "=" in it from breaking it.
    return WithSlash(Trim(ScriptBase)) + "index.php?Action=Login&Login=" + FormEncodeValue(Login) +
           "&Password=" + FormEncodeValue(Password);
}

// ---- validation ------------------------------------------------------------------------

TVXValidation ValidateVarilexData(TProduct& Product) {
    TVXValidation v;
    const TOptionsList& vx = Product.VarilexData;
    // The script address and the names are tested in Full mode only, and the distributive name
    // needs its own flag as well, so values left over from another mode do not block a build.
    if (vx.Items("General/VX_Pad_Enabled") == "TRUE") {
        struct TCheck {
            const char* Test;
            const char* Key;
            bool Applies;
        } checks[] = {
            {"baseurl", "General/VX_Script_Base_URL", true},
            {"padmask", "General/VX_Pad_Mask", true},
            {"distrmask", "General/VX_Distributive_Mask",
             vx.Items("General/VX_Distributive_Enabled") == "TRUE"},
        };
        for (const TCheck& c : checks) {
            if (!c.Applies) continue;
            std::string message;
            const std::string value = vx.Items(c.Key);
            if (!TestField(c.Test, value, message)) {
                v.Notices.push_back({TVXNotice::Error, message + "\r\n\"" + value + "\""});
                return v;
            }
        }
    }
    const std::string unknown = "Unknown error occurs during spinning validation";
    bool uses = false;
    // The return value tells whether the check could be run; its answer is in uses.
    // FindInvalidSpinning below works the same way with found.
    if (!ProductUsesSpinning(Product, uses)) {
        v.Notices.push_back({TVXNotice::Message, unknown});
    } else if (uses) {
        bool found = false;
        int32_t code = 0;
        std::string field, alt;
        if (!FindInvalidSpinning(Product, found, code, field, alt)) {
            v.Notices.push_back({TVXNotice::Message, unknown});
        } else if (found) {
            v.Notices.push_back(
                {TVXNotice::Warning,
                 "Incorrect spinning syntax.\r\nError code: " + std::to_string(code) + "\r\n" +
                     "Profile path: " + field + "\r\n" + "Alternative path: " + alt});
            return v;
        }
    }
    TStringList prefixes;
    ListEnabledOverrides(&vx, prefixes);
    for (int i = 0; i < prefixes.Count(); ++i) {
        TVXOverride o;
        if (!o.Parse(vx.Items(prefixes.Get(i) + "Command"))) {
            std::string field = AltPathToFieldPath(prefixes.Get(i));
            if (!field.empty() && field.back() == '/') field.pop_back();
            v.Notices.push_back({TVXNotice::Error, "Ivalid override for:\r\n" + field});
            return v;
        }
    }
    v.Valid = true;
    return v;
}

// ---- the data file ---------------------------------------------------------------------

bool BuildVarilexDataFile(const TProduct& Product, const TCompany* Company,
                          const std::function<bool()>& AskExportSection, std::string& Data,
                          std::string& Error) {
    // Both results are cleared first, and Data is filled at the very end, so a failed build leaves
    // Data empty.
    Data.clear();
    Error.clear();
    const TOptionsList& vx = Product.VarilexData;
    TStringList found;
    ListEnabledOverrides(&vx, found);
    std::vector<std::string> prefixes;
    bool primaryOverride = false;
    for (int i = 0; i < found.Count(); ++i) {
        const std::string p = found.Get(i);
        // Overrides of the primary download address go to the front and so get the lowest section
        // numbers; if there are several, inserting at the front reverses their order. They also
        // suppress the default section for that address further down.
        if (StartsNoCase(p, "Web_Info/Download_URLs/ALT_Primary_Download_URL/")) {
            prefixes.insert(prefixes.begin(), p);
            primaryOverride = true;
        } else {
            prefixes.push_back(p);
        }
    }
    if (!Company) {
        Error = "Cannot prepare company to export";
        return false;
    }
    // The markers are written into these copies, so the caller's product and company keep their
    // own values.
    TCompany company;
    company.Assign(*Company);
    TProduct product;
    product.Assign(Product);
    // MarkField asks the name space who owns an empty field. Without these lists an empty company
    // field would be marked in the product.
    if (!NameSpace || !NameSpace->GetItemByID("Company") || !NameSpace->GetItemByID("Product")) {
        Error = "Cannot get NameSpace data.";
        return false;
    }

    std::string out;
    int number = 0;
    for (const std::string& prefix : prefixes) {
        // The number ties the section to the markers that MarkField puts around the field, so both
        // have to use the same one.
        ++number;
        out += "[VX_" + Section3(number) + "]\r\n";
        // Blanks around the command mean nothing to its parser, nor here.
        const std::string command = Trim(vx.Items(prefix + "Command"));
        // Turns the override's prefix into the path of the field it replaces:
        // "Web_Info/Download_URLs/ALT_Primary_Download_URL/" becomes
        // "Web_Info/Download_URLs/Primary_Download_URL".
        std::string path = StringReplace(prefix, "/ALT_", "/", rfReplaceAll);
        if (!path.empty() && path.back() == '/') path.pop_back();
        const auto invalid = [&] {
            Error = "Ivalid override for:\r\n" + Printable(path);
            return false;
        };
        // Command, path and the names below are written as they stand, hence this test; the values
        // are encoded instead.
        if (BreaksLine(command) || BreaksLine(path)) return invalid();
        if (!command.empty()) out += "Command=" + command + "\r\n";
        out += "Path=" + path + "\r\n";
        for (int i = 0; i < vx.Count(); ++i) {
            const std::string key = vx.Names(i);
            // Takes the keys below this override's prefix, case included. What is left of the key
            // is the name of the line, and "Command" was already written above.
            if (key.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string name = key.substr(prefix.size());
            if (name == "Command") continue;
            if (BreaksLine(name)) return invalid();
            // The value is escaped for XML before it is encoded for the line, so undoing the
            // line's encoding gives text that is already escaped for XML.
            const std::string value = DecodeOptionValue(vx.ValueFromIndex(i));
            out += name + "=" +
                   URLEncodeParam(WideStringToUTF8(XMLEscapeW(UTF8ToWideString(value)))) + "\r\n";
        }
        out += "\r\n";
        MarkField(product, &company, path, number);
    }
    // The PAD address gets this section even if an override has marked the same field; the markers
    // are then nested, these being the outer pair.
    if (vx.Items("General/VX_Pad_Enabled") == "TRUE") {
        ++number;
        out += "[VX_" + Section3(number) + "]\r\nCommand=Enabled|PadURL\r\nPath=" + kPadURL +
               "\r\n\r\n";
        MarkField(product, &company, kPadURL, number);
    }
    // Without an override, the primary address gets a section whose one alternative is the
    // product's own address. It is read from Product and not from the copy, whose fields may carry
    // markers.
    if (!primaryOverride && vx.Items("General/VX_Distributive_Enabled") == "TRUE") {
        ++number;
        out += "[VX_" + Section3(number) +
               "]\r\nCommand=Enabled|GetAlternative|First|FromGeneral\r\nPath=" + kPrimaryURL +
               "\r\nGeneral_1=" + URLEncodeParam(Product.Items(kPrimaryURL)) + "\r\n\r\n";
        MarkField(product, &company, kPrimaryURL, number);
    }
    const std::string raw = vx.Text();
    // Without a callback the section goes into the template.
    const bool withSection = AskExportSection ? AskExportSection() : true;

    std::string folder = GetDataPath(261);
    ForceDirectories(folder);
    std::string file = folder + "vx_temp.pad";
    // Takes the first free name from vx_temp0.pad to vx_temp10000.pad; the plain vx_temp.pad is
    // left for the case that they are all in use.
    for (int k = 0; k <= 10000; ++k)
        if (!FileExists(folder + "vx_temp" + std::to_string(k) + ".pad")) {
            file = folder + "vx_temp" + std::to_string(k) + ".pad";
            break;
        }
    std::string templateText;
    bool written = false;
    try {
        TOptionsList companyFields, productFields;
        // Both field lists are built from the marked copies, which is how the markers get into the
        // template. This has to come after the last MarkField call.
        BuildCompanyPADExportFields(company, &companyFields);
        product.BuildPADExportFields(&productFields);
        if (withSection)
            for (int i = 0; i < vx.Count(); ++i) {
                const std::string key = vx.Names(i);
                // Login, password and entries without a name are not added to the product's
                // fields.
                if (SameText(key, kLoginKey) || SameText(key, kPasswordKey) || key.empty())
                    continue;
                productFields.Add("Varilex/" + key + "=" + vx.ValueFromIndex(i));
            }
        OptionsToPADXMLFile(file, &companyFields, &productFields);
        written = true;
        // Read whole: a template is never cut, and one past the bound is
        // refused rather than read into memory.
        std::ifstream in(file, std::ios::binary);
        const int64_t size = FileSizeOf(file);
        if (!in || size < 0 || size > kMaxTemplateBytes) {
            written = false;
        } else {
            templateText.resize(size_t(size));
            in.read(templateText.data(), size);
            // Keeps just the bytes that were read, so that a short read leaves no zero bytes at
            // the end.
            templateText.resize(size_t(in.gcount()));
            for (char& c : templateText)
                if (c == '\0') c = ' ';
        }
    } catch (...) {
        written = false;
    }
    // Reached after success and after an exception alike. The stream was local to the try block
    // and is closed by now, which some systems require before a file can be deleted.
    DeleteFile(file);
    if (!written || Trim(templateText).empty()) {
        Error = "Cannot export data to temporary file:\r\n" + file;
        return false;
    }
    out += "[General]\r\n";
    for (int i = 0; i < vx.Count(); ++i) {
        const std::string key = vx.Names(i);
        // "General/" is 8 characters long and is cut off below, since the lines already stand
        // under [General]: "General/VX_Pad_Mask" is written as "VX_Pad_Mask".
        if (key.compare(0, 8, "General/") != 0 || SameText(key, kLoginKey) ||
            SameText(key, kPasswordKey))
            continue;
        if (BreaksLine(key)) {
            Error = "Invalid Varilex setting:\r\n" + Printable(key);
            return false;
        }
        out +=
            key.substr(8) + "=" + URLEncodeParam(DecodeOptionValue(vx.ValueFromIndex(i))) + "\r\n";
    }
    // These two lines still belong to [General]. The template spans many lines, but encoding makes
    // one line of it; the last line ends without a line break.
    out += "VX_PAD_Template=" + URLEncodeParam(templateText) +
           "\r\nVX_RAW_VX_Data=" + URLEncodeParam(raw);
    Data = std::move(out);
    return true;
}

std::string DataFileName(const TProduct& Product) {
    return AsciiLowerCase(GetProductUIN(Product)) + ".dat";
}
