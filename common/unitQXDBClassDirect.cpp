#include "common/unitQXDBClassDirect.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/unitOptionsList.h"

namespace {

// Strict decimal: optional "-", digits, nothing else; -1 when it is not one
// or does not fit 32 bits. Indexes are never written any other way.
int32_t DecimalOrMinusOne(const std::string& s, size_t from = 0, size_t to = std::string::npos) {
    if (to > s.size()) to = s.size();
    if (from >= to) return -1;
    bool negative = s[from] == '-';
    size_t i = negative ? from + 1 : from;
    if (i >= to) return -1;
    int64_t v = 0;
    for (; i < to; ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
        if (v > int64_t(INT32_MAX) + 1) return -1;
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return -1;
    return static_cast<int32_t>(v);
}

// Digits only; -1 when empty, not digits or beyond 32 bits.
int32_t UnsignedDecimal(const std::string& s, size_t from, size_t to) {
    if (from >= to) return -1;
    int64_t v = 0;
    for (size_t i = from; i < to; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
        if (v > INT32_MAX) return -1;
    }
    return static_cast<int32_t>(v);
}

bool HasTextForm(int32_t state) {
    return state != -2 && state != -3;
}

// Finds entries of a record or section list by their number: the entry at
// position n when it carries the number n (always so for lists numbered
// here), else the first entry with that number. Lists from a peer that
// numbers otherwise are looked up through a map built at the first miss, so
// a long list cannot make every look-up a scan.
template <class List>
class TNumberLookup {
public:
    using TNumberOf = int32_t (*)(const typename List::value_type&);
    TNumberLookup(const List& list, TNumberOf number) : FList(list), FNumber(number) {}

    int32_t Find(int32_t n) {
        if (n >= 0 && size_t(n) < FList.size() && FNumber(FList[size_t(n)]) == n) return n;
        if (!FBuilt) {
            for (size_t i = 0; i < FList.size(); ++i) FFirst.emplace(FNumber(FList[i]), int32_t(i));
            FBuilt = true;
        }
        auto it = FFirst.find(n);
        return it == FFirst.end() ? -1 : it->second;
    }

private:
    const List& FList;
    TNumberOf FNumber;
    bool FBuilt = false;
    std::unordered_map<int32_t, int32_t> FFirst;
};

int32_t SectionNumber(const TSyncSection& s) {
    return s.SectionIndex;
}
int32_t CommandNumber(const TSyncCommand& c) {
    return c.CommandIndex;
}

// Builds a record list for BuildMODifference: sections numbered by position,
// records numbered in the order made, the list grown in steps and cut to
// size once at the end.
class TDifferenceBuilder {
public:
    TDifferenceBuilder(TSyncCommandList& commands, TSyncSectionList& sections)
        : FCommands(commands), FSections(sections) {}

    void UseSyncSection(const std::string& name) {
        int32_t pos = FindSyncSection(name, FSections);
        if (pos < 0) {
            TSyncSection s;
            s.SectionIndex = int32_t(FSections.size());
            s.Name = name;
            FSections.push_back(std::move(s));
            pos = int32_t(FSections.size()) - 1;
        }
        FCurrentSection = FSections[size_t(pos)].SectionIndex;
    }

    void AddSyncCommand(std::string fieldName, std::string value) {
        if (FUsed >= FCommands.size()) FCommands.resize(NextSyncListLength(FCommands.size()));
        TSyncCommand& c = FCommands[FUsed];
        c.State = 0;
        c.CommandIndex = int32_t(FUsed);
        c.SectionIndex = FCurrentSection;
        c.FieldName = std::move(fieldName);
        c.Value = std::move(value);
        ++FUsed;
    }

    void Finish() { FCommands.resize(FUsed); }

private:
    TSyncCommandList& FCommands;
    TSyncSectionList& FSections;
    size_t FUsed = 0;
    int32_t FCurrentSection = -1;
};

// ASCII case folding, as option names compare.
char Fold(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

struct TNoCaseHash {
    size_t operator()(std::string_view s) const {
        size_t h = 14695981039346656037ull;
        for (char c : s) h = (h ^ static_cast<unsigned char>(Fold(c))) * 1099511628211ull;
        return h;
    }
};
struct TNoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (Fold(a[i]) != Fold(b[i])) return false;
        return true;
    }
};

// Name -> the line that a look-up of the name finds in a list that is not
// changed meanwhile (the later of equal names, the earlier with
// LinearSearch). Built once per section so that comparing two large
// sections costs one pass over each instead of a look-up per line. An open
// addressing table of line numbers: the names are read from the list's own
// lines, so building it allocates one array and nothing per line.
class TNameIndex {
public:
    explicit TNameIndex(const TOptionsList& list) : FList(list) {
        size_t count = size_t(list.Count());
        size_t slots = 16;
        while (slots < count * 2) slots *= 2;
        FSlots.assign(slots, TSlot{});
        FLines.resize(count);
        for (size_t k = 0; k < count; ++k) {
            std::string_view line = list.Get(int(k));
            size_t eq = line.find('=');
            if (eq == std::string_view::npos) continue;
            std::string_view name = line.substr(0, eq);
            size_t hash = TNoCaseHash()(name);
            FLines[k] = TLine{uint32_t(eq), hash};
            TSlot& slot = Find(name, hash);
            if (slot.Line >= 0) {
                FUnique = false;
                if (list.LinearSearch) continue;
            }
            slot = TSlot{int32_t(k), uint32_t(eq), hash};
        }
    }
    // No name appears twice: every named line is the one its name finds.
    bool Unique() const { return FUnique; }

