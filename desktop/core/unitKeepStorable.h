// An import keeps what it can store. A store that the database refuses for
// a value longer than its column would lose the whole profile (and, in a
// batch, the company added for it); inside a TKeepStorable scope the value
// is left out instead, the profile stored again, and the scope names what
// it left out for the import's summary.
#pragma once

#include <string>
#include <vector>

#include "base/unitOptionsList.h"

struct TValueRefusal;

class TKeepStorable {
public:
    // Active on the calling thread until destroyed; scopes nest, the inner
    // one taking the refusals.
    TKeepStorable();
    ~TKeepStorable();
    TKeepStorable(const TKeepStorable&) = delete;
    TKeepStorable& operator=(const TKeepStorable&) = delete;

    // The scope active on the calling thread; nil when none (the refusal is
    // then the user's to see, and nothing is stored).
    static TKeepStorable* Current();

    // Leaves the refused value out of Lines (the lines being stored): true
    // when Lines held something under the refused field and now hold it
    // empty, so that storing again can succeed. False when that cannot help
    // (Lines hold nothing there); the refusal stands. Each true empties a
    // value that held something, so a store retried on true ends after at
    // most as many tries as the lines have values.
    bool LeaveOut(TOptionsList& Lines, const TValueRefusal& Refusal);

    // The fields left out since the scope began, in order, each once.
    const std::vector<std::string>& Fields() const { return FFields; }
    // One line for each, for the import's summary.
    const std::vector<std::string>& Notes() const { return FNotes; }
    // Empties the fields left out in another copy of the profile (the one
    // the program keeps in memory), so that it says what the database holds.
    void Apply(TOptionsList& Profile) const;

private:
    TKeepStorable* FOuter;
    std::vector<std::string> FFields, FNotes;
};
