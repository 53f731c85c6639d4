/*
 * Turns a pair of numbers, a result kind and an error code, into English text, and turns Linux
 * errno, resolver and libcurl failures into the Windows-style codes that those texts are keyed by.
 * A failure normally passes through in that order: a mapping function near the end gives the code,
 * the caller pairs it with the matching kind, and one of the string functions words it. The kind
 * chooses the table, because one number means different things in different tables: 200 is a
 * custom code, an HTTP status and an FTP reply. The tables are constant and the functions keep no
 * state between calls, so no order of calls is needed beyond mapping before wording.
 */
#include "base/unitResultCodes.h"

#include <netdb.h>
#include <cerrno>
#include <cstdio>
#include <string_view>

namespace {

// One row of a text table. Text points at a string literal, so it lives as long as the program and
// is never freed. Rows need no sorting, because FindText scans them from the top.
struct TCodeText {
    // The number is looked up within its own table alone. The same value may stand in several
    // tables with different wording, such as 6 in the socket table and in the system table.
    int32_t Code;
    const char* Text;
};

// Takes the table by reference to an array, so the compiler supplies N and no end marker or row
// count has to be kept in step when rows are added. It does not work on a plain pointer. The
// result is the literal itself, not a copy, and callers must test it for nullptr before making a
// std::string from it, which is undefined for a null pointer.
template <size_t N>
const char* FindText(const TCodeText (&table)[N], int32_t code) {
    // A linear scan in which the first match wins, so a second row with the same code would never
    // be reached. The tables are short and are read when a failure is worded, so the scan costs
    // little.
    for (const TCodeText& row : table)
        if (row.Code == code) return row.Text;
    // nullptr means that the table does not know the code, which differs from a row with an empty
    // text. Callers use it to choose their fallback wording.
    return nullptr;
}

// Decimal text of a code, with a minus sign for negative ones: -1 gives "-1". Being a std::string,
// the result also lets the callers join it to a literal with +, which two literals would not
// allow.
std::string Num(int32_t v) {
    return std::to_string(v);
}

// The suite's own codes (kind 100).
constexpr TCodeText CustomTexts[] = {
    {0, "OK"},
    {1, "Not ready"},
    {2, "User abort"},
    {3, "Task not found"},
    {4, "Initialization"},
    {5, "Client too old"},
    {50, "Maximum size exceeded"},
    {51, "Insufficient size"},
    {52, "Incorrect data size"},
    {53, "Object size has changed"},
    {100, "Path not found"},
    {101, "File not found"},
    {102, "Incorrect filename"},
    {103, "Cannot create folder"},
    {104, "Cannot create file"},
    {105, "Cannot save file"},
    {106, "Cannot load file"},
    {107, "Cannot delete file"},
    {200, "Unknown operation"},
    {201, "Operation not supported"},
    {202, "Operation already in process"},
    {203, "Operation cannot terminate"},
    {501, "Unassigned parameter"},
    {502, "Assignment failed"},
    {503, "Not implemented"},
    {550, "Incorrect data format"},
    {601, "Cannot create stream"},
    {602, "Cannot save data to stream"},
    {603, "Cannot load data from stream"},
    {604, "Stream write error"},
    {605, "Stream read error"},
    {606, "Stream seek error"},
    {650, "Section not found"},
    {651, "Incorrect section name"},
    {701, "Object is locked"},
    {702, "Object is not locked"},
    {703, "Cannot unlock object"},
    {801, "No ID specified"},
    {802, "Incorrect ID"},
    {850, "Cannot retrieve parameters list"},
    {900, "The password specified is incorrect"},
    {901, "Module access denied"},
    {902, "Insufficient rights"},
    {903, "Cannot load user list"},
    {904, "Cannot load group list"},
    {905, "Cannot load permissions"},
    {906, "Cannot load module permissions"},
    {907, "Cannot save user list"},
    {908, "Cannot save group list"},
    {909, "Cannot save permissions"},
    {910, "Cannot save module permissions"},
    {911, "Incorrect permission key"},
    {912, "Incorrect permission format"},
    {913, "User already exists"},
    {914, "Group already exists"},
    {915, "User not exists"},
    {916, "Group not exists"},
    {917, "Incorrect module name"},
    {918, "Module not found"},
    {919, "Specified username contains characters which are not allowed"},
    {920, "Specified password contains characters which are not allowed"},
    {921, "Specified groupname contains characters which are not allowed"},
    {-1, "Unknown error"},
};

// Database outcomes (kind 5).
constexpr TCodeText DBTexts[] = {
    {0, "OK"},
    {1, "Cannot create a database"},
    {2, "Cannot open a database"},
    {3, "Database not found"},
    {4, "Database already exists"},
    {5, "Cannot execute a query"},
    {6, "Blob not found"},
    {-1, "Unknown database error"},
};

// WinInet codes (kind 1).
constexpr TCodeText WinInetTexts[] = {
    {12001, "No more handles could be generated at this time"},
    {12002, "The request has timed out"},
    // Shown to users after a server's refusal, with its reply: what
    // happened, in their words.
    {12003, "The server refused the request; its reply says why"},
    {12004, "An internal error has occurred"},
    {12005, "The URL is invalid"},
    {12006, "The URL scheme could not be recognized or is not supported"},
    {12007, "The server name could not be resolved"},
    {12008, "The requested protocol could not be located"},
    {12009,
     "A request to InternetQueryOption or InternetSetOption specified an invalid option value"},
    {12010,
     "The length of an option supplied to InternetQueryOption or InternetSetOption is incorrect "
     "for the type of option specified"},
    {12011, "The request option cannot be set, only queried"},
    {12012, "The Win32 Internet function support is being shut down or unloaded"},
    {12013,
     "The request to connect and log on to an FTP server could not be completed because the "
     "supplied user name is incorrect"},
    {12014,
     "The request to connect and log on to an FTP server could not be completed because the "
     "supplied password is incorrect"},
    {12015, "The request to connect to and log on to an FTP server failed"},
    {12016, "The requested operation is invalid"},
    {12017, "The operation was cancelled before it completed"},
    {12018, "The type of handle supplied is incorrect for this operation"},
    {12019,
     "The requested operation cannot be carried out because the handle supplied is not in the "
     "correct state"},
    {12020, "The request cannot be made via a proxy"},
    {12021, "A required registry value could not be located"},
    {12022,
     "A required registry value was located but is an incorrect type or has an invalid value"},
    {12023, "Direct network access cannot be made at this time"},
    {12024, "An asynchronous request could not be made because a zero context value was supplied"},
    {12025,
     "An asynchronous request could not be made because a callback function has not been set"},
    {12026,
     "The required operation could not be completed because one or more requests are pending"},
    {12027, "The format of the request is invalid"},
    {12028, "The requested item could not be located"},
    {12029, "The attempt to connect to the server failed"},
    {12030, "The connection with the server has been terminated"},
    {12031, "The connection with the server has been reset"},
    {12032, "Calls for the Win32 Internet function to redo the request"},
    {12033, "The request to the proxy was invalid"},
    {12036, "The request failed because the handle already exists"},
    {12037,
     "SSL certificate date that was received from the server is bad. The certificate is expired"},
    {12038,
     "SSL certificate common name (host name field) is incorrect. For example, if you entered "
     "www.example.com and the common name on the certificate says www.example.org"},
    {12039, "The application is moving from a non-SSL to an SSL connection because of a redirect"},
    {12040, "The application is moving from an SSL to an non-SSL connection because of a redirect"},
    {12041,
     "Indicates that the content is not entirely secure. Some of the content being viewed may have "
     "come from unsecured servers"},
    {12042,
     "The application is posting and attempting to change multiple lines of text on a server that "
     "is not secure"},
    {12043, "The application is posting data to a server that is not secure"},
    {12110,
     "The requested operation cannot be made on the FTP session handle because an operation is "
     "already in progress"},
    {12111, "The FTP operation was not completed because the session was aborted"},
    {12130, "An error was detected while parsing data returned from the gopher server"},
    {12131, "The request must be made for a file locator"},
    {12132, "An error was detected while receiving data from the gopher server"},
    {12133, "The end of the data has been reached"},
    {12134, "The supplied locator is not valid"},
    {12135, "The type of the locator is not correct for this operation"},
    {12136,
     "The requested operation can only be made against a Gopher+ server or with a locator that "
     "specifies a Gopher+ operation"},
    {12137, "The requested attribute could not be located"},
    {12138, "The locator type is unknown"},
    {12150, "The requested header could not be located"},
    {12151, "The server did not return any headers"},
    {12152, "The server response could not be parsed"},
    {12153, "The supplied header is invalid"},
    {12154, "The request made to HttpQueryInfo is invalid"},
    {12155, "The header could not be added because it already exists"},
};

// HTTP status codes (kind 2).
constexpr TCodeText HTTPTexts[] = {
    {100, "OK to continue with request"},
    {101, "Server has switched protocols in upgrade header"},
    {200, "Request complete"},
    {201, "Object created, reason = new URI"},
    {202, "Async completion (TBS)"},
    {203, "Partial completion"},
    {204, "No information to return"},
    {205, "Request completed, clear form"},
    {206, "Partial GET fulfilled"},
    {300, "Server could not determine what to return"},
    {301, "Object permanently moved"},
    {302, "Object temporarily moved"},
    {303, "Redirection with new access method"},
    {304, "Resource has not been modified"},
    {305, "Redirection to proxy, location header specifies proxy to use"},
    {307, "HTTP/1.1: keep same verb"},
    {400, "Invalid syntax"},
    {401, "Access denied"},
    {402, "Payment required"},
    {403, "Request forbidden"},
    {404, "Object not found"},
    {405, "Method is not allowed"},
    {406, "No response acceptable to client found"},
    {407, "Proxy authentication required"},
    {408, "Server timed out waiting for request"},
    {409, "User should resubmit with more info"},
    {410, "Resource is no longer available"},
    {411, "Server refused to accept request without a length"},
    {412, "Precondition given in request failed"},
    {413, "Request entity was too large"},
    {414, "Request Uniform Resource Identifier (URI) too long"},
    {415, "Unsupported media type"},
    {449, "Retry after doing the appropriate action"},
    {500, "Internal server error"},
    {501, "Server does not support the functionality required to fulfill the request"},
    {502, "Error response received from gateway"},
    {503, "Temporarily overloaded"},
    {504, "Timed out waiting for gateway"},
    {505, "HTTP version not supported"},
};

// FTP replies (kind 6); 426, 551 and 553 are cut as the program has them.
constexpr TCodeText FTPTexts[] = {
    {110, "Restart marker reply"},
    {120, "Service ready in nnn minutes"},
    {125, "Data connection open, transfer starting"},
    {150, "File status okay; about to open data connection"},
    {200, "Command okay"},
    {202, "Command not implemented"},
    {211, "System status, or system help reply"},
    {212, "Directory status"},
    {213, "File status"},
    {214, "Help message"},
    {215, "NAME system type"},
    {220, "Service ready for new user"},
    {221, "Service closing control connection"},
    {225, "Data connection; no transfer in progress"},
    {226, "Closing data connection"},
    {227, "Entering passive mode (h1,h2,..)"},
    {230, "User logged in, proceed"},
    {250, "Requested file action okay, completed"},
    {257, "\"PATHNAME\" created"},
    {331, "User name okay, need password"},
    {332, "Need account for logon"},
    {350, "Requested file action pending further information"},
    {421, "Service not available, closing control connection"},
    {425, "Can't open data connection"},
    {426, "Connection closed, transferaborted |trans"},
    {450, "Requested file action not taken, file unavailable (e.g., file busy)"},
    {451, "Requested file action aborted, local error in processing"},
    {452, "Requested action not taken, insufficient storage space"},
    {500, "Syntax error, command unrecognized"},
    {501, "Syntax error in parameters or arguments"},
    {502, "Command not implemented"},
    {503, "Bad sequence of commands"},
    {504, "Command not implemented for that parameter"},
    {530, "Not logged in"},
    {532, "Need account for storing files"},
    {550, "Requested action not taken; file unavailable (e.g., file not found, no access)"},
    {551, "Requested action aborted, page type"},
    {552, "Requested file action aborted, exceeded storage allocation"},
    {553, "Requested file action not taken, file name"},
};

// WinSock and overlapped I/O codes (kind 3).
constexpr TCodeText SocketTexts[] = {
    {6, "Specified event object handle is invalid"},
    {8, "Insufficient memory available"},
    {87, "One or more parameters are invalid"},
    {995, "Overlapped operation aborted"},
    {996, "Overlapped I/O event object not in signaled state"},
    {997, "Overlapped operations will complete later"},
    {10004, "Interrupted function call"},
    {10009, "File handle is not valid"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Resource temporarily unavailable"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on nonsocket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Cannot assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection on reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Cannot send after socket shutdown"},
    {10059, "Too many references"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Cannot translate name"},
    {10063, "Name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "User quota exceeded"},
    {10069, "Disk quota exceeded"},
    {10070, "Stale file handle reference"},
    {10071, "Item is remote"},
    {10091, "Network subsystem is unavailable"},
    {10092, "Winsock.dll version out of range"},
    {10093, "Successful WSAStartup not yet performed"},
    {10101, "Graceful shutdown in progress"},
    {10102, "No more results"},
    {10103, "Call has been canceled"},
    {10104, "Procedure call table is invalid"},
    {10105, "Service provider is invalid"},
    {10106, "Service provider failed to initialize"},
    {10107, "System call failure"},
    {10108, "Service not found"},
    {10109, "Class type not found"},
    {10110, "No more results"},
    {10111, "Call was canceled"},
    {10112, "Database query was refused"},
    {11001, "Host not found"},
    {11002, "Nonauthoritative host not found"},
    {11003, "This is a nonrecoverable error"},
    {11004, "Valid name, no data record of requested type"},
    {11005, "QOS receivers"},
    {11006, "QOS senders"},
    {11007, "No QOS senders"},
    {11008, "QOS no receivers"},
    {11009, "QOS request confirmed"},
    {11010, "QOS admission error"},
    {11011, "QOS policy failure"},
    {11012, "QOS bad style"},
    {11013, "QOS bad object"},
    {11014, "QOS traffic control error"},
    {11015, "QOS generic error"},
    {11016, "QOS service type error"},
    {11017, "QOS flowspec error"},
    {11018, "Invalid QOS provider buffer"},
    {11019, "Invalid QOS filter style"},
    {11020, "Invalid QOS filter type"},
    {11021, "Incorrect QOS filter count"},
    {11022, "Invalid QOS object length"},
    {11023, "Incorrect QOS flow count"},
    {11024, "Unrecognized QOS object"},
    {11025, "Invalid QOS policy object"},
    {11026, "Invalid QOS flow descriptor"},
    {11027, "Invalid QOS provider-specific flowspec"},
    {11028, "Invalid QOS provider-specific filterspec"},
    {11029, "Invalid QOS shape discard mode object"},
    {11030, "Invalid QOS shaping rate object"},
    {11031, "Reserved policy QOS element type"},
};

// The Windows message texts for the system, WinSock and WinInet codes that
// this port produces (Linux has no message table of its own for them).
constexpr TCodeText SystemTexts[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough storage is available to process this command.\r\n"},
    {17, "The system cannot move the file to a different disk drive.\r\n"},
    {19, "The media is write protected.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {80, "The file exists.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {145, "The directory is not empty.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {995,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request.\r\n"},
    {996, "Overlapped I/O event is not in a signaled state.\r\n"},
    {997, "Overlapped I/O operation is in progress.\r\n"},
    {1117, "The request could not be performed because of an I/O device error.\r\n"},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall.\r\n"},
    {10009, "The file handle supplied is not valid.\r\n"},
    {10013,
     "An attempt was made to access a socket in a way forbidden by its access permissions.\r\n"},
    {10014,
     "The system detected an invalid pointer address in attempting to use a pointer argument in a "
     "call.\r\n"},
    {10022, "An invalid argument was supplied.\r\n"},
    {10024, "Too many open sockets.\r\n"},
    {10035, "A non-blocking socket operation could not be completed immediately.\r\n"},
    {10036, "A blocking operation is currently executing.\r\n"},
    {10037,
     "An operation was attempted on a non-blocking socket that already had an operation in "
     "progress.\r\n"},
    {10038, "An operation was attempted on something that is not a socket.\r\n"},
    {10039, "A required address was omitted from an operation on a socket.\r\n"},
    {10040,
     "A message sent on a datagram socket was larger than the internal message buffer or some "
     "other network limit, or the buffer used to receive a datagram into was smaller than the "
     "datagram itself.\r\n"},
    {10041,
     "A protocol was specified in the socket function call that does not support the semantics of "
     "the socket type requested.\r\n"},
    {10042,
     "An unknown, invalid, or unsupported option or level was specified in a getsockopt or "
     "setsockopt call.\r\n"},
    {10043,
     "The requested protocol has not been configured into the system, or no implementation for it "
     "exists.\r\n"},
    {10044, "The support for the specified socket type does not exist in this address family.\r\n"},
    {10045, "The attempted operation is not supported for the type of object referenced.\r\n"},
    {10046,
     "The protocol family has not been configured into the system or no implementation for it "
     "exists.\r\n"},
    {10047, "An address incompatible with the requested protocol was used.\r\n"},
    {10048,
     "Only one usage of each socket address (protocol/network address/port) is normally "
     "permitted.\r\n"},
    {10049, "The requested address is not valid in its context.\r\n"},
    {10050, "A socket operation encountered a dead network.\r\n"},
    {10051, "A socket operation was attempted to an unreachable network.\r\n"},
    {10052,
     "The connection has been broken due to keep-alive activity detecting a failure while the "
     "operation was in progress.\r\n"},
    {10053, "An established connection was aborted by the software in your host machine.\r\n"},
    {10054, "An existing connection was forcibly closed by the remote host.\r\n"},
    {10055,
     "An operation on a socket could not be performed because the system lacked sufficient buffer "
     "space or because a queue was full.\r\n"},
    {10056, "A connect request was made on an already connected socket.\r\n"},
    {10057,
     "A request to send or receive data was disallowed because the socket is not connected and "
     "(when sending on a datagram socket using a sendto call) no address was supplied.\r\n"},
    {10058,
     "A request to send or receive data was disallowed because the socket had already been shut "
     "down in that direction with a previous shutdown call.\r\n"},
    {10059, "Too many references to some kernel object.\r\n"},
    {10060,
     "A connection attempt failed because the connected party did not properly respond after a "
     "period of time, or established connection failed because connected host has failed to "
     "respond.\r\n"},
    {10061, "No connection could be made because the target machine actively refused it.\r\n"},
    {10062, "Cannot translate name.\r\n"},
    {10063, "Name component or name was too long.\r\n"},
    {10064, "A socket operation failed because the destination host was down.\r\n"},
    {10065, "A socket operation was attempted to an unreachable host.\r\n"},
    {10066, "Cannot remove a directory that is not empty.\r\n"},
    {10067,
     "A Windows Sockets implementation may have a limit on the number of applications that may use "
     "it simultaneously.\r\n"},
    {10068, "Ran out of quota.\r\n"},
    {10069, "Ran out of disk quota.\r\n"},
    {10070, "File handle reference is no longer available.\r\n"},
    {10071, "Item is not available locally.\r\n"},
    {10107, "A system call that should never fail has failed.\r\n"},
    {10109, "The specified class was not found.\r\n"},
    {11001, "No such host is known.\r\n"},
    {11002,
     "This is usually a temporary error during hostname resolution and means that the local server "
     "did not receive a response from an authoritative server.\r\n"},
    {11003, "A non-recoverable error occurred during a database lookup.\r\n"},
    {11004, "The requested name is valid, but no data of the requested type was found.\r\n"},
    // WinInet codes that the transfers produce and the WinInet list above
    // does not describe.
    {12045, "The certificate authority is invalid or incorrect\r\n"},
    {12156,
     "The redirection failed because either the scheme changed or all attempts made to redirect "
     "failed\r\n"},
    {12157, "The application experienced an internal error loading the SSL libraries\r\n"},
    {12171, "The function failed due to a security check\r\n"},
};

// Builds the prefix, the number and the system text in one line, so the number is still there when
// the text is not. Code 5 with "WinAPI Error " gives "WinAPI Error 5: Access is denied." and the
// line break from the table. A code that SystemTexts does not have ends after the colon and the
// space.
std::string WithSystemMessage(const char* prefix, int32_t code) {
    // The prefix must become a std::string first, so that the additions join strings. The prefix
    // brings its own trailing space; none is added here.
    return std::string(prefix) + Num(code) + ": " + GetSystemErrorMessage(code);
}

}  // namespace

// The short form: mostly a label and the number, with words for a few common cases. It does not
// read the text tables, so a new row there changes nothing here. Unlike GetErrorString it catches
// nothing, so a failed allocation while the text is built reaches the caller.
std::string GetTinyErrorString(int32_t ResultCode, int32_t ErrorCode) {
    switch (ResultCode) {
        // The kind alone decides success here; ErrorCode is ignored even when it is not 0.
        case resOK:
            return "OK";
        case resWinError:
            // The two most telling connection failures get a sentence of their own and must be
            // tested before the general line, which would otherwise show them as a bare number.
            if (ErrorCode == winInetTimeout) return "Timeout connecting to the server";
            if (ErrorCode == winInetNameNotResolved) return "Cannot resolve address";
            return "WinInet Error " + Num(ErrorCode);
        case resHTTPError:
            return "HTTP Error " + Num(ErrorCode);
        case resSocketError:
            // 10060 is what SocketErrorFromErrno gives for ETIMEDOUT. The wording is the same as
            // for the WinInet timeout above, so a user reads one sentence for a timeout whichever
            // layer reported it. Keep the two in step.
            if (ErrorCode == 10060) return "Timeout connecting to the server";
            return "Socket Error " + Num(ErrorCode);
        case resWinAPIError:
            return "WinApi Error " + Num(ErrorCode);
        case resCustomError:
            // A custom code of 0 means success, as in the first row of CustomTexts, so success can
            // arrive either as resOK or as this pair. Without this test it would read "Custom
            // Error 0".
            if (ErrorCode == 0) return "OK";
            return "Custom Error " + Num(ErrorCode);
        case resUnknown:
            return "Unknown result. Error code: " + Num(ErrorCode);
        // Kinds without a case here, among them the database and FTP kinds that GetErrorString
        // does word, show both numbers as kind, dot, code. An FTP reply 550 (kind 6) reads
        // "Unspecified Error 6.550".
        default:
            return "Unspecified Error " + Num(ResultCode) + "." + Num(ErrorCode);
    }
}

// The long form. For most kinds it asks the kind's own table first and then falls back to a system
// message or to a line with the number. Texts from the kind tables have no line break at the end,
// while those from SystemTexts end in CR LF, so a caller that puts the result inside a longer line
// has to expect both.
std::string GetErrorString(int32_t ResultCode, int32_t ErrorCode) {
    // Building the strings can throw when memory runs out. An error text is usually wanted while
    // another failure is being handled, so the exception is stopped here and does not replace that
    // failure.
    try {
        // Shared by the cases below, each of which sets it before use. The doubled parentheses
        // around the assignments mark them as intended, not as mistyped comparisons.
        const char* text = nullptr;
        switch (ResultCode) {
            case resOK:
                return "OK";
            case resWinError:
                // The kind's own table goes first, since some codes have a row in it and others
                // are described in SystemTexts alone. 12002 is found here; 12045 is not and goes
                // on to the next line, which returns the certificate authority text.
                if ((text = FindText(WinInetTexts, ErrorCode))) return text;
                // The fallback has no number and no prefix, so a code that neither table knows
                // gives an empty string. A new WinInet code therefore needs a row in one of the
                // two tables to be visible to the user.
                return GetSystemErrorMessage(ErrorCode);
            case resHTTPError:
                if ((text = FindText(HTTPTexts, ErrorCode))) return text;
                return "Undefined HTTP error (" + Num(ErrorCode) + ")";
            case resSocketError:
                // Socket codes have rows in both SocketTexts and SystemTexts, and the shorter
                // wording here wins. 10061 gives "Connection refused", not the longer system
                // sentence about the target machine.
                if ((text = FindText(SocketTexts, ErrorCode))) return text;
                // Reached for codes that SocketTexts lacks. Code 5 gives "Socket Error 5: Access
                // is denied." with its line break, and a code that no table has still shows its
                // number.
                return WithSystemMessage("Socket Error ", ErrorCode);
            case resWinAPIError:
                // This kind has no table of its own, so even code 0 is worded with the prefix:
                // "WinAPI Error 0: The operation completed successfully."
                return WithSystemMessage("WinAPI Error ", ErrorCode);
            case resDBError:
                if ((text = FindText(DBTexts, ErrorCode))) return text;
                // Callers show this as the reason of a failure, so keep the number.
                return "Undefined database error (" + Num(ErrorCode) + ")";
            // The FTP kind, written as a plain number. It must stay different from the values of
            // the named kinds in this switch, or the duplicate case label will not compile.
            case 6:
                if ((text = FindText(FTPTexts, ErrorCode))) return text;
                return "Undefined FTP reply (" + Num(ErrorCode) + ")";
            case resCustomError:
                // Custom codes include 0, worded "OK", and -1, worded "Unknown error". The latter
                // is a row of the table and is not the same as the fallback below.
                if ((text = FindText(CustomTexts, ErrorCode))) return text;
                // The number is not part of this text, so two custom codes without rows read the
                // same. GetTinyErrorString keeps the number for this kind.
                return "Undefined error";
            case resUnknown:
                return "Unknown result. Error code: " + Num(ErrorCode);
            // The code is shown but the kind is not. GetTinyErrorString shows both for a kind it
            // does not know, which makes it the better choice for a log entry about an unexpected
            // kind.
            default:
                return "Undefined result. Error code: " + Num(ErrorCode);
        }
    } catch (...) {
        // An empty string is the one result that needs no further memory. Callers may also get an
        // empty result for a WinInet code without a text, so emptiness does not tell which of the
        // two happened.
        return std::string();
    }
}

// Looks in the built-in SystemTexts table and does not ask the operating system, so the code must
// be a Windows number. A raw errno has to go through WinAPIErrorFromErrno or SocketErrorFromErrno
// first: ENOTEMPTY is 39 on Linux, which has no row, while its mapped code 145 gives "The
// directory is not empty."
std::string GetSystemErrorMessage(int32_t Code) {
    const char* text = FindText(SystemTexts, Code);
    // An unknown code gives an empty string, not an error. GetErrorString passes this on unchanged
    // for WinInet codes, while WithSystemMessage puts the number in front of it.
    if (!text) return std::string();
    std::string s(text);
    // Keeps the result within 511 bytes, which leaves room for a closing zero in a buffer of 512.
    // The present rows are well below that. A longer one would lose its tail, including the CR LF,
    // and the cut counts bytes, so it could split a multibyte character.
    if (s.size() > 511) s.resize(511);
    return s;
}

// ---------------------------------------------------------------------------
// Mapping of this platform's failures
// ---------------------------------------------------------------------------

namespace {

// One row of a mapping table, from a number of this platform to a Windows one. Several From values
// may share one To, as EACCES and EPERM do, so a mapped code cannot be turned back into the number
// it came from.
struct TCodeMap {
    int From;
    int32_t To;
};

// Writes to the output on a match and leaves it untouched otherwise. The functions below rely on
// that: they put their fallback code in the variable first, call this, and ignore the bool.
// Clearing the output at the start would turn unknown failures into 0, which reads as success in
// the WinAPI and WinInet messages.
template <size_t N>
bool MapCode(const TCodeMap (&table)[N], int from, int32_t& to) {
    // The first match wins, as in FindText, so a later row with the same From value has no effect.
    // This matters where two errno names share one number on Linux, as EAGAIN and EWOULDBLOCK do.
    for (const TCodeMap& row : table)
        if (row.From == from) {
            to = row.To;
            return true;
        }
    return false;
}

// There is no row for 0, so this table must be used only after a call has failed. EPIPE joins
// ECONNRESET at 10054, because a write to a connection that the peer has closed means the same to
// a caller as a reset. The codes on the right all have a row in SocketTexts; a new one needs a row
// there too, or its message falls back to the system text.
const TCodeMap ErrnoToSocket[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EPERM, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENFILE, 10024},
    {EAGAIN, 10035},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    {EPIPE, 10054},
    {ENOBUFS, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
    {EUSERS, 10068},
    {EDQUOT, 10069},
    {ESTALE, 10070},
    {EREMOTE, 10071},
    {ECANCELED, 995},
    {ENOMEM, 8},
};

// Keyed by the EAI_ results of getaddrinfo, which are a numbering of their own and must not be
// mixed with errno values. EAI_SYSTEM has no row because its real reason is in errno;
// SocketErrorFromResolver deals with it before the lookup. The codes on the right have rows in
// SocketTexts, so the result is worded as a socket error.
const TCodeMap ResolverToSocket[] = {
    {EAI_NONAME, 11001},     {EAI_AGAIN, 11002},    {EAI_FAIL, 11003},   {EAI_NODATA, 11004},
    {EAI_ADDRFAMILY, 11004}, {EAI_MEMORY, 8},       {EAI_FAMILY, 10047}, {EAI_SOCKTYPE, 10044},
    {EAI_SERVICE, 10109},    {EAI_BADFLAGS, 10022},
};

// Differs from ErrnoToSocket in its targets for the same errno: EACCES is 5 here and 10013 there,
// EINVAL is 87 here and 10022 there. The failed operation therefore decides which function to
// call. The row for 0 keeps success as 0, which the fallback would otherwise turn into 31. The
// codes on the right have rows in SystemTexts.
const TCodeMap ErrnoToWinAPI[] = {
    {0, 0},           {ENOENT, 2},   {ENOTDIR, 3},  {EMFILE, 4},      {ENFILE, 4},
    {EACCES, 5},      {EPERM, 5},    {EISDIR, 5},   {EBADF, 6},       {ENOMEM, 8},
    {EXDEV, 17},      {EROFS, 19},   {EBUSY, 32},   {ETXTBSY, 32},    {EEXIST, 80},
    {EINVAL, 87},     {ENOSPC, 112}, {EDQUOT, 112}, {ENOTEMPTY, 145}, {ENAMETOOLONG, 206},
    {ECANCELED, 995}, {EIO, 1117},
};

// libcurl's stable CURLcode numbers (curl/curl.h), taken as plain ints so
// that the base library needs no curl header.
const TCodeMap CurlToWinInet[] = {
    {0, 0},       // CURLE_OK
    {1, 12006},   // UNSUPPORTED_PROTOCOL
    {2, 12004},   // FAILED_INIT
    {3, 12005},   // URL_MALFORMAT
    {5, 12007},   // COULDNT_RESOLVE_PROXY
    {6, 12007},   // COULDNT_RESOLVE_HOST
    {7, 12029},   // COULDNT_CONNECT
    {8, 12152},   // WEIRD_SERVER_REPLY
    {9, 12003},   // REMOTE_ACCESS_DENIED
    {18, 12030},  // PARTIAL_FILE
    {19, 12003},  // FTP_COULDNT_RETR_FILE
    {23, 12004},  // WRITE_ERROR
    {25, 12003},  // UPLOAD_FAILED
    {26, 12004},  // READ_ERROR
    {27, 12004},  // OUT_OF_MEMORY
    {28, 12002},  // OPERATION_TIMEDOUT
    {35, 12157},  // SSL_CONNECT_ERROR
    {42, 12017},  // ABORTED_BY_CALLBACK
    {47, 12156},  // TOO_MANY_REDIRECTS
    {52, 12152},  // GOT_NOTHING
    {55, 12030},  // SEND_ERROR
    {56, 12031},  // RECV_ERROR
    {60, 12045},  // PEER_FAILED_VERIFICATION
    {64, 12171},  // USE_SSL_FAILED: the FTP server offers no TLS
    {67, 12015},  // LOGIN_DENIED
    {78, 12003},  // REMOTE_FILE_NOT_FOUND
};

}  // namespace

// Gives the code to pair with resSocketError. ECONNREFUSED becomes 10061, which GetErrorString
// words as "Connection refused". Call it only after a failure: an errno of 0 has no row and comes
// back as 10107, not as 0.
int32_t SocketErrorFromErrno(int Errno) {
    // The fallback, set before the lookup because MapCode leaves it alone when nothing matches.
    // SocketTexts words 10107 as "System call failure".
    int32_t code = 10107;
    // POSIX lets EWOULDBLOCK and EAGAIN be different numbers. On Linux they are equal and the
    // table's EAGAIN row would answer as well; the separate test gives both names 10035 in either
    // case, without a duplicate row.
    if (Errno == EWOULDBLOCK) return 10035;
    MapCode(ErrnoToSocket, Errno, code);
    return code;
}

// Maps the result of a name lookup into the same code space as SocketErrorFromErrno. SysErrno is
// read for EAI_SYSTEM alone and may hold anything otherwise. The caller should save errno right
// after the lookup, since a later library call may change it.
int32_t SocketErrorFromResolver(int EaiCode, int SysErrno) {
    // Success must leave before the lookup: 0 has no row in the table and would come back as
    // 11003, a failure.
    if (EaiCode == 0) return 0;
    // EAI_SYSTEM says no more than that errno holds the reason, so the errno mapping takes over,
    // with its own fallback. EAI_SYSTEM with EMFILE gives 10024, "Too many open files".
    if (EaiCode == EAI_SYSTEM) return SocketErrorFromErrno(SysErrno);
    // An unknown resolver code counts as a nonrecoverable error, not as "host not found" (11001),
    // which would wrongly claim that the name does not exist.
    int32_t code = 11003;
    MapCode(ResolverToSocket, EaiCode, code);
    return code;
}

// Gives the code to pair with resWinAPIError, for file and system calls. ENOENT becomes 2, and
// GetErrorString then returns "WinAPI Error 2: The system cannot find the file specified." Unlike
// SocketErrorFromErrno it accepts 0 and returns 0.
int32_t WinAPIErrorFromErrno(int Errno) {
    // 31 is the general failure for an errno without a row, and SystemTexts has a text for it.
    // Network errnos such as ECONNREFUSED end here, so socket failures belong in
    // SocketErrorFromErrno.
    int32_t code = 31;
    MapCode(ErrnoToWinAPI, Errno, code);
    return code;
}

// Gives the code to pair with resWinError. CurlCode is the CURLcode of a finished transfer, not an
// HTTP status, which has its own kind. Code 6 becomes 12007, worded as a server name that could
// not be resolved; code 60 becomes 12045, whose text comes from SystemTexts.
int32_t WinInetErrorFromCurl(int CurlCode) {
    // A curl code without a row becomes an internal error, so a failure is never reported as 0.
    // Success is safe from this fallback because the table has a row that maps 0 to 0.
    int32_t code = winInetInternalError;
    MapCode(CurlToWinInet, CurlCode, code);
    return code;
}
