/*
 * Copies company and product records to and from a profile's options list, driven by two constant
 * tables that tie a column name, an options key and a pointer to the field. LoadFromOptions and
 * SaveToOptions cast to the concrete record and pass it to LoadRecord and SaveRecord, which walk
 * that record's Fields() in table order. A new field therefore needs a member, a table row here
 * and a column in the schema, with no change to the loops. ID and UIN have no row, so loading and
 * saving leave them alone.
 */
#include "server/core/unitAccountDBRecords.h"

#include "base/unitOptionsList.h"

#include <charconv>

namespace {

using C = TDBCompany;
using P = TDBProduct;

// #F turns the member's name into the column name, so renaming a member also renames the column
// its row reports. Exactly one of the two member pointers is set in a row.
#define MV_TEXT(T, F, K) \
    { #F, K, &T::F, nullptr, false }
// A blob field is a std::string too, so loading and saving here treat it like other text; the Blob
// flag alone sets it apart.
#define MV_BLOB(T, F, K) \
    { #F, K, &T::F, nullptr, true }
// LoadRecord and SaveRecord take the integer path when Text is null, so a row must not leave both
// pointers null.
#define MV_INT(T, F, K) \
    { #F, K, nullptr, &T::F, false }

// The 21 rows follow the schema's kCompany columns from the third up to the one before QX_Options,
// in the same order. Keep both in step when a field is added, moved or removed.
constexpr TDBFieldDef<C> kCompanyFields[] = {
    MV_TEXT(C, QX_CompanyUIN, "Velocast/Company_UIN"),
    MV_INT(C, QX_CompanyRev, "Velocast/Company_Rev"),
    MV_TEXT(C, CI_CompanyName, "Company_Info/Company_Name"),
    MV_TEXT(C, CI_Address1, "Company_Info/Address_1"),
    MV_TEXT(C, CI_Address2, "Company_Info/Address_2"),
    MV_TEXT(C, CI_CityTown, "Company_Info/City_Town"),
    MV_TEXT(C, CI_StateProvince, "Company_Info/State_Province"),
    MV_TEXT(C, CI_ZipPostalCode, "Company_Info/Zip_Postal_Code"),
    MV_TEXT(C, CI_Country, "Company_Info/Country"),
    MV_TEXT(C, CI_CompanyWebSiteURL, "Company_Info/Company_WebSite_URL"),
    MV_TEXT(C, CI_CI_ContactFirstName, "Company_Info/Contact_Info/Contact_First_Name"),
    MV_TEXT(C, CI_CI_ContactLastName, "Company_Info/Contact_Info/Contact_Last_Name"),
    MV_TEXT(C, CI_CI_ContactEmail, "Company_Info/Contact_Info/Contact_Email"),
    MV_TEXT(C, CI_SI_SalesEmail, "Company_Info/Support_Info/Sales_Email"),
    MV_TEXT(C, CI_SI_SupportEmail, "Company_Info/Support_Info/Support_Email"),
    MV_TEXT(C, CI_SI_GeneralEmail, "Company_Info/Support_Info/General_Email"),
    MV_TEXT(C, CI_SI_SalesPhone, "Company_Info/Support_Info/Sales_Phone"),
    MV_TEXT(C, CI_SI_SupportPhone, "Company_Info/Support_Info/Support_Phone"),
    MV_TEXT(C, CI_SI_GeneralPhone, "Company_Info/Support_Info/General_Phone"),
    MV_TEXT(C, CI_SI_FaxPhone, "Company_Info/Support_Info/Fax_Phone"),
    MV_BLOB(C, Extensions, "Extensions"),
};

// The 71 rows follow kProduct in the schema, again without ID, UIN and QX_Options.
// "Velocast/Company_UIN" and "Extensions" are keys of the company table as well, so loading one
// record with RemoveLoaded takes those entries away from the other if both read the same list.
constexpr TDBFieldDef<P> kProductFields[] = {
    MV_TEXT(P, QX_ProductUIN, "Velocast/Product_UIN"),
    MV_INT(P, QX_ProductRev, "Velocast/Product_Rev"),
    MV_TEXT(P, QX_CompanyUIN, "Velocast/Company_UIN"),
    MV_TEXT(P, QX_CompanyDescription, "Velocast/Company_Description"),
    MV_TEXT(P, QX_SearchString, "Velocast/Search_String"),
    MV_TEXT(P, QX_PressReleaseSearchString, "Velocast/Press_Release_Search_String"),
    MV_TEXT(P, QX_NewsFeedSearchString, "Velocast/NewsFeed_Search_String"),
    MV_TEXT(P, QX_SearchEngineSearchString, "Velocast/Search_Engine_Search_String"),
    MV_TEXT(P, QX_WebDirectoriesSearchString, "Velocast/Web_Directories_Search_String"),
    MV_TEXT(P, QX_SearchStringUnique, "Velocast/Search_String_Unique"),
    MV_TEXT(P, QX_ProgramNameAliases, "Velocast/Program_Name_Aliases"),
    MV_TEXT(P, QX_IgnoreProgramNameAliases, "Velocast/Ignore_Program_Name_Aliases"),
    MV_TEXT(P, QX_CommentsForReviewer, "Velocast/Comments_For_Reviewer"),
    MV_TEXT(P, QX_PublishonCD, "Velocast/Publish_on_CD"),
    MV_TEXT(P, QX_Backlink, "Velocast/Backlink"),
    MV_TEXT(P, CI_CI_AuthorFirstName, "Company_Info/Contact_Info/Author_First_Name"),
    MV_TEXT(P, CI_CI_AuthorLastName, "Company_Info/Contact_Info/Author_Last_Name"),
    MV_TEXT(P, CI_CI_AuthorEmail, "Company_Info/Contact_Info/Author_Email"),
    MV_TEXT(P, PI_ProgramName, "Program_Info/Program_Name"),
    MV_TEXT(P, PI_ProgramVersion, "Program_Info/Program_Version"),
    MV_TEXT(P, PI_ProgramReleaseMonth, "Program_Info/Program_Release_Month"),
    MV_TEXT(P, PI_ProgramReleaseDay, "Program_Info/Program_Release_Day"),
    MV_TEXT(P, PI_ProgramReleaseYear, "Program_Info/Program_Release_Year"),
    MV_TEXT(P, PI_ProgramCostDollars, "Program_Info/Program_Cost_Dollars"),
    MV_TEXT(P, PI_ProgramCostOtherCode, "Program_Info/Program_Cost_Other_Code"),
    MV_TEXT(P, PI_ProgramCostOther, "Program_Info/Program_Cost_Other"),
    MV_TEXT(P, PI_ProgramType, "Program_Info/Program_Type"),
    MV_TEXT(P, PI_ProgramReleaseStatus, "Program_Info/Program_Release_Status"),
    MV_TEXT(P, PI_ProgramInstallSupport, "Program_Info/Program_Install_Support"),
    MV_TEXT(P, PI_ProgramOSSupport, "Program_Info/Program_OS_Support"),
    MV_TEXT(P, PI_ProgramLanguage, "Program_Info/Program_Language"),
    MV_TEXT(P, PI_ProgramChangeInfo, "Program_Info/Program_Change_Info"),
    MV_TEXT(P, PI_ProgramSystemRequirements, "Program_Info/Program_System_Requirements"),
    MV_TEXT(P, PI_ProgramSpecificCategory, "Program_Info/Program_Specific_Category"),
    MV_TEXT(P, PI_ProgramCategoryClass, "Program_Info/Program_Category_Class"),
    MV_TEXT(P, PI_FI_FileSizeBytes, "Program_Info/File_Info/File_Size_Bytes"),
    MV_TEXT(P, PI_FI_FileSizeK, "Program_Info/File_Info/File_Size_K"),
    MV_TEXT(P, PI_FI_FileSizeMB, "Program_Info/File_Info/File_Size_MB"),
    MV_TEXT(P, PI_EI_HasExpireInfo, "Program_Info/Expire_Info/Has_Expire_Info"),
    MV_TEXT(P, PI_EI_ExpireCount, "Program_Info/Expire_Info/Expire_Count"),
    MV_TEXT(P, PI_EI_ExpireBasedOn, "Program_Info/Expire_Info/Expire_Based_On"),
    MV_TEXT(P, PI_EI_ExpireOtherInfo, "Program_Info/Expire_Info/Expire_Other_Info"),
    MV_TEXT(P, PI_EI_ExpireMonth, "Program_Info/Expire_Info/Expire_Month"),
    MV_TEXT(P, PI_EI_ExpireDay, "Program_Info/Expire_Info/Expire_Day"),
    MV_TEXT(P, PI_EI_ExpireYear, "Program_Info/Expire_Info/Expire_Year"),
    MV_TEXT(P, PD_E_Keywords, "Program_Descriptions/English/Keywords"),
    MV_TEXT(P, PD_E_CharDesc45, "Program_Descriptions/English/Char_Desc_45"),
    MV_TEXT(P, PD_E_CharDesc80, "Program_Descriptions/English/Char_Desc_80"),
    MV_TEXT(P, PD_E_CharDesc250, "Program_Descriptions/English/Char_Desc_250"),
    MV_TEXT(P, PD_E_CharDesc450, "Program_Descriptions/English/Char_Desc_450"),
    MV_TEXT(P, PD_E_CharDesc2000, "Program_Descriptions/English/Char_Desc_2000"),
    MV_TEXT(P, WI_AURL_ApplicationInfoURL, "Web_Info/Application_URLs/Application_Info_URL"),
    MV_TEXT(P, WI_AURL_ApplicationOrderURL, "Web_Info/Application_URLs/Application_Order_URL"),
    MV_TEXT(P, WI_AURL_ApplicationScrURL, "Web_Info/Application_URLs/Application_Screenshot_URL"),
    MV_TEXT(P, WI_AURL_ApplicationIconURL, "Web_Info/Application_URLs/Application_Icon_URL"),
    MV_TEXT(P, WI_AURL_ApplicationXMLFileURL, "Web_Info/Application_URLs/Application_XML_File_URL"),
    MV_TEXT(P, WI_DURL_PrimaryDownloadURL, "Web_Info/Download_URLs/Primary_Download_URL"),
    MV_TEXT(P, WI_DURL_SecondaryDownloadURL, "Web_Info/Download_URLs/Secondary_Download_URL"),
    MV_TEXT(P, WI_DURL_AdditionalDownloadURL1, "Web_Info/Download_URLs/Additional_Download_URL_1"),
    MV_TEXT(P, WI_DURL_AdditionalDownloadURL2, "Web_Info/Download_URLs/Additional_Download_URL_2"),
    MV_TEXT(P, P_DistributionPermissions, "Permissions/Distribution_Permissions"),
    MV_TEXT(P, PI_ProgramCategories, "Program_Info/Program_Categories"),
    MV_TEXT(P, PI_FI_FilenameVersioned, "Program_Info/File_Info/Filename_Versioned"),
    MV_TEXT(P, PI_FI_FilenamePrevious, "Program_Info/File_Info/Filename_Previous"),
    MV_TEXT(P, PI_FI_FilenameGeneric, "Program_Info/File_Info/Filename_Generic"),
    MV_TEXT(P, PI_FI_FilenameLong, "Program_Info/File_Info/Filename_Long"),
    MV_TEXT(P, QX_AdditionalCategories, "Velocast/Additional_Categories"),
    MV_TEXT(P, PI_Limitations, "Program_Info/Limitations"),
    MV_TEXT(P, PI_Awards, "Program_Info/Awards"),
    MV_BLOB(P, P_EULA, "Permissions/EULA"),
    MV_BLOB(P, Extensions, "Extensions"),
};

#undef MV_TEXT
#undef MV_BLOB
#undef MV_INT

// A revision: the whole text as a decimal integer, else -1.
int32_t ParseRevision(const std::string& Text) {
    const char* b = Text.data();
    const char* e = b + Text.size();
    // std::from_chars accepts a leading minus but no plus, so a plus is stepped over by hand:
    // "+12" gives 12.
    if (b != e && *b == '+') ++b;
    int32_t v = 0;
    // No locale is involved and leading blanks are not skipped, so " 7" fails here.
    auto [p, ec] = std::from_chars(b, e, v);
    // Three cases give -1: nothing to parse ("" or a lone "+"), a value outside 32 bits
    // ("2147483648"), and text left over ("12a" stops at the 'a', so p != e). A stored "-1" gives
    // the same result as a failure.
    return (b == e || ec != std::errc() || p != e) ? -1 : v;
}

// Overwrites the fields named in the table and leaves the rest of the record as it was. With null
// Options the record keeps its earlier values.
template <class T>
void LoadRecord(T& Rec, TOptionsList* Options, bool RemoveLoaded) {
    if (!Options) return;
    for (const auto& f : T::Fields()) {
        // The value is held in a local string, so deleting the entry further down cannot disturb
        // it.
        const std::string value = Options->Items(f.Key);
        if (f.Text)
            Rec.*f.Text = value;
        else
            Rec.*f.Int = ParseRevision(value);
        // The index is looked up by name for this key just before the deletion, because earlier
        // deletions may have shifted the entries. A key that is absent gives a negative index and
        // is skipped.
        if (RemoveLoaded) {
            const int idx = Options->IndexOfName(f.Key);
            if (idx >= 0) Options->Delete(idx);
        }
    }
}

// The reverse of LoadRecord over the same table. It does not touch entries whose keys are not in
// the table, so keys left over from a load survive a save.
template <class T>
void SaveRecord(const T& Rec, TOptionsList* Options) {
    if (!Options) return;
    // The revision is written as a decimal number whatever its value, so its key is not removed
    // the way an empty text's is: a default record stores "0", and a revision that failed to parse
    // stores "-1", which loads back as -1.
    for (const auto& f : T::Fields())
        Options->SetItems(f.Key, f.Text ? Rec.*f.Text : std::to_string(Rec.*f.Int));
}

}  // namespace

// The span views an array with static storage, so it stays valid for the whole run, and its length
// comes from the array itself.
std::span<const TDBFieldDef<TDBCompany>> TDBCompany::Fields() {
    return kCompanyFields;
}
std::span<const TDBFieldDef<TDBProduct>> TDBProduct::Fields() {
    return kProductFields;
}

// The cast to Self is needed because the table's member pointers belong to the concrete record. It
// is valid only while Self is the class that derives from this base, as in TDBCompany and
// TDBProduct.
template <class Self, class FieldSet>
void TDBKeyedRecord<Self, FieldSet>::LoadFromOptions(TOptionsList* Options, bool RemoveLoaded) {
    LoadRecord(static_cast<Self&>(*this), Options, RemoveLoaded);
}

template <class Self, class FieldSet>
void TDBKeyedRecord<Self, FieldSet>::SaveToOptions(TOptionsList* Options) const {
    SaveRecord(static_cast<const Self&>(*this), Options);
}

// The member bodies are in this .cpp file, so other files link against these two instantiations. A
// further keyed record class needs its own line here, or its calls fail to link.
template class TDBKeyedRecord<TDBCompany, TDBCompanyFields>;
template class TDBKeyedRecord<TDBProduct, TDBProductFields>;
