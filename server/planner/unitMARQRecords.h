#pragma once
// The records of the MARQ planner: hosts, planners, planner items, planner
// data, worker items, worker captchas, worker data and results. The same
// classes are the rows of the planner database and the payload of the planner
// module: a record travels as its typed value stream (ID, UIN, then its fields
// in column order), a list as its records' streams back to back, no count.
//
// Each record's fields live in a plain struct with a Visit template that
// hands every field, in column order, to a visitor; the stream code, the copy
// and the database row readers and writers are written once over it.

#include <cstdint>
#include <memory>
#include <string>

#include "base/unitNamedObject.h"
#include "server/core/unitAccountDBRecords.h"

class TOptionsList;

// ---------------------------------------------------------------- fields

struct TMARQHostFields {
    std::string HostName;
    std::string ComputerName;
    std::string UserName;
    std::string ComputerHardware;
    int32_t TimeShift = 0;
    double UpdatedAt = 0;

    template <class S, class V>
    static void Visit(S& s, V&& v) {
        v(s.HostName);
        v(s.ComputerName);
        v(s.UserName);
        v(s.ComputerHardware);
        v(s.TimeShift);
        v(s.UpdatedAt);
    }
};

struct TMARQPlannerFields {
    std::string OperatorName;
    std::string HostName;
    std::string CompanyUIN;
    std::string ProductUIN;
    std::u16string CompanyName;
    std::u16string ProductName;
    std::string SiteName;
    int32_t ProgressMax = 0;
    int32_t ProgressPos = 0;
    int32_t SubmittedCount = 0;
    int32_t SkippedCount = 0;
    int32_t FailedCount = 0;
    int32_t Priority = 0;
    int32_t IsPaused = 0;
    double AddedAt = 0;
    int32_t LUT = 0;

    template <class S, class V>
    static void Visit(S& s, V&& v) {
        v(s.OperatorName);
        v(s.HostName);
        v(s.CompanyUIN);
        v(s.ProductUIN);
        v(s.CompanyName);
        v(s.ProductName);
        v(s.SiteName);
        v(s.ProgressMax);
        v(s.ProgressPos);
        v(s.SubmittedCount);
        v(s.SkippedCount);
        v(s.FailedCount);
        v(s.Priority);
        v(s.IsPaused);
        v(s.AddedAt);
        v(s.LUT);
    }
};

struct TMARQPlannerItemFields {
    int32_t PlannerID = 0;
    int32_t WorkerID = 0;
    std::string ProgramCategory;
    std::string MARQFilename;
    std::string SiteFilename;
    std::string SiteUIN;
    std::string SiteName;
    std::string SiteLanguage;
    std::string SiteCategory;
    int32_t Status = 0;
    int32_t Attempts = 0;
    std::string Options;

    template <class S, class V>
    static void Visit(S& s, V&& v) {
        v(s.PlannerID);
        v(s.WorkerID);
        v(s.ProgramCategory);
        v(s.MARQFilename);
        v(s.SiteFilename);
        v(s.SiteUIN);
        v(s.SiteName);
        v(s.SiteLanguage);
        v(s.SiteCategory);
        v(s.Status);
        v(s.Attempts);
        v(s.Options);
    }
};

struct TMARQPlannerDataFields {
    int32_t PlannerID = 0;
    std::string Options;

    template <class S, class V>
    static void Visit(S& s, V&& v) {
        v(s.PlannerID);
        v(s.Options);
    }
};

struct TMARQWorkerItemFields {
    int32_t PlannerID = 0;
    int32_t ProcessID = 0;
    int32_t ProgressMax = 0;
    int32_t ProgressPos = 0;
    int32_t SubmittedCount = 0;
    int32_t SkippedCount = 0;
    int32_t FailedCount = 0;
    int32_t QuestionType = 0;
    std::string Question;
    std::string Answer;
    double StartedAt = 0;
    int32_t LUT = 0;
    int32_t CLUT = 0;
    int32_t DLUT = 0;

    template <class S, class V>
    static void Visit(S& s, V&& v) {
        v(s.PlannerID);
        v(s.ProcessID);
        v(s.ProgressMax);
        v(s.ProgressPos);
        v(s.SubmittedCount);
        v(s.SkippedCount);
        v(s.FailedCount);
        v(s.QuestionType);
        v(s.Question);
        v(s.Answer);
        v(s.StartedAt);
        v(s.LUT);
        v(s.CLUT);
        v(s.DLUT);
    }
};

struct TMARQWorkerCaptFields {
    int32_t PlannerID = 0;
    int32_t WorkerID = 0;
    std::string Captcha;

    template <class S, class V>
    static void Visit(S& s, V&& v) {
        v(s.PlannerID);
        v(s.WorkerID);
        v(s.Captcha);
    }
};

struct TMARQWorkerDataFields {
    int32_t PlannerID = 0;
    int32_t WorkerID = 0;
    std::string Screenshot;  // binary content
    std::string Log;

    template <class S, class V>
    static void Visit(S& s, V&& v) {
        v(s.PlannerID);
        v(s.WorkerID);
        v(s.Screenshot);
        v(s.Log);
    }
};

struct TMARQResultsFields {
    int32_t PlannerID = 0;
    std::string ProductUIN;
    std::string SiteUIN;
    std::string SiteName;
    std::string SiteCategory;
    int32_t ResultCode = 0;
    double SavedAt = 0;
    std::string Log;
    std::string Dump;
    int32_t Status = 0;
    std::string ResultCodeCaption;
    std::string ResultCodeLongCaption;