    // Line k's name and its hash; false for a line without "=" or with an
    // empty name.
    bool NameAt(int k, std::string_view& name, size_t& hash) const {
        const TLine& l = FLines[size_t(k)];
        if (l.NameLength == NO_NAME || l.NameLength == 0) return false;
        name = std::string_view(FList.Get(k)).substr(0, l.NameLength);
        hash = l.Hash;
        return true;
    }
    // Line k's own escaped value (for a line NameAt accepts).
    std::string_view ValueAt(int k) const {
        return std::string_view(FList.Get(k)).substr(FLines[size_t(k)].NameLength + 1);
    }

    // The escaped value of the name's line; false when there is none.
    bool RawValue(std::string_view name, size_t hash, std::string_view& value) {
        const TSlot& slot = Find(name, hash);
        if (slot.Line < 0) return false;
        value = std::string_view(FList.Get(slot.Line)).substr(slot.NameLength + 1);
        return true;
    }

private:
    static constexpr uint32_t NO_NAME = UINT32_MAX;
    struct TSlot {
        int32_t Line = -1;
        uint32_t NameLength = 0;
        size_t Hash = 0;
    };
    struct TLine {
        uint32_t NameLength = NO_NAME;
        size_t Hash = 0;
    };

    // The slot that holds the name's line, or the empty slot where it would go.
    TSlot& Find(std::string_view name, size_t hash) {
        size_t mask = FSlots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            TSlot& slot = FSlots[i];
            if (slot.Line < 0) return slot;
            if (slot.Hash == hash && slot.NameLength == name.size() &&
                TNoCaseEqual()(std::string_view(FList.Get(slot.Line)).substr(0, slot.NameLength),
                               name))
                return slot;
        }
    }

    const TOptionsList& FList;
    std::vector<TSlot> FSlots;
    std::vector<TLine> FLines;
    bool FUnique = true;
};

// Whether an escaped text holds the empty value (only the legacy forms
// "%" and "%%" are empty without being so).
bool ValueIsEmpty(std::string_view raw) {
    if (raw.empty()) return true;
    if (raw.find('%') == std::string_view::npos) return false;
    return DecodeOptionValue(std::string(raw)).empty();
}

// The value of an escaped text; without "%" the text is the value itself.
std::string ValueOf(std::string_view raw) {
    if (raw.find('%') == std::string_view::npos) return std::string(raw);
    return DecodeOptionValue(std::string(raw));
}

// Whether two escaped texts hold different values.
bool ValuesDiffer(std::string_view a, std::string_view b) {
    if (a == b) return false;
    if (a.find('%') == std::string_view::npos && b.find('%') == std::string_view::npos) return true;
    return ValueOf(a) != ValueOf(b);
}

// Field writes of one merge. Every write to a hashed list keeps its index
// up to date, and a removal drops the index for a full rebuild at the next
// look-up, so merging thousands of records into large sections through the
// list itself is slow. The writer therefore keeps a draft of each section it
// touches (the lines it rewrote, removed or appended, and an index of the
// names) and writes the drafts back once, at the end, leaving the same lines
// in the same order as writing the fields one by one would. A section that
// holds one name twice, or that looks names up linearly, is edited through
// the list itself, since the draft's index knows one line per name.
class TFieldWriter {
public:
    ~TFieldWriter() {
        try {
            Finish();
        } catch (...) {
            // Only memory can fail here; the caller discards a failed merge anyway.
        }
    }

