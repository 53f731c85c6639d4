// Result codes (a kind and a code within it) and their texts, plus the one
// place where this platform's failures (errno, resolver errors, libcurl
// codes) are turned into the WinSock, WinInet and Windows codes those texts
// describe.
#pragma once

#include <cstdint>
#include <string>

// Kinds.
inline constexpr int32_t resUnknown = -1;
inline constexpr int32_t resOK = 0;
inline constexpr int32_t resWinError = 1;     // WinInet codes (12001 and up)
inline constexpr int32_t resHTTPError = 2;    // HTTP status codes
inline constexpr int32_t resSocketError = 3;  // WinSock / overlapped I/O codes
inline constexpr int32_t resWinAPIError = 4;  // Windows system error codes
inline constexpr int32_t resDBError = 5;      // database outcomes
// Kind 6 (FTP reply codes) has no name.
inline constexpr int32_t resCustomError = 100;
inline constexpr int32_t resOtherError = 100;

// WinInet codes that code names itself (the texts are in the table).
inline constexpr int32_t winInetTimeout = 12002;
inline constexpr int32_t winInetInternalError = 12004;
inline constexpr int32_t winInetInvalidURL = 12005;
inline constexpr int32_t winInetNameNotResolved = 12007;
inline constexpr int32_t winInetInvalidCA = 12045;
inline constexpr int32_t winInetSecurityChannelError = 12157;
// ERROR_INTERNET_FAILED_DUETOSECURITYCHECK, which this port gives for an FTP
// server that offers no TLS where an upload asked for it.
inline constexpr int32_t winInetTLSNotOffered = 12171;

// The suite's own codes (kind 100).
inline constexpr int32_t errOK = 0;
inline constexpr int32_t errNotReady = 1;
inline constexpr int32_t errUserAbort = 2;
inline constexpr int32_t errMaxSizeExceeded = 50;
inline constexpr int32_t errMinSizeLacking = 51;
inline constexpr int32_t errIncorrectDataSize = 52;
inline constexpr int32_t errObjectSizeChanged = 53;
inline constexpr int32_t errPathNotFound = 100;
inline constexpr int32_t errFileNotFound = 101;
inline constexpr int32_t errIncorrectFilename = 102;
inline constexpr int32_t errCannotCreateFolder = 103;
inline constexpr int32_t errCannotCreateFile = 104;
inline constexpr int32_t errCannotSaveFile = 105;
inline constexpr int32_t errCannotLoadFile = 106;
inline constexpr int32_t errUnknownOperation = 200;
inline constexpr int32_t errOperationNotSupported = 201;
inline constexpr int32_t errOperationAlreadyRunning = 202;
inline constexpr int32_t errUnassignedParameter = 501;
inline constexpr int32_t errAssignmentFailed = 502;
inline constexpr int32_t errNotImplemented = 503;
inline constexpr int32_t errIncorrectDataFormat = 550;
inline constexpr int32_t errCreateStream = 601;
inline constexpr int32_t errSaveToStream = 602;
inline constexpr int32_t errLoadFromStream = 603;
inline constexpr int32_t errStreamWrite = 604;
inline constexpr int32_t errStreamRead = 605;
inline constexpr int32_t errStreamSeek = 606;
inline constexpr int32_t errSectionNotFound = 650;
inline constexpr int32_t errIncorrecSectionName = 651;
inline constexpr int32_t errLocked = 701;
inline constexpr int32_t errNotLocked = 702;
inline constexpr int32_t errCannotUnlock = 703;
inline constexpr int32_t errNoIDSpecified = 801;
inline constexpr int32_t errIncorrectID = 802;
inline constexpr int32_t errCannotRetrieveParametersList = 850;
inline constexpr int32_t errIncorrectPassword = 900;
inline constexpr int32_t errModuleAccessDenied = 901;
inline constexpr int32_t errInsufficientRights = 902;
inline constexpr int32_t errCannotLoadUsers = 903;
inline constexpr int32_t errCannotLoadGroups = 904;
inline constexpr int32_t errCannotLoadPermissions = 905;
inline constexpr int32_t errCannotLoadModulePermissions = 906;
inline constexpr int32_t errCannotSaveUsers = 907;
inline constexpr int32_t errCannotSaveGroups = 908;
inline constexpr int32_t errCannotSavePermissions = 909;
inline constexpr int32_t errCannotSaveModulePermissions = 910;
inline constexpr int32_t errIncorrectPermissionKey = 911;
inline constexpr int32_t errIncorrectPermissionFormat = 912;
inline constexpr int32_t errUserAlreadyExists = 913;
inline constexpr int32_t errGroupAlreadyExists = 914;
inline constexpr int32_t errUserNotExists = 915;
inline constexpr int32_t errGroupNotExists = 916;
inline constexpr int32_t errIncorrectModuleName = 917;
inline constexpr int32_t errModuleNotFound = 918;
inline constexpr int32_t errUserNameNotAllowed = 919;
inline constexpr int32_t errPasswordNotAllowed = 920;
inline constexpr int32_t errGroupNameNotAllowed = 921;
inline constexpr int32_t errUnknown = -1;

// Database outcomes (kind 5).
inline constexpr int32_t DB_OK = 0;
inline constexpr int32_t DB_CANNOT_CREATE = 1;
inline constexpr int32_t DB_CANNOT_OPEN = 2;
inline constexpr int32_t DB_NOT_FOUND = 3;
inline constexpr int32_t DB_ALREADY_EXISTS = 4;
inline constexpr int32_t DB_QUERY_FAILED = 5;
inline constexpr int32_t DB_UNKNOWN = -1;

// A one-line text for status bars, logs and short messages.
std::string GetTinyErrorString(int32_t ResultCode, int32_t ErrorCode);
// The descriptive text. Never throws.
std::string GetErrorString(int32_t ResultCode, int32_t ErrorCode);
// The Windows message text for a Windows or WinSock code this port produces
// (ending in CR LF, as the system gives it); empty for any other code.
std::string GetSystemErrorMessage(int32_t Code);

// --- Mapping of this platform's failures to the codes above ---------------
// errno of a socket call -> WinSock code (kind 3): ETIMEDOUT 10060,
// ECONNREFUSED 10061, EHOSTUNREACH 10065, ...; unknown values give 10107.
int32_t SocketErrorFromErrno(int Errno);
// getaddrinfo() result (EAI_*) -> WinSock code (kind 3): EAI_NONAME 11001,
// EAI_AGAIN 11002, ...; EAI_SYSTEM uses SysErrno.
int32_t SocketErrorFromResolver(int EaiCode, int SysErrno = 0);
// errno of a file or system call -> Windows system error code (kind 4):
// ENOENT 2, ENOTDIR 3, EACCES 5, ...
int32_t WinAPIErrorFromErrno(int Errno);
// libcurl result (CURLcode passed as int) -> WinInet code (kind 1): time-out
// 12002, host not resolved 12007, connect failed 12029, ...; 0 stays 0.
int32_t WinInetErrorFromCurl(int CurlCode);
