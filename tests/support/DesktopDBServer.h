// A real QXDBServer on a temporary data folder with the desktop core's
// globals pointed at it: MainOptions with its address and the guest login,
// the database facade in DBClass, empty company and product lists. Whoever
// includes this links the desktop core and calls
// mv_uses_server_executable(<target>).
#pragma once

#include <memory>
#include <string>

#include "base/unitOptionsList.h"
#include "desktop/core/unitCompany.h"
#include "desktop/core/unitGlobals.h"
#include "desktop/core/unitProduct.h"
#include "desktop/core/unitProfile.h"
#include "desktop/core/unitQXDBClass.h"
#include "tests/support/ServerProcess.h"

namespace testsupport {

// MainOptions pointing the client at Port, with Login (empty: the guest).
inline void SetClientOptions(int Port, const std::string& Login = "tester",
                             const std::string& Password = "secret") {
    if (!MainOptions) MainOptions = std::make_unique<TOptionsList>();
    MainOptions->Clear();
    MainOptions->SetItems("QXRemoteIntermediateServerHost", "127.0.0.1");
    MainOptions->SetItems("QXRemoteIntermediateServerPort", std::to_string(Port));
    MainOptions->SetItems("QXRemoteIntermediateServerLogin", Login);
    MainOptions->SetItems("QXRemoteIntermediateServerPassword", Password);
}

class TDesktopDBServer {
public:
    TServerProcess Process;
    std::unique_ptr<TQXDBClass> DB;

    // Starts the program; with CreateMain the main database is made too.
    bool Start(bool CreateMain) {
        Process.WriteConfig(
            "QXRemoteIntermediateServerListenPort=" + std::to_string(FreeLoopbackPort()) + "\r\n");
        if (!Process.Start()) return false;
        Connect();
        return !CreateMain || DB->CreateMainDatabase() == 0;
    }
    // A new facade (and so a new client) on the running program; fresh lists.
    void Connect() {
        SetClientOptions(Process.Port(), "", "");
        DBClass = nullptr;
        DB = std::make_unique<TQXDBClass>(2);
        DBClass = DB.get();
        CompanyList = std::make_unique<TCompanyList>();
        ProductList = std::make_unique<TProductList>();
    }
    ~TDesktopDBServer() {
        DBClass = nullptr;
        DB.reset();
        ActiveProfile.reset();
        CompanyList.reset();
        ProductList.reset();
        MainOptions.reset();
    }
};

}  // namespace testsupport