    std::string Get(TOptionsList* section, const std::string& name) {
        TDraft* d = DraftOf(section);
        if (d == nullptr) return section->Items(name);
        int32_t k = d->Find(name, TNoCaseHash()(name)).Line;
        if (k < 0) return std::string();
        std::string_view line = d->Line(k);
        return ValueOf(line.substr(line.find('=') + 1));
    }

    // An empty value removes the field.
    void Set(TOptionsList* section, const std::string& name, const std::string& value) {
        TDraft* d = DraftOf(section);
        if (d == nullptr) {
            section->SetItems(name, value);
            return;
        }
        std::string escaped = EncodeOptionValue(value);
        size_t hash = TNoCaseHash()(name);
        TSlot& slot = d->Find(name, hash);
        if (!escaped.empty()) {
            std::string line;
            line.reserve(name.size() + 1 + escaped.size());
            line.append(name).append(1, '=').append(escaped);
            if (slot.Line >= 0) {
                d->Rewrite(slot.Line, std::move(line));
            } else {
                slot = TSlot{d->Append(std::move(line)), hash};
                d->Grow();
            }
        } else if (slot.Line >= 0) {
            d->Removed[size_t(slot.Line)] = 1;
            d->AnyRemoved = true;
            slot.Line = REMOVED;
        }
    }

    // Writes every draft back into its section.
    void Finish() {
        for (auto& [section, draft] : FDrafts)
            if (draft) draft->WriteBack();
        FDrafts.clear();
    }

private:
    static constexpr int32_t EMPTY = -1;
    static constexpr int32_t REMOVED = -2;  // a removed line's slot: probing goes on past it
    struct TSlot {
        int32_t Line = EMPTY;
        size_t Hash = 0;
    };

    struct TDraft {
        TOptionsList* Section;
        size_t Original;                     // the section's lines when the draft was made
        std::vector<std::string> Rewritten;  // per original line; empty: unchanged
        std::deque<std::string> Appended;
        std::vector<char> Removed;  // per line, original then appended
        std::vector<TSlot> Slots;
        size_t Used = 0;  // slots ever filled
        bool AnyRemoved = false;

        // A line's current text. The name part of a line never changes but for
        // the letter case, so the index stays valid across rewrites.
        std::string_view Line(int32_t k) const {
            if (size_t(k) >= Original) return Appended[size_t(k) - Original];
            const std::string& r = Rewritten[size_t(k)];
            return r.empty() ? std::string_view(Section->Get(k)) : std::string_view(r);
        }

        TSlot& Find(std::string_view name, size_t hash) {
            size_t mask = Slots.size() - 1;
            for (size_t i = hash & mask;; i = (i + 1) & mask) {
                TSlot& slot = Slots[i];
                if (slot.Line == EMPTY) return slot;
                if (slot.Line == REMOVED || slot.Hash != hash) continue;
                std::string_view line = Line(slot.Line);
                if (line.size() > name.size() && line[name.size()] == '=' &&
                    TNoCaseEqual()(line.substr(0, name.size()), name))
                    return slot;
            }
        }

        // Indexes line k; false when its name is there already.
        bool Index(int32_t k) {
            std::string_view line = Line(k);
            size_t eq = line.find('=');
            if (eq == std::string_view::npos) return true;
            size_t hash = TNoCaseHash()(line.substr(0, eq));
            TSlot& slot = Find(line.substr(0, eq), hash);
            if (slot.Line >= 0) return false;
            slot = TSlot{k, hash};
            ++Used;
            return true;
        }

        void Rewrite(int32_t k, std::string line) {
            if (size_t(k) >= Original)
                Appended[size_t(k) - Original] = std::move(line);
            else
                Rewritten[size_t(k)] = std::move(line);
        }

        int32_t Append(std::string line) {
            Appended.push_back(std::move(line));
            Removed.push_back(0);
            ++Used;
            return int32_t(Original + Appended.size() - 1);
        }

        // Keeps the table at most half full, rebuilding it from the live lines.
        void Grow() {
            if (Used * 2 <= Slots.size()) return;
            Slots.assign(Slots.size() * 2, TSlot{});
            Used = 0;
            for (size_t k = 0; k < Removed.size(); ++k)
                if (!Removed[k]) Index(int32_t(k));
        }

