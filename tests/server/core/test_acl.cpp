#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <ostream>
#include <string>

#include "base/unitResultCodes.h"
#include "server/core/unitExtServerACL.h"

namespace fs = std::filesystem;

namespace {

std::string Fixture(const char* name) {
    return std::string(MV_TEST_DIR) + "/fixtures/" + name;
}

struct RightsCase {
    const char* User;
    const char* Password;
    const char* Object;
    int32_t Expected;
};

// Shown by the test runner in place of the case's raw bytes.
void PrintTo(const RightsCase& c, std::ostream* os) {
    *os << "\"" << c.User << "\"/\"" << c.Password << "\" on \"" << c.Object << "\" -> "
        << c.Expected;
}

class ACLRightsTest : public ::testing::TestWithParam<RightsCase> {
protected:
    static void SetUpTestSuite() {
        ACL = new TExtServerACL();
        ASSERT_EQ(ACL->SetFolder(Fixture("acl"), false), 0);
    }
    static void TearDownTestSuite() {
        delete ACL;
        ACL = nullptr;
    }
    static TExtServerACL* ACL;
};
TExtServerACL* ACLRightsTest::ACL = nullptr;

TEST_P(ACLRightsTest, CheckRights) {
    const RightsCase& c = GetParam();
    EXPECT_EQ(ACL->CheckRights(c.User, c.Password, c.Object), c.Expected)
        << c.User << "/" << c.Password << " on " << c.Object;
}

INSTANTIATE_TEST_SUITE_P(
    Fixture, ACLRightsTest,
    ::testing::Values(
        // owner, group and others digits of 740
        RightsCase{"admin", "adminpw", "modTest", 0},
        RightsCase{"bob", "bobpw", "modTest", 0},      // member of staff ("BOB" in the file)
        RightsCase{"Bob", "capspw", "modTest", 0},     // user names exact, membership case-blind
        RightsCase{"carol", "c%41rol", "modTest", 0},  // password as written, not unescaped
        RightsCase{"eve", "evepw", "modTest",
                   errInsufficientRights},                     // group "Staff" is not "staff"
        RightsCase{"", "", "modTest", errInsufficientRights},  // anonymous: others digit 0
        RightsCase{"admin", "adminpw", "MODTEST", 0},          // object names case-blind
        // 300: no read right for anyone
        RightsCase{"admin", "adminpw", "modLocked", errInsufficientRights},
        RightsCase{"bob", "bobpw", "modLocked", errInsufficientRights},
        // others 4, and an empty owner matches the anonymous caller
        RightsCase{"", "", "modOpen", 0}, RightsCase{"eve", "evepw", "modOpen", 0},
        RightsCase{"", "", "modOwnerless", 0},
        // passwords: only the first line of a user counts
        RightsCase{"bob", "dup", "modTest", errIncorrectPassword},
        RightsCase{"bob", "wrong", "modTest", errIncorrectPassword},
        RightsCase{"nobody", "", "modTest", errIncorrectPassword},
        // malformed or missing permission lines
        RightsCase{"admin", "adminpw", "modBad", errIncorrectPermissionFormat},
        RightsCase{"admin", "adminpw", "modBad2", errIncorrectPermissionFormat},
        RightsCase{"admin", "adminpw", "modMissing", errIncorrectPermissionKey},
        RightsCase{"admin", "adminpw", "", errIncorrectPermissionKey},
        // root: exact name, every right, but only with its password
        RightsCase{"root", "rootpw", "modMissing", 0}, RightsCase{"root", "rootpw", "modLocked", 0},
        RightsCase{"root", "", "modTest", errIncorrectPassword},
        RightsCase{"root", "wrong", "modTest", errIncorrectPassword},
        RightsCase{"ROOT", "rootpw", "modTest", errIncorrectPassword}),
    [](const ::testing::TestParamInfo<RightsCase>& info) {
        return "Case" + std::to_string(info.index);
    });

TEST(ACLDefaults, AnObjectTheFileDoesNotNameTakesItsDefault) {
    SetDefaultPermission("modDefaulted", "admin|staff|740");
    SetDefaultPermission("modLocked", "admin|staff|777");  // the file's line wins
    TExtServerACL acl;
    ASSERT_EQ(acl.SetFolder(Fixture("acl"), false), 0);
    EXPECT_EQ(acl.CheckRights("bob", "bobpw", "modDefaulted"), 0);
    EXPECT_EQ(acl.CheckRights("admin", "adminpw", "MODDEFAULTED"), 0);
    EXPECT_EQ(acl.CheckRights("eve", "evepw", "modDefaulted"), errInsufficientRights);
    EXPECT_EQ(acl.CheckRights("", "", "modDefaulted"), errInsufficientRights);
    EXPECT_EQ(acl.CheckRights("admin", "adminpw", "modLocked"), errInsufficientRights);
    EXPECT_EQ(acl.CheckRights("admin", "adminpw", "modStillMissing"), errIncorrectPermissionKey);
}

TEST(ACLPermissionFormat, ParsesOnlyOwnerGroupAndThreeOctalDigits) {
    struct {
        const char* Text;
        bool Ok;
    } cases[] = {{"a|b|740", true},  {"|b|000", true},    {"a||777", true},   {"a|b", false},
                 {"a|b|74", false},  {"a|b|7400", false}, {"a|b|748", false}, {"a|b|7a0", false},
                 {"a|b|7|0", false}, {"", false}};
    for (const auto& c : cases) {
        TPermission p;
        EXPECT_EQ(ParsePermission(c.Text, p), c.Ok) << c.Text;
    }
    TPermission p;
    ASSERT_TRUE(ParsePermission("admin|staff|741", p));
    EXPECT_EQ(p.Owner, "admin");
    EXPECT_EQ(p.Group, "staff");
    // value 1 of owner, group, others; value 2 ...; value 4 ...
    bool expected[9] = {true, false, true, true, false, false, true, true, false};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.Rights[i], expected[i]) << i;
}

