// The string lists as code sees them that is built with Qt's keywords on
// ("slots", "signals" and "emit" are macros there) and includes a Qt header
// first: the same layout as in the rest of the suite, which is built with
// QT_NO_KEYWORDS, so both may share one list.
#undef QT_NO_KEYWORDS
#include <QObject>

#include <gtest/gtest.h>

#include "base/unitOptionsList.h"
#include "tests/desktop/engine/ListLayout.h"

namespace {

TEST(QtKeywords, StringListsKeepTheirLayout) {
    const TListLayout plain = ListLayoutWithoutQtKeywords();
    EXPECT_EQ(sizeof(THashedStringList), plain.HashedStringList);
    EXPECT_EQ(sizeof(TOptionsList), plain.OptionsList);
}

}  // namespace
