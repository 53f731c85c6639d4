#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/unitOptionsList.h"
#include "base/unitResultCodes.h"
#include "base/unitStrUtils.h"
#include "desktop/engine/unitScriptWebRoutines.h"
#include "desktop/engine/unitTmlScriptAPI.h"
#include "desktop/engine/unitTmlScriptExtension.h"
#include "platform/image/ImageCodecs.h"
#include "platform/rtl/SysUtils.h"
#include "tests/support/Deadline.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestSupport.h"

namespace {

// Runs one script as the "Script" child of a template node and returns the
// node's expansion; the error message when the run fails.
std::string RunRule(const std::string& program, TOptionsList* vars = nullptr,
                    std::shared_ptr<TTmlRunControl> control = nullptr) {
    RegisterTmlScriptAPI();
    TDataList tree;
    tree.ItemByPath("Rule", '~', true)->SetAsString("");
    tree.ItemByPath("Rule~Script~Text", '~', true)->SetAsString(program);
    TTmlProcessor p(65536, 32768);
    p.Separator = "~";
    if (control) p.RunControl = control;
    p.SetTemplate(&tree);
    if (!p.Execute("Rule", vars, false)) return "ERROR: " + p.ErrorInfo.Message;
    return p.GetOutput();
}

TEST(ScriptAPI, ConstantsAndSmallRoutines) {
    EXPECT_EQ(
        RunRule("begin TemplateText := IntToStr(icoBarcode) + ',' + IntToStr(icoInvalid) + ',' +\n"
                " IntToStr(resOtherError - resCustomError) + ',' + optHTML + ',' + "
                "IntToStr(ikError) +\n"
                " ',' + IntToStr(HTTP_STATUS_NOT_FOUND) + ',' + "
                "IntToStr(ERROR_INTERNET_CONNECTION_RESET) +\n"
                " ',' + IntToStr(errGroupNameNotAllowed) + ',' + IntToStr(DB_QUERY_FAILED); end."),
        "46,8,0,HTML,2,404,12031,921,5");
    EXPECT_EQ(RunRule("function B(v: boolean): string; begin if v then Result := 'True' else "
                      "Result := 'False'; end;\n"
                      "begin TemplateText := IntToStr(WideCharOrd('', 1)) + ',' + "
                      "IntToStr(WideStringLength('abc')) +\n"
                      " ',' + B(ExecRegExpr('[', 'x')) + ',' + B(ExecRegExpr('^a.c$', 'abc')) +\n"
                      " ',' + B(CheckMask('file.txt', '*.txt')) + ',' + "
                      "GetDomain('HTTP://WWW.Host.COM:81/x', true) +\n"
                      " ',' + GetDomain('host/x', false) + ',' + IntToHex(255, 4) + ',' + "
                      "ExtractFileExt('a/b.tar.gz') +\n"
                      " ',' + EncodeStr('a%b') + ',' + GetField('a;b;c', 2, ';') + ',' + "
                      "CopyRange('abcdef', 2, 4); end."),
              "-1,3,False,True,True,host.com,host,00FF,.gz,a%25b,c,bcd");
    // A user's own whole-value check, with a comment that names the end.
    EXPECT_EQ(RunRule("begin if ExecRegExpr('^[0-9]{4}\\Z(?# year, then the end: \\Z)', '2024') "
                      "then TemplateText := 'valid'; end."),
              "valid");
}

TEST(ScriptAPI, RegularExpressionLimitIsAnErrorTheTemplateReports) {
    std::string r = RunRule(
        "begin if ExecRegExpr('^(a+)+$', StringOfChar('a', 40) + '!') then "
        "TemplateText := 'matched'; end.");
    EXPECT_EQ(r.rfind("ERROR: Runtime error: \r\n", 0), 0u) << r;
    EXPECT_NE(r.find("too complex"), std::string::npos) << r;
}

TEST(ScriptAPI, ExternalObjectsOutliveTheScript) {
    ExternalObjects::Clear();
    EXPECT_EQ(RunRule("var o: TOptionsList; m: TMemoryStream;\n"
                      "begin\n"
                      "  o := AddOptionsList('cache'); o.Items['k'] := 'v';\n"
                      "  if AddOptionsList('CACHE') <> o then RaiseException(erCustomError, 'not "
                      "the same');\n"
                      "  if GetStringList('cache') <> nil then RaiseException(erCustomError, "
                      "'wrong class');\n"
                      "  m := AddMemoryStream('blob'); m.Write('abc', 3);\n"
                      "  AddStringList('A').Add('line');\n"
                      "  TemplateText := GetStringList('a').Text;\n"
                      "end."),
              "line\r\n");
    // A later script of another processor sees the same objects.
    EXPECT_EQ(
        RunRule(
            "begin TemplateText := GetOptionsList('cache').Items['k'] + "
            "IntToStr(GetMemoryStream('blob').Size);\n"
            "  DelOptionsList('cache');\n"
            "  if GetOptionsList('cache') = nil then TemplateText := TemplateText + ' gone';\n"
            "  if AddOptionsList('cache').Count = 0 then TemplateText := TemplateText + ' fresh';\n"
            "end."),
        "v3 gone fresh");
    // The memory stream is the script library's class, usable wherever a TStream is.
    TStream* s = ExternalObjects::GetMemoryStream("blob");
    ASSERT_NE(s, nullptr);
    EXPECT_NE(dynamic_cast<Classes::TMemoryStream*>(s), nullptr);
    ExternalObjects::Clear();
}

TEST(ScriptAPI, TemplateRoutinesAndErrorTexts) {
    TOptionsList vars;
    EXPECT_EQ(RunRule("var v: TOptionsList; i, lc, t: string; r: integer;\n"
                      "begin\n"
                      "  v := TOptionsList.Create;\n"
                      "  i := 'Size: 12 MB'; lc := i; t := 'Size: {{s|1|5|#}} MB';\n"
                      "  r := ExtractVarsByTemplate(i, lc, t, v, 1);\n"
                      "  TemplateText := IntToStr(r) + ' ' + InsertVarsByTemplate('[{{s}}]', v, "
                      "true) + ' ' +\n"
                      "    RemoveVars('x{{a}}y') + ' ' + GetTinyErrorString(resOK, 0);\n"
                      "  v.Free;\n"
                      "end.",
                      &vars),
              std::string("12 [12] xy ") + GetTinyErrorString(0, 0));
}

TEST(ScriptAPI, XmlRoundTripFromScript) {
    auto dir = std::filesystem::temp_directory_path() / ("mv_xml_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "pad.xml").string();
    TOptionsList vars;
    vars.SetItems("file", file);
    EXPECT_EQ(
        RunRule("var o, back: TOptionsList; ms: TMemoryStream; e: TXMLError;\n"
                "begin\n"
                "  o := TOptionsList.Create; back := TOptionsList.Create;\n"
                "  o.Items['Program_Info/Program_Name'] := 'Editor';\n"
                "  e := OptionsToXMLFile(o, VarsList.Items['file'], 'XML_DIZ_INFO');\n"
                "  if e <> XML_NOERROR then RaiseException(erCustomError, 'write');\n"
                "  if XMLFileToOptions(VarsList.Items['file'], back, nil) = XML_NOERROR then\n"
                "    TemplateText := back.Items['Program_Info/Program_Name'];\n"
                "  ms := TMemoryStream.Create;\n"
                "  ms.Write('<r><a>1</a></r>', 15); ms.Position := 0;\n"
                "  if XMLStreamToOptions(ms, back, nil, true) = XML_NOERROR then\n"
                "    TemplateText := TemplateText + ' ' + back.Items['a'];\n"
                "  ms.Clear; ms.Write('<r>', 3); ms.Position := 0;\n"
                "  if XMLStreamToOptions(ms, back, nil, true) = XML_PARSEERROR then TemplateText "
                ":= TemplateText + ' bad';\n"
                "  o.Free; back.Free; ms.Free;\n"
                "end.",
                &vars),
        "Editor 1 bad");
    std::filesystem::remove_all(dir);
}

// ---- downloads ------------------------------------------------------------------------

class Downloads : public ::testing::Test {
protected:
    Downloads() : server([this](const FakeRequest& r) { return Answer(r); }) {}

    FakeReply Answer(const FakeRequest& r) {
        if (r.uri == "/page")
            return FakeHttpServer::Response(
                200, "<html><head></head><body><a href=\"x.html\">X</a></body></html>");
        if (r.uri == "/moved")
            return FakeHttpServer::Response(302, "", "Location: " + server.Url("/page") + "\r\n",
                                            "Found");
        if (r.uri == "/tofile")
            return FakeHttpServer::Response(302, "", "Location: file:///etc/passwd\r\n", "Found");
        if (r.uri == "/refresh")
            return FakeHttpServer::Response(200, "<meta http-equiv=\"refresh\" content=\"0; url=" +
                                                     server.Url("/page") + "\">");
        if (r.uri == "/big") return FakeHttpServer::Response(200, std::string(300000, 'b'));
        if (r.uri == "/slow") {
            FakeReply f(FakeHttpServer::Response(200, "", "", "OK").substr(0, 20));
            f.holdMs = 2 * testsupport::kEventDeadlineMs;  // longer than the test waits
            return f;
        }
        if (r.uri == "/zip")
            return FakeHttpServer::Response(200, std::string("PK\x03\x04zipdata", 11));
        return FakeHttpServer::Response(404, "nope", "", "Not Found");
    }

    FakeHttpServer server;
};

TEST_F(Downloads, PagesRedirectsAndSizes) {
    int32_t rc = 0, ec = 0;
    EXPECT_EQ(HTTPDownload("", rc, ec, 1000), "");
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(ec, 12005);
    EXPECT_EQ(HTTPDownload("file:///etc/passwd", rc, ec, 1000), "");
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(ec, 12006);

    EXPECT_NE(HTTPDownload(server.Url("/moved"), rc, ec, 5000).find("x.html"), std::string::npos);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(HTTPDownload(server.Url("/refresh"), rc, ec, 5000).find("x.html"), std::string::npos);
    // A redirect off the web is not followed.
    EXPECT_EQ(HTTPDownload(server.Url("/tofile"), rc, ec, 5000), "");
    EXPECT_EQ(rc, 2);
    // The page size limit keeps the first 262144 bytes.
    EXPECT_EQ(HTTPDownload(server.Url("/big"), rc, ec, 5000).size(), 262144u);
    EXPECT_EQ(HTTPGetSize(server.Url("/big"), rc, ec, 5000), 300000);

    std::string header;
    std::string all = HTTPDownloadAll(server.Url("/page"), rc, ec, 5000, 0, header);
    EXPECT_NE(header.find("Content-Length"), std::string::npos);
    EXPECT_EQ(HTTPDownloadAll(server.Url("/big"), rc, ec, 5000, 1000, header).size(), 1000u);

    std::string ext;
    GetFileExt(HTTPDownload(server.Url("/zip"), rc, ec, 5000), ext);
    EXPECT_EQ(ext, "application/zip");

    std::string es, sl;
    EXPECT_EQ(HTTPGetSizeSL(server.Url("/big"), rc, ec, 5000, es, sl), 300000);
    EXPECT_NE(sl.find(" Starting the HTTPGetSize\r\n"), std::string::npos);
    EXPECT_NE(sl.find(" Received Size 300000\r\n"), std::string::npos);

    std::string out;
    ScriptHTTPCheckOnRedirect(server.Url("/moved"), rc, ec, 5000, out);
    EXPECT_EQ(out, server.Url("/page"));
}

TEST_F(Downloads, FilesAreCappedAndStreamsChecked) {
    auto dir = std::filesystem::temp_directory_path() / ("mv_dl_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "page.html").string();
    int32_t rc = 0, ec = 0;
    HTTPDownloadToFile(server.Url("/page"), rc, ec, 5000, file);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(LoadFileToString(file).find("x.html"), std::string::npos);

    const int64_t saved = GetScriptDownloadLimit();
    SetScriptDownloadLimit(100000);
    const std::string big = (dir / "big.bin").string();
    HTTPDownloadToFile(server.Url("/big"), rc, ec, 5000, big);
    SetScriptDownloadLimit(saved);
    EXPECT_EQ(rc, 100);
    EXPECT_EQ(ec, 50);
    EXPECT_FALSE(FileExists(big));

    HTTPDownloadToStream(server.Url("/page"), rc, ec, 5000, nullptr);
    EXPECT_EQ(rc, 100);
    EXPECT_EQ(ec, 501);
    std::filesystem::remove_all(dir);
}

TEST_F(Downloads, ScriptsDownloadAndCancelEndsTheWait) {
    TOptionsList vars;
    vars.SetItems("url", server.Url("/page"));
    EXPECT_EQ(
        RunRule("var rc, ec: integer; s, e, h: string; ms: TMemoryStream; mo: TMultiOptions;\n"
                "begin\n"
                "  s := HTTPDownloadEx(VarsList.Items['url'], rc, ec, 5000, e);\n"
                "  ms := TMemoryStream.Create;\n"
                "  HTTPDownloadToStreamAll(VarsList.Items['url'], rc, ec, 5000, ms, h);\n"
                "  mo := TMultiOptions.Create;\n"
                "  GetLinkListOnPageByURL(VarsList.Items['url'], s, mo);\n"
                "  TemplateText := IntToStr(rc) + ' ' + IntToStr(ms.Size) + ' ' + "
                "mo[0].Items['Link'] + ' ' +\n"
                "    mo[0].Items['Anchor'] + ' ' + mo[0].Items['Type'];\n"
                "  ms.Free; mo.Free;\n"
                "end.",
                &vars),
        "0 61 x.html X 0");

    auto control = std::make_shared<TTmlRunControl>();
    std::thread canceller([control] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        control->Cancel();
    });
    vars.SetItems("url", server.Url("/slow"));
    auto start = std::chrono::steady_clock::now();
    std::string r = RunRule(
        "var rc, ec: integer; begin HTTPDownload(VarsList.Items['url'], rc, "
        "ec, " +
            std::to_string(2 * testsupport::kEventDeadlineMs) + "); end.",
        &vars, control);
    canceller.join();
    EXPECT_TRUE(testsupport::EndedWithinDeadline(start));
    EXPECT_NE(r.find("Script stopped: the run was cancelled"), std::string::npos)
        << "[" << r << "]";
}

TEST(ScriptAPI, LinksAndImagesOfAPage) {
    TMultiOptions mo;
    EXPECT_TRUE(GetLinkListOnPageByURL(
        "http://h/",
        "<!-- <a href='hidden'>h</a> --><a href='x.html'>Go &nbsp;on</a><A\tHREF=\"y\"><b></b></a >"
        "<a name=n>no link</a><img src='p.png' alt='P'><img alt=\"only\"><IMG SRC=\"q.gif\">",
        &mo));
    ASSERT_EQ(mo.Count(), 4);
    EXPECT_EQ(mo.Items(0)->Items("Link"), "x.html");
    EXPECT_EQ(mo.Items(0)->Items("Anchor"), "Go  on");
    EXPECT_EQ(mo.Items(0)->Items("Type"), "0");
    EXPECT_EQ(mo.Items(1)->Items("Link"), "y");
    EXPECT_EQ(mo.Items(1)->IndexOfName("Anchor"), -1);
    EXPECT_EQ(mo.Items(2)->Items("Link"), "p.png");
    EXPECT_EQ(mo.Items(2)->Items("Anchor"), "P");
    EXPECT_EQ(mo.Items(2)->Items("Type"), "1");
    EXPECT_EQ(mo.Items(3)->Items("Link"), "q.gif");
    TMultiOptions none;
    EXPECT_TRUE(GetLinkListOnPageByURL("", "<a href='x'>x</a>", &none));
    EXPECT_EQ(none.Count(), 0);
}

TEST(ScriptAPI, ContentTypesAndCharacterRanges) {
    struct {
        std::string data;
        const char* want;
    } cases[] = {
        {std::string("PK\x03\x04rest", 8), "application/zip"},
        {"\xEF\xBB\xBF<?xml version='1.0'?><a/>", "application/xml"},
        {"  <RSS>", "application/xml"},
        {"<html><head></head></html>", "text/html"},
        {"Rar!xxx", "application/rar"},
        {"MZ\x90", "application/x-executable"},
        {"plain words", "unknown"},
    };
    for (const auto& c : cases) {
        std::string ext;
        GetFileExt(c.data, ext);
        EXPECT_EQ(ext, c.want) << c.data;
    }
    EXPECT_TRUE(CheckCharsRange("ab-1", "alphanumeric", "-"));
    EXPECT_TRUE(CheckCharsRange("", "digits", ""));
    EXPECT_FALSE(CheckCharsRange("1a", "digits", ""));
    EXPECT_TRUE(CheckCharsRange("abc", "alpha", ""));
    EXPECT_FALSE(CheckCharsRange("abc", "Alpha", ""));
}

TEST(ScriptAPI, ImageTypeSizeAndResize) {
    MvImage::TBitmap b;
    b.Width = 100;
    b.Height = 50;
    b.Pixels.assign(100 * 50 * 3, 90);
    std::string bmp, gif;
    ASSERT_TRUE(MvImage::EncodeBMP(b, bmp));
    ASSERT_TRUE(MvImage::EncodeGIF(b, gif));
    TStringStream s(bmp);
    std::string ext = "none";
    int32_t x = 0, y = 0;
    GetImageProperties(&s, ext, x, y, false);
    EXPECT_EQ(ext, "bmp");
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    TStringStream shortStream(std::string(30, 'B'));
    ext = "keep";
    GetImageProperties(&shortStream, ext, x, y, false);
    EXPECT_EQ(ext, "keep");
    EXPECT_EQ(x, -1);
    TStringStream g(gif);
    GetImageProperties(&g, ext, x, y, false);
    EXPECT_EQ(ext, "gif");
    EXPECT_EQ(y, 50);
    EXPECT_FALSE(IsGifAnimated(&g));

    auto dir = std::filesystem::temp_directory_path() / ("mv_img_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.bmp").string(), out = (dir / "out.bmp").string(),
                      outGif = (dir / "out.gif").string(), inGif = (dir / "in.gif").string();
    SaveStringToFile(bmp, in);
    SaveStringToFile(gif, inGif);
    int32_t rc = 0, ec = 0;
    EXPECT_EQ(ResizeImage(in, out, 40, 30, rc, ec), 0);
    MvImage::TImageInfo info;
    ASSERT_TRUE(MvImage::ReadImageInfo(LoadFileToString(out), info));
    EXPECT_EQ(info.Width, 40);
    EXPECT_EQ(info.Height, 30);
    EXPECT_EQ(ResizeImageTo(inGif, outGif, "gif", 20, 10, rc, ec), 0);
    ASSERT_TRUE(MvImage::ReadImageInfo(LoadFileToString(outGif), info));
    EXPECT_EQ(info.Format, "gif");
    EXPECT_EQ(info.Width, 20);

    EXPECT_EQ(ResizeImage((dir / "missing.bmp").string(), out, 4, 4, rc, ec), -1);
    EXPECT_EQ(rc, 100);
    EXPECT_EQ(ec, 101);
    EXPECT_EQ(ResizeImage(inGif, out, 4, 4, rc, ec), -1);  // not a bitmap
    EXPECT_EQ(ec, 106);
    EXPECT_EQ(ResizeImage(in, out, 100000, 100000, rc, ec), -1);  // beyond the size limit
    EXPECT_EQ(ec, 52);
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// A one-connection FTP server that knows one file's size.
class FakeFtp {
public:
    explicit FakeFtp(bool acceptLogin) : FLogin(acceptLogin) {
        FListen = testsupport::ListenLoopback(1, FPort);
        FThread = std::thread([this] { Serve(); });
    }
    ~FakeFtp() { Finish(); }
    // Ends the server and gives the commands it received.
    std::vector<std::string> Finish() {
        if (FThread.joinable()) {
            ::shutdown(FListen, SHUT_RDWR);
            FThread.join();
            ::close(FListen);
        }
        return Commands;
    }
    int Port() const { return FPort; }
    std::vector<std::string> Commands;

private:
    void Serve() {
        int fd = ::accept(FListen, nullptr, nullptr);
        if (fd < 0) return;
        auto send = [&](const std::string& s) { (void)!::write(fd, s.data(), s.size()); };
        send("220-Welcome\r\n220 ready\r\n");
        std::string buf;
        char c;
        while (::read(fd, &c, 1) == 1) {
            if (c != '\n') {
                buf += c;
                continue;
            }
            if (!buf.empty() && buf.back() == '\r') buf.pop_back();
            Commands.push_back(buf);
            std::string cmd = buf.substr(0, 4);
            if (cmd == "USER")
                send("331 password please\r\n");
            else if (cmd == "PASS")
                send(FLogin ? "230 logged in\r\n" : "530 not logged in\r\n");
            else if (cmd == "TYPE")
                send("200 binary\r\n");
            else if (buf == "SIZE /pub/file.zip")
                send("213 123456\r\n");
            else if (cmd == "SIZE")
                send("550 no such file\r\n");
            else if (cmd == "QUIT") {
                send("221 bye\r\n");
                break;
            }
            buf.clear();
        }
        ::close(fd);
    }
    bool FLogin;
    int FListen = -1, FPort = 0;
    std::thread FThread;
};

TEST(ScriptAPI, FtpSizes) {
    struct {
        bool login;
        const char* path;
        int32_t size, rc, ec;
    } cases[] = {
        {true, "/pub/file.zip", 123456, 0, 0},
        {true, "/pub/none.zip", 0, 6, 550},
        {false, "/pub/file.zip", 0, 6, 530},
    };
    for (const auto& c : cases) {
        FakeFtp ftp(c.login);
        int32_t rc = 0, ec = 0;
        std::string url = "ftp://user:secret@127.0.0.1:" + std::to_string(ftp.Port()) + c.path;
        EXPECT_EQ(HTTPGetSize(url, rc, ec, 3000), c.size) << c.path;
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(ec, c.ec);
    }
    FakeFtp ftp(true);
    int32_t rc = 0, ec = 0;
    EXPECT_EQ(HTTPGetSize("FTP://who:pw@127.0.0.1:" + std::to_string(ftp.Port()) + "/pub/file.zip",
                          rc, ec, 3000),
              123456);
    // The URL's own login is not used.
    std::vector<std::string> cmds = ftp.Finish();
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(cmds[0], "USER anonymous");
    EXPECT_EQ(cmds[1], "PASS anonymous@");
}

}  // namespace

namespace {

// Declarations and compiled programs are shared by every processor; check
// threads of several editor windows run rules at the same time.
TEST(ScriptAPI, RulesRunInParallelThreads) {
    RegisterTmlScriptAPI();
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &good] {
            for (int i = 0; i < 25; ++i) {
                TOptionsList vars;
                vars.SetItems("n", std::to_string(t * 100 + i));
                // Half the texts are shared (cached), half new (compiled).
                std::string text =
                    "begin TemplateText := GetDomain('http://WWW.A' + VarsList.Items['n'] + "
                    "'.com', true); end.";
                if (i % 2) text += "{" + std::to_string(t) + "-" + std::to_string(i) + "}";
                if (RunRule(text, &vars) == "a" + std::to_string(t * 100 + i) + ".com") ++good;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 100);
}

}  // namespace