        void WriteBack() {
            if (!AnyRemoved) {
                // Rewrites in place and appends keep the section's own index valid.
                for (size_t k = 0; k < Original; ++k)
                    if (!Rewritten[k].empty()) Section->Put(int(k), Rewritten[k]);
                for (const std::string& line : Appended) Section->Add(line);
                return;
            }
            std::vector<std::string> kept;
            kept.reserve(Removed.size());
            for (size_t k = 0; k < Removed.size(); ++k)
                if (!Removed[k]) kept.emplace_back(Line(int32_t(k)));
            Section->BeginUpdate();
            Section->Clear();
            for (const std::string& line : kept) Section->Add(line);
            Section->EndUpdate();
        }
    };

    // The section's draft, made at first use; nullptr when the section must
    // be edited directly.
    TDraft* DraftOf(TOptionsList* section) {
        auto found = FDrafts.find(section);
        if (found != FDrafts.end()) return found->second.get();
        std::unique_ptr<TDraft> d;
        if (!section->LinearSearch) {
            d = std::make_unique<TDraft>();
            d->Section = section;
            d->Original = size_t(section->Count());
            d->Rewritten.resize(d->Original);
            d->Removed.assign(d->Original, 0);
            size_t slots = 16;
            while (slots < d->Original * 2 + 2) slots *= 2;
            d->Slots.assign(slots, TSlot{});
            for (size_t k = 0; k < d->Original; ++k)
                if (!d->Index(int32_t(k))) {
                    d.reset();  // a name twice
                    break;
                }
        }
        return (FDrafts[section] = std::move(d)).get();
    }

    std::unordered_map<TOptionsList*, std::unique_ptr<TDraft>> FDrafts;
};

// The raw line's value: the text after its first "=", unescaped. Taken from
// the line itself rather than looked up by name, so that two lines with the
// same index cannot hand each other's values over.
std::string RawLineValue(const std::string& line) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return DecodeOptionValue(line);
    return DecodeOptionValue(line.substr(eq + 1));
}

// Equal line counts and equal lines: the sections' texts are the same.
bool SameLines(const TOptionsList& a, const TOptionsList& b) {
    if (a.Count() != b.Count()) return false;
    for (int k = 0; k < a.Count(); ++k)
        if (a.Get(k) != b.Get(k)) return false;
    return true;
}

}  // namespace

size_t NextSyncListLength(size_t Length) {
    return Length < 200 ? Length + 50 : Length * 2;
}

bool SyncCommandToText(const TSyncCommand& Command, std::string& Text) {
    Text.clear();
    if (!HasTextForm(Command.State)) return false;
    Text = std::to_string(Command.SectionIndex) + "|" + Command.FieldName + "=" + Command.Value;
    return true;
}

bool SyncCommandFromText(const std::string& Name, const std::string& Value, TSyncCommand& Command) {
    Command.State = 0;
    Command.CommandIndex = DecimalOrMinusOne(Name);
    if (Command.CommandIndex < 0) return false;
    size_t p = Value.find('|');
    if (p == std::string::npos || p == 0) return false;
    Command.SectionIndex = DecimalOrMinusOne(Value, 0, p);
    size_t q = Value.find('=', p + 1);
    if (q == std::string::npos || q == p + 1) return false;
    Command.FieldName = Value.substr(p + 1, q - p - 1);
    Command.Value = Value.substr(q + 1);
    return true;
}

bool SyncSectionToText(const TSyncSection& Section, std::string& Text) {
    Text.clear();
    if (!HasTextForm(Section.State)) return false;
    Text = Section.Name;
    return true;
}

bool SyncSectionFromText(const std::string& Name, const std::string& Value, TSyncSection& Section) {
    Section.State = 0;
    Section.SectionIndex = DecimalOrMinusOne(Name);
    if (Section.SectionIndex < 0) return false;
    Section.Name = Value;
    return true;
}

int32_t FindSyncSection(const std::string& Name, const TSyncSectionList& Sections) {
    for (size_t i = 0; i < Sections.size(); ++i)
        if (Sections[i].Name == Name) return int32_t(i);
    return -1;
}

