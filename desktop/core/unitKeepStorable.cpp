/*
 * Tracks, per thread, a chain of scopes that empty the values a database store refused.
 * Construction puts a scope on top and destruction puts its outer one back, so scopes must end in
 * reverse order on the thread that made them. LeaveOut empties and records a field; Apply repeats
 * the emptying in another copy.
 */
#include "desktop/core/unitKeepStorable.h"

#include <algorithm>

#include "common/unitCommandProtocol.h"

namespace {
thread_local TKeepStorable* gCurrent = nullptr;
}  // namespace

TKeepStorable::TKeepStorable() : FOuter(gCurrent) {
    gCurrent = this;
}

TKeepStorable::~TKeepStorable() {
    gCurrent = FOuter;
}

TKeepStorable* TKeepStorable::Current() {
    return gCurrent;
}

bool TKeepStorable::LeaveOut(TOptionsList& Lines, const TValueRefusal& Refusal) {
    if (Refusal.Empty()) return false;
    const int at = Lines.IndexOfName(Refusal.Field);
    if (at < 0) return false;
    const std::string value = Lines.GetValueByIndex(at);
    if (value.empty()) return false;
    Lines.SetItems(Refusal.Field, "");
    // A field that is refilled and refused again is emptied again but noted once.
    if (std::find(FFields.begin(), FFields.end(), Refusal.Field) == FFields.end()) {
        FFields.push_back(Refusal.Field);
        FNotes.push_back(Refusal.Field + " (" + std::to_string(value.size()) +
                         " bytes) is longer than the " + std::to_string(Refusal.Limit) +
                         " bytes the database keeps for it and was left out");
    }
    return true;
}

void TKeepStorable::Apply(TOptionsList& Profile) const {
    for (const std::string& f : FFields)
        if (Profile.IndexOfName(f) >= 0) Profile.SetItems(f, "");
}
