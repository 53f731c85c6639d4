#pragma once
// A recognised captcha: the captcha a worker met, with its recognised text,
// tied to a planner and a worker of the MARQ planner. Unlike the planner
// records this class clears its fields with the base part.

#include <cstdint>
#include <string>

#include "server/planner/unitMARQRecords.h"

struct TRecognizedCaptchasFields {
    double Created = 0;
    int32_t PlannerID = 0;
    int32_t WorkerID = 0;
    std::string Captcha;
    std::string Value;  // the recognised text (column TextValue)

    template <class S, class V>
    static void Visit(S& s, V&& v) {
        v(s.Created);
        v(s.PlannerID);
        v(s.WorkerID);
        v(s.Captcha);
        v(s.Value);
    }
};

class TRecognizedCaptchas : public TMARQRecord<TRecognizedCaptchas, TRecognizedCaptchasFields> {
public:
    TRecognizedCaptchas() { TRecognizedCaptchas::Clear(); }
    void Clear() override {
        TNamedObject::Clear();
        ClearFields();
    }
};

class TRecognizedCaptchasList : public TMARQList<TRecognizedCaptchas> {};
