/*
 * Takes sizeof of both list classes as this unit compiles them.
 */
#include "tests/desktop/engine/ListLayout.h"

#include "base/unitOptionsList.h"

TListLayout ListLayoutWithoutQtKeywords() {
    return {sizeof(THashedStringList), sizeof(TOptionsList)};
}
