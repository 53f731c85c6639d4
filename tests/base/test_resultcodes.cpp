/*
 * Checks how a kind and a code become text, and how errno, resolver and curl failures become the
 * Windows codes that those texts are looked up by. Tables of kind, code and expected string drive
 * a short wording and a descriptive one, while separate checks cover codes outside the tables and
 * the system messages. The mapping functions are tested against fixed pairs, and their results are
 * also fed back into the text functions, so a mapping and the text it relies on have to change
 * together. The tests share no state and can run in any order.
 */
#include "base/unitResultCodes.h"

#include <gtest/gtest.h>

#include <netdb.h>
#include <cerrno>
#include <string>

namespace {

// One row: Kind selects the family of codes, Code the entry within it, and Text is the whole
// string expected, punctuation included.
struct TCase {
    int32_t Kind;
    int32_t Code;
    const char* Text;
};

}  // namespace

TEST(ResultCodes, TinyTexts) {
    // Kind 0 is OK whatever its code, as with 123, while kind 100 is OK at code 0 and shows its
    // number at 905. A code with no short text keeps its number: 10060 has a wording, but 10061
    // becomes "Socket Error 10061". Kinds 5, 6, 7 and -2 join kind and code with a dot, so 6 and
    // 550 give "6.550"; -1 has a sentence of its own.
    const TCase cases[] = {
        {0, 123, "OK"},
        {1, 12002, "Timeout connecting to the server"},
        {1, 12007, "Cannot resolve address"},
        {1, 12029, "WinInet Error 12029"},
        {2, 404, "HTTP Error 404"},
        {3, 10060, "Timeout connecting to the server"},
        {3, 10061, "Socket Error 10061"},
        {4, 5, "WinApi Error 5"},
        {100, 0, "OK"},
        {100, 905, "Custom Error 905"},
        {-1, 7, "Unknown result. Error code: 7"},
        {5, 3, "Unspecified Error 5.3"},
        {6, 550, "Unspecified Error 6.550"},
        {7, 1, "Unspecified Error 7.1"},
        {-2, -5, "Unspecified Error -2.-5"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(GetTinyErrorString(c.Kind, c.Code), c.Text) << c.Kind << "." << c.Code;
}

TEST(ResultCodes, DescriptiveTexts) {
    // Fallbacks differ by kind: HTTP 418 repeats its number in the text, whereas kind 100 answers
    // 1501 with a plain "Undefined error" and keeps "Unknown error" for -1. Kind 7 also reads
    // differently here than in the short form.
    const TCase cases[] = {
        {0, 99, "OK"},
        // WinInet
        {1, 12001, "No more handles could be generated at this time"},
        {1, 12007, "The server name could not be resolved"},
        {1, 12040,
         "The application is moving from an SSL to an non-SSL connection because of a redirect"},
        {1, 12155, "The header could not be added because it already exists"},
        // HTTP
        {2, 100, "OK to continue with request"},
        {2, 202, "Async completion (TBS)"},
        {2, 307, "HTTP/1.1: keep same verb"},
        {2, 449, "Retry after doing the appropriate action"},
        {2, 505, "HTTP version not supported"},
        {2, 418, "Undefined HTTP error (418)"},
        // sockets
        {3, 6, "Specified event object handle is invalid"},
        {3, 997, "Overlapped operations will complete later"},
        {3, 10060, "Connection timed out"},
        {3, 10061, "Connection refused"},
        {3, 10065, "No route to host"},
        {3, 10102, "No more results"},
        {3, 10110, "No more results"},
        {3, 11001, "Host not found"},
        {3, 11004, "Valid name, no data record of requested type"},
        {3, 11005, "QOS receivers"},
        {3, 11031, "Reserved policy QOS element type"},
        // database
        {5, 0, "OK"},
        {5, 5, "Cannot execute a query"},
        {5, 6, "Blob not found"},
        {5, -1, "Unknown database error"},
        // FTP, cut texts as they stand
        {6, 257, "\"PATHNAME\" created"},
        {6, 426, "Connection closed, transferaborted |trans"},
        {6, 551, "Requested action aborted, page type"},
        {6, 553, "Requested file action not taken, file name"},
        // the suite's own codes
        {100, 0, "OK"},
        {100, 3, "Task not found"},
        {100, 107, "Cannot delete file"},
        {100, 651, "Incorrect section name"},
        {100, 905, "Cannot load permissions"},
        {100, 921, "Specified groupname contains characters which are not allowed"},
        {100, -1, "Unknown error"},
        {100, 1501, "Undefined error"},
        // unknown kinds
        {-1, 12, "Unknown result. Error code: 12"},
        {7, 1, "Undefined result. Error code: 1"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(GetErrorString(c.Kind, c.Code), c.Text) << c.Kind << "." << c.Code;
}

TEST(ResultCodes, CodesOutsideTheirTablesStillGiveAText) {
    EXPECT_EQ(GetErrorString(5, 42), "Undefined database error (42)");
    EXPECT_EQ(GetErrorString(6, 999), "Undefined FTP reply (999)");
    // Kind 1 has no numbered fallback: an unlisted code yields an empty string, so a caller
    // showing the text must expect that.
    EXPECT_EQ(GetErrorString(1, 12999), "");
    EXPECT_EQ(GetErrorString(1, 12157),
              "The application experienced an internal error loading the SSL libraries\r\n");
    // With no system message to append, the prefix stands alone, and its trailing space is part of
    // the result.
    EXPECT_EQ(GetErrorString(3, 12345), "Socket Error 12345: ");
    // The line break that ends a system message is kept, so callers get text ending in CR LF.
    EXPECT_EQ(GetErrorString(4, 5), "WinAPI Error 5: Access is denied.\r\n");
    EXPECT_EQ(GetErrorString(4, 2),
              "WinAPI Error 2: The system cannot find the file specified.\r\n");
}

TEST(ResultCodes, SystemMessages) {
    EXPECT_EQ(GetSystemErrorMessage(10061),
              "No connection could be made because the target machine actively refused it.\r\n");
    EXPECT_EQ(GetSystemErrorMessage(11001), "No such host is known.\r\n");
    EXPECT_EQ(GetSystemErrorMessage(424242), "");
    // Every code the mappings can produce has a text somewhere.
    for (int e = 1; e < 134; ++e) {
        const int32_t sock = SocketErrorFromErrno(e);
        // An empty or all-blank text fails here.
        EXPECT_NE(GetErrorString(3, sock).find_first_not_of(' '), std::string::npos) << e;
        EXPECT_FALSE(GetSystemErrorMessage(WinAPIErrorFromErrno(e)).empty()) << e;
    }
    for (int c = 0; c < 100; ++c) {
        const int32_t inet = WinInetErrorFromCurl(c);
        // Code 0 maps to 0, so kind 1 needs a text for 0 too. A curl code mapped to an unlisted
        // number such as 12999 would give an empty string and fail.
        EXPECT_FALSE(GetErrorString(1, inet).empty()) << c;
    }
}

TEST(ResultCodes, PlatformFailuresMapToWindowsCodes) {
    struct TMap {
        int From;
        int32_t To;
    };
    // 9999 is no real errno and pins the default, 10107.
    for (TMap m : {TMap{ETIMEDOUT, 10060}, TMap{ECONNREFUSED, 10061}, TMap{EHOSTUNREACH, 10065},
                   TMap{ENETUNREACH, 10051}, TMap{ECONNRESET, 10054}, TMap{EADDRINUSE, 10048},
                   TMap{EWOULDBLOCK, 10035}, TMap{EINTR, 10004}, TMap{9999, 10107}})
        EXPECT_EQ(SocketErrorFromErrno(m.From), m.To) << m.From;

    for (TMap m :
         {TMap{EAI_NONAME, 11001}, TMap{EAI_AGAIN, 11002}, TMap{EAI_FAIL, 11003}, TMap{0, 0}})
        EXPECT_EQ(SocketErrorFromResolver(m.From), m.To) << m.From;
    // EAI_SYSTEM means the cause is in errno, so the second argument decides: ETIMEDOUT gives
    // 10060, just as the errno mapping does.
    EXPECT_EQ(SocketErrorFromResolver(EAI_SYSTEM, ETIMEDOUT), 10060);

    for (TMap m : {TMap{ENOENT, 2}, TMap{ENOTDIR, 3}, TMap{EACCES, 5}, TMap{ENOSPC, 112},
                   TMap{EEXIST, 80}, TMap{0, 0}})
        EXPECT_EQ(WinAPIErrorFromErrno(m.From), m.To) << m.From;

    // CURLcode numbers: OK, UNSUPPORTED_PROTOCOL, URL_MALFORMAT, COULDNT_RESOLVE_HOST,
    // COULDNT_CONNECT, OPERATION_TIMEDOUT, ABORTED_BY_CALLBACK, LOGIN_DENIED, unknown.
    for (TMap m : {TMap{0, 0}, TMap{1, 12006}, TMap{3, 12005}, TMap{6, 12007}, TMap{7, 12029},
                   TMap{28, 12002}, TMap{42, 12017}, TMap{67, 12015}, TMap{9999, 12004}})
        EXPECT_EQ(WinInetErrorFromCurl(m.From), m.To) << m.From;
    // Runs both steps together: 28 becomes 12002, which has a short wording. Curl code 7 would
    // become 12029, which shows only its number.
    EXPECT_EQ(GetTinyErrorString(1, WinInetErrorFromCurl(28)), "Timeout connecting to the server");
    EXPECT_EQ(GetTinyErrorString(1, WinInetErrorFromCurl(6)), "Cannot resolve address");
}
