/*
 * Defines the storage for the program-wide state and builds the lists whose contents are fixed in
 * the code. Those contents are kept as "|"-separated text, which one routine splits into a string
 * list. The pointers start out null, so code that runs before the creation step, or after the
 * release step, must not dereference them.
 */
#include "desktop/core/unitGlobals.h"

std::unique_ptr<TOptionsList> MainOptions;
std::unique_ptr<TOptionsList> InstallOptions;
std::unique_ptr<TMultiOptions> NameSpace;
std::unique_ptr<TOptionsList> AllFieldKeys;
std::unique_ptr<TStringList> MonthShortList;
std::unique_ptr<TStringList> CountryShortList;
std::unique_ptr<TStringList> StateShortList;
std::unique_ptr<TStringList> LanguageList;
std::unique_ptr<TStringList> ReleaseStatusList;
std::unique_ptr<TStringList> OSList;
std::unique_ptr<TStringList> ProgramTypeList;
std::unique_ptr<TMultiOptions> ListVars;
std::unique_ptr<TStringList> CategoriesList;
std::unique_ptr<TStringList> VarilexLanguages;
std::unique_ptr<TMultiOptions> Tips;

std::string AppName = "Mervantis";
std::string AppBuild;
std::string SessionUIN;
std::string WindowsUserName;
std::string ComputerName;
std::string ComputerUserID;
std::string OSVersionText;
std::string MemoryText;
std::string IEVersionText;
std::string VolumeSerial;
std::string UILanguage;
bool UIRussian = false;
TFormatSettings UserFormatSettings;
bool SpellCheckerLoaded = false;
void* SpellCheckerHandle = nullptr;

std::string OldDataFolder;
std::string OldConfigFile;
bool MovedFromOldInstallation = false;

bool AdminMode = false;

// A constant at namespace scope is private to its source file by default; the extern declaration
// in the included header is what lets other files link to this one.
const char* const LanguageListText =
    "English|Abkhazian|Afar|Afrikaans|Albanian|Amharic|Arabic|Armenian|Assamese|Aymara|"
    "Azerbaijani|Bashkir|Basque|Bengali|Bhutani|Bihari|Bislama|Breton|Bulgarian|Burmese|"
    "Byelorussian|Cambodian|Catalan|Chinese|ChineseSimplified|ChineseTraditional|Corsican|"
    "Croatian|Czech|Danish|Dutch|Esperanto|Estonian|Faeroese|Fiji|Finnish|French|Frisian|Gaelic|"
    "Galician|Georgian|German|Greek|Greenlandic|Guarani|Gujarati|Hausa|Hebrew|Hindi|Hungarian|"
    "Icelandic|Indonesian|Interlingua|Interlingue|Inupiak|Irish|Italian|Japanese|Javanese|"
    "Kannada|Kashmiri|Kazakh|Kinyarwanda|Kirghiz|Kirundi|Korean|Kurdish|Laothian|Latin|Latvian|"
    "Lingala|Lithuanian|Macedonian|Malagasy|Malay|Malayalam|Maltese|Maori|Marathi|Moldavian|"
    "Mongolian|Nauru|Nepali|Norwegian|Occitan|Oriya|Oromo|Other|Pashto|Persian|Polish|"
    "Portuguese|Punjabi|Quechua|Rhaeto-Romance|Romanian|Russian|Samoan|Sangro|Sanskrit|Serbian|"
    "Serbo-Croatian|Sesotho|Setswana|Shona|Sindhi|Singhalese|Siswati|Slovak|Slovenian|Somali|"
    "Spanish|Sudanese|Swahili|Swedish|Tagalog|Tajik|Tamil|Tatar|Telugu|Thai|Tibetan|Tigrinya|"
    "Tonga|Tsonga|Turkish|Turkmen|Twi|Ukrainian|Urdu|Uzbek|Vietnamese|Volapuk|Welsh|Wolof|Xhosa|"
    "Yiddish|Yoruba|Zulu|";

