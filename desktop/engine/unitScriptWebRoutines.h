// Routines the PAD rules call from template scripts to check a profile
// against the web: downloads, sizes, redirects, the links and images of a
// page, image type, size and resizing, content types, character ranges and
// domains. Network and file routines report through ResultCode and
// ErrorCode (both start at -1).
//
// Downloads follow only http and https (redirects included), are capped in
// size, and end when the template run that started them is cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class TStream;
class TMultiOptions;

// Largest body a download to a file or an unlimited download keeps; past it
// the download fails with errMaxSizeExceeded. A process-wide setting
// (64 MiB by default).
int64_t GetScriptDownloadLimit();
void SetScriptDownloadLimit(int64_t Bytes);

std::string HTTPDownload(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                         int32_t Timeout);
void HTTPDownloadToStream(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                          int32_t Timeout, TStream* Stream);
void HTTPDownloadToStreamAll(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                             int32_t Timeout, TStream* Stream, std::string& Header);
void HTTPDownloadToFile(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                        int32_t Timeout, const std::string& FileName);
int32_t HTTPGetSize(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                    int32_t Timeout);
std::string HTTPDownloadAll(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                            int32_t Timeout, int32_t Allowsize, std::string& Header);
int32_t HTTPGetSizeSL(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                      int32_t Timeout, std::string& ErrorString, std::string& SL);
void ScriptHTTPCheckOnRedirect(const std::string& URL, int32_t& ResultCode, int32_t& ErrorCode,
                               int32_t Timeout, std::string& OutURL);
// Always true; appends a section per link ("Type" 0) and image ("Type" 1).
bool GetLinkListOnPageByURL(const std::string& aURL, const std::string& aData, TMultiOptions* MO);
void GetImageProperties(TStream* Stream, std::string& Ext, int32_t& X, int32_t& Y, bool OnlyExt);
// The same on bytes (the first 50 decide the type).
void GetImagePropertiesOfData(const std::string& Data, std::string& Ext, int32_t& X, int32_t& Y,
                              bool OnlyExt);
bool IsGifAnimated(TStream* Stream);
int32_t ResizeImage(const std::string& FileImageIn, const std::string& FileImageOut, int32_t Width,
                    int32_t Height, int32_t& ResultCode, int32_t& ErrorCode);
int32_t ResizeImageTo(const std::string& FileImageIn, const std::string& FileImageOut,
                      const std::string& ExtOut, int32_t Width, int32_t Height, int32_t& ResultCode,
                      int32_t& ErrorCode);
// aFile is a file's content; Ext receives its MIME type or "unknown".
void GetFileExt(const std::string& aFile, std::string& Ext);
bool CheckCharsRange(const std::string& Text, const std::string& Range,
                     const std::string& AdditionalChars);
std::string GetDomain(const std::string& URL, bool CleanWWW);

// Text spinning belongs to the application core; until it is wired, the
// longest variant is the plain length and stripping leaves the text as is.
using TSpinMaxLengthHook = std::function<int32_t(const std::string& Text)>;
using TSpinStripHook = std::function<std::string(const std::string& Text)>;
void SetSpinTextHooks(TSpinMaxLengthHook MaxLength, TSpinStripHook Strip);
int32_t GetMaxSpinnedLength(const std::string& Text);
std::string DeleteSpinningRulesFromText(const std::string& Text);
