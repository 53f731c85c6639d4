// Rows written straight into a stopped server's main database, as an older
// version of the server (or a fault it no longer has) left them; the server
// is started again afterwards, so its start-up checks see them.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "server/core/unitAccountDB.h"
#include "tests/support/ServerProcess.h"

namespace testsupport {

inline void PlantInMainDatabase(TServerProcess& Server,
                                const std::function<void(TAccountDB&)>& Plant) {
    Server.Stop(SIGTERM);
    ASSERT_EQ(Server.WaitExit(), 0);
    {
        TAccountDB db;
        ASSERT_EQ(db.OpenDatabase(Server.DataFolder + "QXDB/main.rdb"), 0);
        db.SetTransactionMode(0);
        db.StartTransaction();
        Plant(db);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_EQ(db.CommitTransaction(), 0);
        db.CloseDatabase();
    }
    ASSERT_TRUE(Server.Start()) << Server.Output();
}

}  // namespace testsupport
