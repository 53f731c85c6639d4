// The sizes of the string lists in a unit built without Qt's keywords.
#pragma once

#include <cstddef>

struct TListLayout {
    std::size_t HashedStringList;
    std::size_t OptionsList;
};

TListLayout ListLayoutWithoutQtKeywords();