bool BuildMODifference(TMultiOptions* NewMO, TMultiOptions* OldMO, TSyncCommandList& Commands,
                       TSyncSectionList& Sections) {
    Commands.clear();
    Sections.clear();
    if (NewMO == nullptr || OldMO == nullptr) return false;
    try {
        TDifferenceBuilder b(Commands, Sections);
        bool newSectionSeen = false;
        for (int i = 0; i < NewMO->Count(); ++i) {
            TOptionsList* n = NewMO->Items(i);
            if (n == nullptr) return false;
            TOptionsList* o = OldMO->GetItemByID(n->UIN());
            if (o != nullptr) {
                if (SameLines(*n, *o)) continue;
                TNameIndex nIndex(*n), oIndex(*o);
                bool pending = true;
                auto use = [&] {
                    if (pending) b.UseSyncSection(n->UIN());
                    pending = false;
                };
                std::string_view name, nRaw, oRaw;
                size_t hash;
                for (int k = 0; k < n->Count(); ++k) {
                    if (!nIndex.NameAt(k, name, hash)) continue;
                    if (nIndex.Unique())
                        nRaw = nIndex.ValueAt(k);
                    else if (!nIndex.RawValue(name, hash, nRaw))
                        nRaw = {};
                    if (!oIndex.RawValue(name, hash, oRaw)) oRaw = {};
                    if (!ValuesDiffer(nRaw, oRaw)) continue;
                    use();
                    b.AddSyncCommand(std::string(name), ValueOf(nRaw));
                }
                for (int k = 0; k < o->Count(); ++k) {
                    if (!oIndex.NameAt(k, name, hash)) continue;
                    if (oIndex.Unique())
                        oRaw = oIndex.ValueAt(k);
                    else if (!oIndex.RawValue(name, hash, oRaw))
                        continue;
                    if (ValueIsEmpty(oRaw)) continue;
                    if (nIndex.RawValue(name, hash, nRaw) && !ValueIsEmpty(nRaw)) continue;
                    use();
                    b.AddSyncCommand(std::string(name), std::string());
                }
            } else {
                newSectionSeen = true;
                if (n->Count() > 0) {
                    b.UseSyncSection(n->UIN());
                    for (int k = 0; k < n->Count(); ++k) {
                        std::string name = n->Names(k);
                        if (name.empty()) continue;
                        std::string value = n->Items(name);
                        if (!value.empty()) b.AddSyncCommand(name, value);
                    }
                }
            }
        }
        if (newSectionSeen || NewMO->Count() != OldMO->Count()) {
            for (int i = 0; i < OldMO->Count(); ++i) {
                TOptionsList* o = OldMO->Items(i);
                if (o == nullptr) return false;
                if (NewMO->GetItemByID(o->UIN()) != nullptr || o->Count() == 0) continue;
                b.UseSyncSection(o->UIN());
                for (int k = 0; k < o->Count(); ++k) {
                    std::string name = o->Names(k);
                    if (!name.empty()) b.AddSyncCommand(name, std::string());
                }
            }
        }
        b.Finish();
        return true;
    } catch (...) {
        return false;
    }
}

