#include "desktop/core/unitPADSpellings.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

void KeepValuesOfOtherSpellings(const std::vector<TXMLRecord>& Records,
                                const std::function<std::string(const std::string&)>& Spelling,
                                TOptionsList& Values, std::vector<std::string>* Notes) {
    // The element records of each standard path, in document order.
    std::map<std::string, std::vector<const TXMLRecord*>> byPath;
    std::map<std::string, std::string> merged;  // path -> the note naming its spellings
    for (const TXMLRecord& r : Records)
        if (!r.Attribute) byPath[Spelling(r.Path)].push_back(&r);
    for (const auto& [path, records] : byPath) {
        // The spellings in the order the file first writes them; a file may
        // write one element in as many spellings as it has records.
        std::vector<std::string> spellings;
        std::unordered_set<std::string> seen;
        for (const TXMLRecord* r : records) {
            CountXMLWalkSteps(1);
            if (seen.insert(r->Path).second) spellings.push_back(r->Path);
        }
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
        merged.emplace(path, std::move(note));
    }
    if (merged.empty()) return;
    // Each merged note in the place of the reading's first note of its path,
    // so the notes keep the file's order; the reading's other notes of that
    // path go. One pass over the notes, whatever the number of paths.
    static const std::string kWritten = " is written as \"";
    std::vector<std::string> kept;
    kept.reserve(Notes->size());
    for (std::string& n : *Notes) {
        CountXMLWalkSteps(1);
        const size_t at = n.find(kWritten);
        const auto it = at == std::string::npos ? merged.end() : merged.find(n.substr(0, at));
        if (it == merged.end()) {
            kept.push_back(std::move(n));
        } else if (!it->second.empty()) {
            kept.push_back(std::move(it->second));
            it->second.clear();  // placed: the path's later notes go
        }
    }
    for (auto& [path, note] : merged)
        if (!note.empty()) kept.push_back(std::move(note));
    *Notes = std::move(kept);
}