// Adjacent literals are joined with nothing between them, so a name may run across two lines, as
// "Palm OS " and "6.0" do. The space or "|" at the end of a piece is part of the data.
const char* const OSListText =
    "Win 3.1x|Win95|Win98|WinME|WinNT 3.x|WinNT 4.x|Win2000|WinXP|Win7 x32|Win7 x64|WinServer|"
    "WinMobile|WinOther|Windows2000|Windows2003|Windows Tablet PC Edition 2005|Windows Media "
    "Center Edition 2005|WinVista|Windows Vista Starter|Windows Vista Home Basic|Windows Vista "
    "Home Premium|Windows Vista Business|Windows Vista Enterprise|Windows Vista Ultimate|WinVista "
    "x64|Windows Vista Home Basic x64|Windows Vista Home Premium x64|Windows Vista Business "
    "x64|Windows Vista Enterprise x64|Windows Vista Ultimate x64|Windows CE|Windows Mobile "
    "2003|Windows Mobile 2005|Unix|Linux|Linux Console|Linux Gnome|Linux GPL|Linux Open "
    "Source|MS-DOS|AS/400|OS/2|OS/2 Warp|OS/2 Warp 4|MAC 68k|Mac PPC|Mac OS 9|Mac OS X|Mac OS X "
    "10.1|Mac OS X 10.2|Mac OS X 10.3|Mac OS X 10.4|Mac OS X 10.5|Mac OS X 10.6|Mac OS X "
    "10.7|Mac OS X 10.8|Mac Other|Android|BlackBerry|iPhone|iPod|iTouch|Palm|Palm OS 1.0|Palm OS "
    "2.0|Palm OS 2.1|Palm OS 3.0|Palm OS 3.1|Palm OS 3.2|Palm OS 4.0|Palm OS 5.0|Palm OS "
    "6.0|Pocket "
    "PC|RIM|Symbian|OpenVMS|Netware|BEOS|Java|Handheld/Mobile Other|Other|Not Applicable";

const char* const ReleaseStatusListText = "Shareware|Freeware|Adware|Demo|Commercial|Data Only";
// The program types a PAD file may name, in the order the product editor offers them.
const char* const ProgramTypeListText = "Shareware|Freeware|Adware|Demo|Commercial|Data Only";

// Cuts the text at each bar after emptying the list. For "a|b|" it adds "a" and "b", then start
// reaches 4, the length, and the loop ends. An empty text gives an empty list, while two bars in a
// row give an empty entry.
void FillFixedList(TStrings& List, const std::string& Text) {
    List.Clear();
    size_t start = 0;
    while (start < Text.size()) {
        size_t bar = Text.find('|', start);
        // The last piece may have no bar after it; treating the end of the text as one lets the
        // same two lines add it and finish the loop.
        if (bar == std::string::npos) bar = Text.size();
        List.Add(Text.substr(start, bar - start));
        start = bar + 1;
    }
}

// Each list object is made before it is filled, since filling works through a reference. Calling
// this again replaces the lists and destroys the old ones, so references to them must not be kept
// across the call.
void CreateFixedLists() {
    LanguageList = std::make_unique<TStringList>();
    FillFixedList(*LanguageList, LanguageListText);
    ReleaseStatusList = std::make_unique<TStringList>();
    FillFixedList(*ReleaseStatusList, ReleaseStatusListText);
    OSList = std::make_unique<TStringList>();
    FillFixedList(*OSList, OSListText);
    ProgramTypeList = std::make_unique<TStringList>();
    FillFixedList(*ProgramTypeList, ProgramTypeListText);
    // Left without entries, but not null, so it can be used like the other lists.
    VarilexLanguages = std::make_unique<TStringList>();
}

// Resetting a null pointer does nothing, so this also works after a start-up that stopped halfway,
// or when called twice. Raw pointers and references taken from these objects are invalid
// afterwards.
void FreeCoreGlobals() {
    MainOptions.reset();
    InstallOptions.reset();
    NameSpace.reset();
    AllFieldKeys.reset();
    MonthShortList.reset();
    CountryShortList.reset();
    StateShortList.reset();
    LanguageList.reset();
    ReleaseStatusList.reset();
    OSList.reset();
    ProgramTypeList.reset();
    ListVars.reset();
    CategoriesList.reset();
    VarilexLanguages.reset();
}
