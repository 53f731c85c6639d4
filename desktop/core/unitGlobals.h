// The desktop program's core globals. The start-up creates them in its own
// order and the shutdown frees the ones it owns; between the two they are used
// from the GUI thread only. Lists are held by unique_ptr so that "not made
// yet" stays visible as nullptr, and nothing is built before main.
#pragma once

#include <memory>
#include <string>

#include "base/unitOptionsList.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

// Configuration "config.dat" and the option file "config.ins".
extern std::unique_ptr<TOptionsList> MainOptions;
extern std::unique_ptr<TOptionsList> InstallOptions;

// Core data files and fixed lists.
extern std::unique_ptr<TMultiOptions> NameSpace;    // field sections of "NameSpace.dat"
extern std::unique_ptr<TOptionsList> AllFieldKeys;  // every NameSpace line as read, in file order
extern std::unique_ptr<TStringList> MonthShortList;
extern std::unique_ptr<TStringList> CountryShortList;
extern std::unique_ptr<TStringList> StateShortList;
extern std::unique_ptr<TStringList> LanguageList;
extern std::unique_ptr<TStringList> ReleaseStatusList;
extern std::unique_ptr<TStringList> OSList;
extern std::unique_ptr<TStringList> ProgramTypeList;
extern std::unique_ptr<TMultiOptions> ListVars;
extern std::unique_ptr<TStringList> CategoriesList;
extern std::unique_ptr<TStringList> VarilexLanguages;
extern std::unique_ptr<TMultiOptions> Tips;

// Identity of the program, the run and the machine.
extern std::string AppName;  // "Mervantis" unless the option "Application_Name" names another
extern std::string AppBuild;
extern std::string SessionUIN;
extern std::string WindowsUserName;
extern std::string ComputerName;
extern std::string ComputerUserID;
extern std::string OSVersionText;
extern std::string MemoryText;
extern std::string IEVersionText;
extern std::string VolumeSerial;
extern std::string UILanguage;
extern bool UIRussian;
// The user's own formats, taken before the program forces its own.
extern TFormatSettings UserFormatSettings;
extern bool SpellCheckerLoaded;
extern void* SpellCheckerHandle;

// An older installation found by LoadConfig.
extern std::string OldDataFolder;
extern std::string OldConfigFile;
extern bool MovedFromOldInstallation;

// Off at start; the preferences window switches it on.
extern bool AdminMode;

// The fixed PAD language and operating-system lists, "|"-separated.
extern const char* const LanguageListText;
extern const char* const OSListText;
extern const char* const ReleaseStatusListText;
extern const char* const ProgramTypeListText;

// Fills List with the lines of a fixed "|"-separated text (a trailing "|"
// adds no line).
void FillFixedList(TStrings& List, const std::string& Text);
// Makes the fixed lists (LanguageList, ReleaseStatusList, OSList, ProgramTypeList) and the
// empty VarilexLanguages.
void CreateFixedLists();
// Frees what the shutdown frees.
void FreeCoreGlobals();
