#include "desktop/core/unitPADSpellings.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/unitPADLayout.h"

namespace {

// Path without the number of its last segment ("Program_Name[2]").
std::string Unnumbered(const std::string& Path) {
    const size_t open = Path.rfind('[');
    if (open == std::string::npos || Path.back() != ']' ||
        Path.find('/', open) != std::string::npos)
        return Path;
    return Path.substr(0, open);
}

}  // namespace

void NoteOtherSpellings(const std::vector<TXMLRecord>& Records,
                        const std::function<std::string(const std::string&)>& Spelling,
                        std::vector<std::string>* Notes) {
    if (!Notes) return;
    // The element records of each path as the standard spells it, numbers
    // aside, in document order.
    std::map<std::string, std::vector<const TXMLRecord*>> byPath;
    std::map<std::string, std::string> merged;  // path -> the note naming its spellings
    for (const TXMLRecord& r : Records)
        if (!r.Attribute) byPath[Spelling(Unnumbered(r.Path))].push_back(&r);
    for (const auto& [path, records] : byPath) {
        // The spellings in the order the file first writes them; a file may
        // write one element in as many spellings as it has records.
        std::vector<std::string> spellings;
        std::unordered_set<std::string> seen;
        const TXMLRecord* taken = nullptr;
        for (const TXMLRecord* r : records) {
            CountXMLWalkSteps(1);
            const std::string spelled = Unnumbered(r->Spelled.empty() ? r->Path : r->Spelled);
            if (seen.insert(spelled).second) spellings.push_back(spelled);
            if (!taken && Unnumbered(r->Path) == r->Path) taken = r;
        }
        if (spellings.size() < 2) continue;
        std::string note = path + " is written as";
        for (size_t i = 0; i < spellings.size(); ++i)
            note += std::string(i == 0                     ? " \""
                                : i + 1 < spellings.size() ? ", \""
                                                           : " and as \"") +
                    spellings[i] + "\"";
        const std::string kept =
            taken ? Unnumbered(taken->Spelled.empty() ? taken->Path : taken->Spelled) : path;
        if (PADElementKind(path) == TXMLElementKind::Value)
            note += "; the profile takes the value written as \"" + kept + "\"" +
                    (kept == path ? " (PAD's spelling)" : "; PAD spells it \"" + path + "\"") +
                    ", and keeps the others numbered, which an export leaves out";
        else
            note += "; the profile keeps every value, numbered as repeats of \"" + path + "\"";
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
        const auto it =
            at == std::string::npos ? merged.end() : merged.find(Unnumbered(n.substr(0, at)));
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