bool SyncListSaveToMO(const TSyncCommandList& Commands, const TSyncSectionList& Sections,
                      TMultiOptions* MO) {
    if (MO == nullptr) return false;
    try {
        std::string text;
        TOptionsList* s = MO->AddItem2(SYNC_SECTIONS_INFO);
        s->Clear();
        s->LinearSearch = true;
        for (const TSyncSection& section : Sections) {
            if (!SyncSectionToText(section, text)) return false;
            s->AddValue(std::to_string(section.SectionIndex), text);
        }
        TOptionsList* r = MO->AddItem2(SYNC_RECORDS);
        r->Clear();
        r->LinearSearch = true;
        for (const TSyncCommand& command : Commands) {
            if (!SyncCommandToText(command, text)) return false;
            r->AddValue(std::to_string(command.CommandIndex), text);
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool SyncListLoadFromMO(TMultiOptions* MO, TSyncCommandList& Commands, TSyncSectionList& Sections,
                        bool Clear) {
    Commands.clear();
    Sections.clear();
    if (MO == nullptr) return false;
    try {
        if (TOptionsList* s = MO->GetItemByID(SYNC_SECTIONS_INFO)) {
            Sections.resize(size_t(s->Count()));
            for (int i = 0; i < s->Count(); ++i) {
                const std::string& line = s->Get(i);
                if (!SyncSectionFromText(NameOfLine(line), RawLineValue(line), Sections[size_t(i)]))
                    return false;
            }
            if (Clear) s->Clear();
        }
        TOptionsList* r = MO->GetItemByID(SYNC_RECORDS);
        if (r == nullptr) return true;
        if (r->Count() > 0 && Sections.empty()) return false;
        Commands.resize(size_t(r->Count()));
        for (int i = 0; i < r->Count(); ++i) {
            const std::string& line = r->Get(i);
            if (!SyncCommandFromText(NameOfLine(line), RawLineValue(line), Commands[size_t(i)]))
                return false;
        }
        if (Clear) r->Clear();
        return true;
    } catch (...) {
        return false;
    }
}

bool ParseRollbackText(const std::string& Text, std::vector<std::pair<int32_t, int32_t>>& Ranges) {
    Ranges.clear();
    size_t start = 0;
    while (start <= Text.size()) {
        size_t comma = Text.find(',', start);
        size_t end = comma == std::string::npos ? Text.size() : comma;
        // Trim blanks and control characters from both ends.
        size_t b = start, e = end;
        while (b < e && static_cast<unsigned char>(Text[b]) <= ' ') ++b;
        while (e > b && static_cast<unsigned char>(Text[e - 1]) <= ' ') --e;
        if (b < e) {
            size_t dash = Text.find('-', b);
            if (dash >= e) dash = std::string::npos;
            // No signs: "-1" splits into "" and "1" and fails.
            int32_t a = UnsignedDecimal(Text, b, dash == std::string::npos ? e : dash);
            int32_t z = dash == std::string::npos ? a : UnsignedDecimal(Text, dash + 1, e);
            if (a < 0 || z < 0 || z < a) return false;
            Ranges.emplace_back(a, z);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool Process2MODifference(const TSyncCommandList& TheirCommands,
                          const TSyncSectionList& TheirSections, const TSyncCommandList& MyCommands,
                          const TSyncSectionList& MySections, const std::string& RollbackText,
                          TMultiOptions* CurrentMO, TMultiOptions* OldMO, bool& Changed) {
    Changed = false;
    if (CurrentMO == nullptr) return false;
    try {
        std::vector<std::pair<int32_t, int32_t>> ranges;
        if (!ParseRollbackText(RollbackText, ranges)) return false;

        TFieldWriter writer;
        TNumberLookup<TSyncCommandList> myCommands(MyCommands, CommandNumber);
        TNumberLookup<TSyncSectionList> mySections(MySections, SectionNumber);
        TNumberLookup<TSyncSectionList> theirSections(TheirSections, SectionNumber);
        // Rollback: my refused records go back to what the peer last confirmed.
        int32_t remembered = -1;
        TOptionsList* target = nullptr;
        TOptionsList* source = nullptr;
        for (const auto& range : ranges) {
            for (int64_t i = range.first; i <= range.second; ++i) {
                int32_t pos = myCommands.Find(int32_t(i));
                if (pos < 0) return false;
                const TSyncCommand& c = MyCommands[size_t(pos)];
                if (c.SectionIndex < 0) return false;
                if (target == nullptr || c.SectionIndex != remembered) {
                    int32_t s = mySections.Find(c.SectionIndex);
                    if (s < 0) return false;
                    const std::string& name = MySections[size_t(s)].Name;
                    target = CurrentMO->AddItem2(name);
                    source = OldMO != nullptr ? OldMO->GetItemByID(name) : nullptr;
                    remembered = c.SectionIndex;
                }
                writer.Set(target, c.FieldName,
                           source != nullptr ? source->Items(c.FieldName) : std::string());
                Changed = true;
            }
        }

        // Apply: the peer's records over the current state. The section
        // remembered by the rollback is one of MY sections and must not carry over.
        remembered = -1;
        target = nullptr;
        for (const TSyncCommand& c : TheirCommands) {
            if (c.SectionIndex < 0) return false;
            if (target == nullptr || c.SectionIndex != remembered) {
                int32_t s = theirSections.Find(c.SectionIndex);
                if (s < 0) return false;
                target = CurrentMO->AddItem2(TheirSections[size_t(s)].Name);
                remembered = c.SectionIndex;
            }
            if (writer.Get(target, c.FieldName) != c.Value) {
                writer.Set(target, c.FieldName, c.Value);
                Changed = true;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool LoadMOFromFile(TMultiOptions* MO, const std::string& FileName) {
    if (MO == nullptr) return false;
    try {
        std::error_code ec;
        if (!std::filesystem::exists(FileName, ec)) return false;
        for (int attempt = 0; attempt < 201; ++attempt) {
            try {
                MO->LoadFromFile(FileName);
                return true;
            } catch (...) {
                MO->Clear();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return false;
    } catch (...) {
        return false;
    }
}