    template <class S, class V>
    static void Visit(S& s, V&& v) {
        v(s.PlannerID);
        v(s.ProductUIN);
        v(s.SiteUIN);
        v(s.SiteName);
        v(s.SiteCategory);
        v(s.ResultCode);
        v(s.SavedAt);
        v(s.Log);
        v(s.Dump);
        v(s.Status);
        v(s.ResultCodeCaption);
        v(s.ResultCodeLongCaption);
    }
};

// ---------------------------------------------------------------- records

// Typed value stream of one field: integer (type 1), date-time as double
// (type 3), string (type 5), wide string (type 6).
struct TMARQStreamWriter {
    TStream* Stream;
    void operator()(const int32_t& V) const { WriteIntegerValue(Stream, V); }
    void operator()(const double& V) const { WriteDoubleValue(Stream, V); }
    void operator()(const std::string& V) const { WriteStringValue(Stream, V); }
    void operator()(const std::u16string& V) const { WriteWideStringValue(Stream, V); }
};

struct TMARQStreamReader {
    TStream* Stream;
    void operator()(int32_t& V) const { V = ReadIntegerValue(Stream); }
    void operator()(double& V) const { V = ReadDoubleValue(Stream); }
    void operator()(std::string& V) const { ReadStringValue(Stream, V); }
    void operator()(std::u16string& V) const { ReadWideStringValue(Stream, V); }
};

struct TMARQStreamSizer {
    int32_t* Size;
    void operator()(const int32_t&) const { *Size += 9; }
    void operator()(const double&) const { *Size += 13; }
    void operator()(const std::string& V) const { *Size += StringValueSize(V); }
    void operator()(const std::u16string& V) const { *Size += WideStringValueSize(V); }
};

// A record class over its fields struct (copy and clearing as every record
// of the server's databases), with the typed value stream of its fields.
template <class Self, class Fields>
class TMARQRecord : public TDBRecord<Self, Fields> {
public:
    using FieldsType = Fields;

    template <class V>
    void VisitFields(V&& v) {
        Fields::Visit(static_cast<Fields&>(*this), v);
    }
    template <class V>
    void VisitFields(V&& v) const {
        Fields::Visit(static_cast<const Fields&>(*this), v);
    }

    int32_t GetStreamSize() override {
        int32_t size = TNamedObject::GetStreamSize();
        VisitFields(TMARQStreamSizer{&size});
        return size;
    }
    void SaveToStream(TStream* Stream) override {
        TNamedObject::SaveToStream(Stream);
        VisitFields(TMARQStreamWriter{Stream});
    }
    void LoadFromStream(TStream* Stream) override {
        TNamedObject::LoadFromStream(Stream);
        VisitFields(TMARQStreamReader{Stream});
    }
};

class TMARQHost : public TMARQRecord<TMARQHost, TMARQHostFields> {};

class TMARQPlanner : public TMARQRecord<TMARQPlanner, TMARQPlannerFields> {
public:
    // Fills the planner fields from name=value lines (values decoded).
    // Integers: empty or malformed give -1; AddedAt "yyyy-mm-dd hh:nn:ss"
    // (anything else gives 0); the two names are UTF-8. With Remove each key
    // read is deleted, so only the lines that are no planner field remain.
    // ID and UIN are not touched; nil does nothing.
    void LoadFromStrings(TOptionsList* Strings, bool Remove);
};

class TMARQPlannerItem : public TMARQRecord<TMARQPlannerItem, TMARQPlannerItemFields> {};
class TMARQPlannerData : public TMARQRecord<TMARQPlannerData, TMARQPlannerDataFields> {};
class TMARQWorkerItem : public TMARQRecord<TMARQWorkerItem, TMARQWorkerItemFields> {};
class TMARQWorkerCapt : public TMARQRecord<TMARQWorkerCapt, TMARQWorkerCaptFields> {};
class TMARQWorkerData : public TMARQRecord<TMARQWorkerData, TMARQWorkerDataFields> {};
class TMARQResults : public TMARQRecord<TMARQResults, TMARQResultsFields> {};

// ---------------------------------------------------------------- lists

// An owning list of one record class; saving, sizes and files are those of
// TNamedObjectList (no count, no header).
template <class R>
using TMARQList = TDBRecordList<R>;

class TMARQHostList : public TMARQList<TMARQHost> {};
class TMARQPlannerList : public TMARQList<TMARQPlanner> {};
class TMARQPlannerItemList : public TMARQList<TMARQPlannerItem> {};
class TMARQPlannerDataList : public TMARQList<TMARQPlannerData> {};
class TMARQWorkerItemList : public TMARQList<TMARQWorkerItem> {};
class TMARQWorkerCaptList : public TMARQList<TMARQWorkerCapt> {};
class TMARQWorkerDataList : public TMARQList<TMARQWorkerData> {};
class TMARQResultsList : public TMARQList<TMARQResults> {};

// A decimal integer: an optional sign and digits only (no blanks, no hex
// prefixes), within 32 bits.
bool TryDecimalToInt(const std::string& Text, int32_t& Value);
// "yyyy-mm-dd hh:nn:ss" exactly ('-' and ':' as separators); false otherwise.
bool ParseMARQDateTime(const std::string& Text, double& Value);
