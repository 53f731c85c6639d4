// Records that carry one row of the profile databases: companies and
// products of the main database, section names and field rows of a company's
// profile-section database, and their owning lists.
//
// A company or product moves between its options list ("General" section of
// a profile) and its columns through a fixed key table; the same table drives
// the database class, so a key, its field and its column stay together.
#pragma once

#include "base/unitNamedObject.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

class TOptionsList;

// One row of a record's key table: column, options key and the field, which
// is either a text (Text) or the 32-bit revision (Int).
template <class T>
struct TDBFieldDef {
    const char* Column;
    const char* Key;
    std::string T::*Text;
    int32_t T::*Int;
    bool Blob;  // stored in a BLOB column, never escaped
};

// A record over a plain fields struct: Assign copies the inherited part
// from any named object and the fields only from a record of the same class.
// The base Clear is kept: it resets ID, UIN and the user tag and leaves the
// fields alone; ClearFields is the reset of the fields.
template <class Self, class FieldSet>
class TDBRecord : public TNamedObject, public FieldSet {
public:
    void Assign(const TNamedObject* Source) override {
        if (Source == nullptr) return;
        TNamedObject::Assign(Source);
        if (const auto* same = dynamic_cast<const Self*>(Source))
            static_cast<FieldSet&>(*this) = static_cast<const FieldSet&>(*same);
    }
    void ClearFields() { static_cast<FieldSet&>(*this) = FieldSet{}; }
};

// A record of the main database, moved to and from its options list through
// its key table (Self::Fields()).
template <class Self, class FieldSet>
class TDBKeyedRecord : public TDBRecord<Self, FieldSet> {
public:
    // Each key of the table in order; the revision is -1 when its value is
    // empty or no number. With RemoveLoaded each key read is deleted, so
    // Options keeps only the keys without a column. Nil does nothing.
    void LoadFromOptions(TOptionsList* Options, bool RemoveLoaded);
    // Writes each key (an empty value removes it); other keys stay.
    void SaveToOptions(TOptionsList* Options) const;
};

struct TDBCompanyFields {
    std::string QX_CompanyUIN;
    int32_t QX_CompanyRev = 0;
    std::string CI_CompanyName, CI_Address1, CI_Address2, CI_CityTown, CI_StateProvince,
        CI_ZipPostalCode, CI_Country, CI_CompanyWebSiteURL, CI_CI_ContactFirstName,
        CI_CI_ContactLastName, CI_CI_ContactEmail, CI_SI_SalesEmail, CI_SI_SupportEmail,
        CI_SI_GeneralEmail, CI_SI_SalesPhone, CI_SI_SupportPhone, CI_SI_GeneralPhone,
        CI_SI_FaxPhone;
    std::string Extensions;
};

class TDBCompany : public TDBKeyedRecord<TDBCompany, TDBCompanyFields> {
public:
    // Columns 3-23 of TDBCompany, in column order.
    static std::span<const TDBFieldDef<TDBCompany>> Fields();
};

struct TDBProductFields {
    std::string QX_ProductUIN;
    int32_t QX_ProductRev = 0;
    std::string QX_CompanyUIN, QX_CompanyDescription, QX_SearchString, QX_PressReleaseSearchString,
        QX_NewsFeedSearchString, QX_SearchEngineSearchString, QX_WebDirectoriesSearchString,
        QX_SearchStringUnique, QX_ProgramNameAliases, QX_IgnoreProgramNameAliases,
        QX_CommentsForReviewer, QX_PublishonCD, QX_Backlink, CI_CI_AuthorFirstName,
        CI_CI_AuthorLastName, CI_CI_AuthorEmail, PI_ProgramName, PI_ProgramVersion,
        PI_ProgramReleaseMonth, PI_ProgramReleaseDay, PI_ProgramReleaseYear, PI_ProgramCostDollars,
        PI_ProgramCostOtherCode, PI_ProgramCostOther, PI_ProgramType, PI_ProgramReleaseStatus,
        PI_ProgramInstallSupport, PI_ProgramOSSupport, PI_ProgramLanguage, PI_ProgramChangeInfo,
        PI_ProgramSystemRequirements, PI_ProgramSpecificCategory, PI_ProgramCategoryClass,
        PI_FI_FileSizeBytes, PI_FI_FileSizeK, PI_FI_FileSizeMB, PI_EI_HasExpireInfo,
        PI_EI_ExpireCount, PI_EI_ExpireBasedOn, PI_EI_ExpireOtherInfo, PI_EI_ExpireMonth,
        PI_EI_ExpireDay, PI_EI_ExpireYear, PD_E_Keywords, PD_E_CharDesc45, PD_E_CharDesc80,
        PD_E_CharDesc250, PD_E_CharDesc450, PD_E_CharDesc2000, WI_AURL_ApplicationInfoURL,
        WI_AURL_ApplicationOrderURL, WI_AURL_ApplicationScrURL, WI_AURL_ApplicationIconURL,
        WI_AURL_ApplicationXMLFileURL, WI_DURL_PrimaryDownloadURL, WI_DURL_SecondaryDownloadURL,
        WI_DURL_AdditionalDownloadURL1, WI_DURL_AdditionalDownloadURL2, P_DistributionPermissions,
        PI_ProgramCategories, PI_FI_FilenameVersioned, PI_FI_FilenamePrevious,
        PI_FI_FilenameGeneric, PI_FI_FilenameLong, QX_AdditionalCategories, PI_Limitations,
        PI_Awards;
    std::string P_EULA, Extensions;
};

class TDBProduct : public TDBKeyedRecord<TDBProduct, TDBProductFields> {
public:
    // Columns 3-73 of TDBProduct, in column order.
    static std::span<const TDBFieldDef<TDBProduct>> Fields();
};

struct TDBProfileSectionsFields {
    std::string Name;
};

class TDBProfileSections : public TDBRecord<TDBProfileSections, TDBProfileSectionsFields> {};

// One field row of a company's or a product's further sections; the owner
// column is the record's own.
struct TDBPSFieldRow {
    int32_t SectionID = 0;
    std::string FieldName;
    std::string FieldValue;
    int32_t TStamp = 0;
};

struct TDBPSCompanyFields : TDBPSFieldRow {
    int32_t CompanyID = 0;
};

class TDBPSCompany : public TDBRecord<TDBPSCompany, TDBPSCompanyFields> {};

struct TDBPSProductFields : TDBPSFieldRow {
    int32_t ProductID = 0;
};

class TDBPSProduct : public TDBRecord<TDBPSProduct, TDBPSProductFields> {};

// Owning lists that read records of their own class from a stream or a
// query; records are appended in query order.
template <class T>
class TDBRecordList : public TNamedObjectList {
public:
    using RecordType = T;
    // nil when Index is out of range.
    T* Items(int32_t Index) const { return static_cast<T*>(GetItem(Index)); }
    // Appends a new record and returns it (nil when a subscriber vetoed).
    T* AddNew() { return static_cast<T*>(Add(std::make_unique<T>())); }

protected:
    std::unique_ptr<TNamedObject> NewItem() const override { return std::make_unique<T>(); }
};

class TDBCompanyList : public TDBRecordList<TDBCompany> {};
class TDBProductList : public TDBRecordList<TDBProduct> {};
class TDBProfileSectionsList : public TDBRecordList<TDBProfileSections> {};
class TDBPSCompanyList : public TDBRecordList<TDBPSCompany> {};
class TDBPSProductList : public TDBRecordList<TDBPSProduct> {};