TEST(ACLUsers, AnonymousAndRootRules) {
    TExtServerACL acl;
    ASSERT_EQ(acl.SetFolder(Fixture("acl"), false), 0);
    EXPECT_TRUE(acl.CheckUser("", ""));
    EXPECT_FALSE(acl.CheckUser("", "x"));
    acl.SetDisableAnonymous(true);
    EXPECT_FALSE(acl.CheckUser("", ""));
    EXPECT_EQ(acl.CheckRights("", "", "modOpen"), errIncorrectPassword);

    // Without a "Root Password" line root is refused whatever it sends.
    TExtServerACL noRoot;
    ASSERT_EQ(noRoot.SetFolder(Fixture("acl_noroot"), false), 0);
    EXPECT_FALSE(noRoot.CheckUser("root", ""));
    EXPECT_EQ(noRoot.CheckRights("root", "", "modTest"), errIncorrectPassword);
    EXPECT_EQ(noRoot.CheckRights("bob", "bobpw", "modTest"), 0);
}

TEST(ACLGroups, ListsEveryGroupOfAUserInFileOrder) {
    TExtServerACL acl;
    ASSERT_EQ(acl.SetFolder(Fixture("acl"), false), 0);
    std::vector<std::string> groups;
    acl.GetUserGroups("bob", groups);
    EXPECT_EQ(groups, std::vector<std::string>{"staff"});
    acl.GetUserGroups("EVE", groups);
    EXPECT_EQ(groups, std::vector<std::string>{"Staff"});
    acl.GetUserGroups("admin", groups);
    EXPECT_TRUE(groups.empty());
}

TEST(ACLModules, ModuleOptionsLoadWhenTheFolderIsSet) {
    TExtServerACL acl;
    EXPECT_EQ(acl.AddModuleACL("Test"), 0);
    EXPECT_EQ(acl.AddModuleACL("TEST"), 0);  // one per name, case ignored
    EXPECT_EQ(acl.AddModuleACL("Other"), 0);
    TModuleACL* m = acl.FindModuleACL("test");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Option("Key"), "");
    ASSERT_EQ(acl.SetFolder(Fixture("acl"), false), 0);
    EXPECT_EQ(m->Option("Key"), "Value");
    EXPECT_EQ(m->FileName, Fixture("acl") + "/modTest.acl");
    // A module without a file keeps empty options.
    ASSERT_NE(acl.FindModuleACL("Other"), nullptr);
    EXPECT_EQ(acl.FindModuleACL("Other")->Options.Count(), 0);
    EXPECT_EQ(acl.FindModuleACL("none"), nullptr);
}

TEST(ACLFolders, MissingUserListFailsAndKeepsTheLoadedLists) {
    fs::path empty = fs::temp_directory_path() / ("mv_acl_empty_" + std::to_string(::getpid()));
    fs::create_directories(empty);
    TExtServerACL acl;
    acl.SetLoadRetries({3, 1, 2});  // the missing lists stay missing: no need to wait for them
    ASSERT_EQ(acl.SetFolder(Fixture("acl"), false), 0);
    // The same folder again without Force reads nothing.
    EXPECT_EQ(acl.SetFolder(Fixture("acl") + "/", false), 0);
    EXPECT_EQ(acl.SetFolder(empty.string(), false), errCannotLoadUsers);
    EXPECT_EQ(acl.SetFolder("", false), errCannotLoadUsers);  // never the working folder
    // Nothing was replaced: the old users and permissions still decide.
    EXPECT_EQ(acl.CheckRights("admin", "adminpw", "modTest"), 0);
    EXPECT_EQ(acl.CheckRights("root", "rootpw", "modTest"), 0);

    // Users present, groups missing: the permissions are not read either.
    fs::copy_file(Fixture("acl_noroot") + "/users.lst", empty / "users.lst");
    EXPECT_EQ(acl.SetFolder(empty.string(), true), errCannotLoadGroups);
    EXPECT_EQ(acl.CheckRights("admin", "adminpw", "modTest"),
              errIncorrectPassword);                             // users replaced
    EXPECT_EQ(acl.CheckRights("root", "rootpw", "modTest"), 0);  // permissions kept
    fs::remove_all(empty);
}

}  // namespace
