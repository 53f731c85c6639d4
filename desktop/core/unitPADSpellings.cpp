#include "desktop/core/unitPADSpellings.h"

#include <algorithm>
#include <map>

void KeepValuesOfOtherSpellings(const std::vector<TXMLRecord>& Records,
                                const std::function<std::string(const std::string&)>& Spelling,
                                TOptionsList& Values, std::vector<std::string>* Notes) {
    // The element records of each standard path, in document order.
    std::map<std::string, std::vector<const TXMLRecord*>> byPath;
    for (const TXMLRecord& r : Records)
        if (!r.Attribute) byPath[Spelling(r.Path)].push_back(&r);
    for (const auto& [path, records] : byPath) {
        std::vector<std::string> spellings;
        for (const TXMLRecord* r : records)
            if (std::find(spellings.begin(), spellings.end(), r->Path) == spellings.end())
                spellings.push_back(r->Path);
        if (spellings.size() < 2) continue;  // one spelling: numbered by the reader if repeated
        // The record whose value was taken: PAD's spelling first, else any.
        const std::string taken = Values.Items(path);
        const TXMLRecord* takenRecord = nullptr;
        for (const TXMLRecord* r : records)
            if (r->Value == taken &&
                (!takenRecord || (r->Path == path && takenRecord->Path != path)))
                takenRecord = r;
        int n = 2;
        for (const TXMLRecord* r : records) {
            if (r == takenRecord || r->Path == (takenRecord ? takenRecord->Path : path)) continue;
            while (Values.IndexOfName(path + "[" + std::to_string(n) + "]") >= 0) ++n;
            Values.SetItems(path + "[" + std::to_string(n) + "]", r->Value);
        }
        if (!Notes) continue;
        std::string note = path + " is written as";
        for (size_t i = 0; i < spellings.size(); ++i)
            note += std::string(i == 0                     ? " \""
                                : i + 1 < spellings.size() ? ", \""
                                                           : " and as \"") +
                    spellings[i] + "\"";
        const std::string kept = takenRecord ? takenRecord->Path : path;
        note += "; the profile takes the value written as \"" + kept + "\"" +
                (kept == path ? " (PAD's spelling)" : "; PAD spells it \"" + path + "\"") +
                ", and keeps the others numbered, which an export leaves out";
        // In the place of the reading's first note of the path, so the notes
        // keep the file's order.
        const auto said = [&](const std::string& s) {
            return s.rfind(path + " is written as \"", 0) == 0;
        };
        const auto first = std::find_if(Notes->begin(), Notes->end(), said);
        if (first == Notes->end()) {
            Notes->push_back(note);
            continue;
        }
        *first = note;
        Notes->erase(std::remove_if(first + 1, Notes->end(), said), Notes->end());
    }
}
