// URL splitting, request heads and response heads of the HTTP transport, as text.
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_socket.h"
#include "platform/url.h"

namespace {

using Tokens = std::vector<std::string>;

// With skip off, an empty token becomes the replacement text wherever it stands: before the first
// delimiter, between two, or after the last. So "a,b," gives a, b and x, and with skip on just a
// and b.
TEST(TokenizeTest, EmptyTokensAreSkippedOrReplaced)
{
    struct Case {
        std::string text;
        bool skip;
        Tokens expected;
    };
    const std::vector<Case> cases = {
        {"a,,b", true, {"a", "b"}},
        {"a,,b", false, {"a", "x", "b"}},
        {"a,b,", false, {"a", "b", "x"}},
        {"a,b,", true, {"a", "b"}},
        {",a", false, {"x", "a"}},
        {"abc", true, {"abc"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokenize(c.text, ",", c.skip, "x"), c.expected) << c.text << " skip=" << c.skip;

    // An empty text and an empty delimiter set are both refused with the same message, so the
    // caller cannot tell from it which one was empty.
    for (const auto& [text, delimiters] : std::vector<std::pair<std::string, std::string>>{{"", ","}, {"a", ""}}) {
        try {
            tokenize(text, delimiters, true, "");
            // Reached when tokenize returned normally; ADD_FAILURE lets the other pair still run.
            ADD_FAILURE() << "no exception for '" << text << "' / '" << delimiters << "'";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "tokenize: empty string");
        }
    }
}

TEST(SplitUrlTest, SplitsOrRefuses)
{
    struct Case {
        std::string url;
        bool ok;
        std::string host;
        int port;
        std::string path;
    };
    // Repeated slashes in the path shrink to one, a slash at the end goes, and bytes such as a
    // space or UTF-8 are percent-encoded. A port that is no number gives 0 and two ports give the
    // default 80, both accepted, while 70000 is refused as it is over 65535. Line breaks are
    // refused too: the path goes into the request line, where a break would start a new header.
    const std::vector<Case> cases = {
        {"http://host/dir//file.mp4?x=1", true, "host", 80, "/dir/file.mp4?x=1"},
        {"http://host:8080", true, "host", 8080, ""},
        {"http://host/dir/", true, "host", 80, "/dir"},
        {"http://host:abc/x", true, "host", 0, "/x"},
        {"http://host:1:2/x", true, "host", 80, "/x"},
        {"http://host/a b/\xE4\xB8\xAD.mp4", true, "host", 80, "/a%20b/%E4%B8%AD.mp4"},
        {"http://host/a\r\nX-Injected: 1", false, "", 0, ""},
        {"http://host/a\nb", false, "", 0, ""},
        {"http://ho st/x", false, "", 0, ""},
        {"http://host:70000/x", false, "", 0, ""},
        {"https://host/x", false, "", 0, ""},
        {"HTTP://host/x", true, "host", 80, "/x"},
        // An empty host never lets the next segment or the port pass for it.
        {"http://", false, "", 0, ""},
        {"http:///x/y.mp4", false, "", 0, ""},
        {"http://:80/x", false, "", 0, ""},
        {"http://:80", false, "", 0, ""},
        {"", false, "", 0, ""},
        {"http://" + std::string(125, 'h') + "/x", false, "", 0, ""},  // with ":80" over 127
        {"http://host/" + std::string(1100, 'p'), false, "", 0, ""},
    };
    for (const auto& c : cases) {
        UrlParts parts;
        ASSERT_EQ(SplitUrl(c.url, parts), c.ok) << c.url;
        if (!c.ok)
            continue;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
    }
}

TEST(ResolveLocationTest, RelativeLocationsTakeTheCurrentUrl)
{
    UrlParts current;
    ASSERT_TRUE(SplitUrl("http://media.example:8080/dir/file.mp4?k=1", current));
    // "//cdn.example/y" keeps the scheme and drops port 8080, "next.mp4" replaces the last segment
    // together with the query, and "?k=2" keeps the path. An empty location stays empty rather
    // than naming the current page again.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://other:81/x", "http://other:81/x"},
        {"//cdn.example/y", "http://cdn.example/y"},
        {"/root/z.mp4", "http://media.example:8080/root/z.mp4"},
        {"next.mp4", "http://media.example:8080/dir/next.mp4"},
        {"?k=2", "http://media.example:8080/dir/file.mp4?k=2"},
        {"", ""},
    };
    for (const auto& [location, expected] : cases)
        EXPECT_EQ(ResolveLocation(current, location), expected) << location;
}

TEST(SameServerTest, HostIgnoringCaseAndPort)
{
    // A missing port equals 80, so the first pair matches. Hosts are compared as whole text: one
    // that merely begins with the other is different, and localhost is not taken for 127.0.0.1.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"http://svc.example/a", "http://SVC.Example:80/b?x", true},
        {"http://svc.example/a", "http://svc.example:8080/a", false},
        {"http://svc.example/a", "http://svc.example.evil/a", false},
        {"http://127.0.0.1:81/", "http://localhost:81/", false},
    };
    for (const auto& [first, second, same] : cases) {
        UrlParts a;
        UrlParts b;
        ASSERT_TRUE(SplitUrl(first, a));
        ASSERT_TRUE(SplitUrl(second, b));
        EXPECT_EQ(IsSameServer(a, b), same) << first << " " << second;
    }
}

// The part of the head that the expected requests share. It begins with the space after the target
// and stops after "Host: ", so each case supplies its own host and port.
const std::string kHeadMiddle =
    " HTTP/1.1\r\nAccept: */*\r\nConnection: Keep-Alive\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 4.01; Windows CE)\r\nHost: ";

CHttpSocket SocketFor(const std::string& url, bool viaProxy, const std::string& body = {})
{
    UrlParts parts;
    EXPECT_TRUE(SplitUrl(url, parts)) << url;
    CHttpSocket socket;
    socket.SetTarget(parts);
    if (viaProxy)
        socket.SetProxy("127.0.0.1", 3128);
    // An empty body has length 0 and leaves the request a GET; a body turns it into a POST.
    socket.SetBody(body.data(), static_cast<int>(body.size()));
    return socket;
}

TEST(RequestHeadTest, GoldenHeads)
{
    struct Case {
        std::string name;
        std::string url;
        bool proxy;
        std::string body;
        int start;
        int end;
        std::string expected;
    };
    // The 8 is needed because the text contains a zero byte, at which the string would otherwise
    // end.
    const std::string post{"MORVA\x01\0x", 8};
    // A start and end of 0 mean no Range header. A direct request has just the path, with "/" for
    // an empty one; a proxy gets the full URL with its port, and there the empty path stays empty.
    // The POST case asks for 0 to 102399 but must send no Range, just a Content-Length of 8 and
    // the body after the blank line.
    const std::vector<Case> cases = {
        {"ranged GET", "http://h/v/a.mp4", false, "", 0, 102399,
         "GET /v/a.mp4" + kHeadMiddle + "h:80\r\nCache-Control:no-store\r\nCache-Control:no-cache"
                                        "\r\nRange: bytes=0-102399\r\n\r\n"},
        {"GET without range", "http://h:8080", false, "", 0, 0,
         "GET /" + kHeadMiddle + "h:8080\r\nCache-Control:no-store\r\nCache-Control:no-cache\r\n\r\n"},
        {"proxy, empty path", "http://h:8080", true, "", 0, 0,
         "GET http://h:8080" + kHeadMiddle + "h:8080\r\nCache-Control:no-store\r\nCache-Control:no-cache\r\n\r\n"},
        {"proxy with path", "http://h/x?a=1&b=2", true, "", 100, 199,
         "GET http://h:80/x?a=1&b=2" + kHeadMiddle +
             "h:80\r\nCache-Control:no-store\r\nCache-Control:no-cache\r\nRange: bytes=100-199\r\n\r\n"},
        {"POST carries its whole body and no range", "http://h/svc", false, post, 0, 102399,
         "POST /svc" + kHeadMiddle + "h:80\r\nCache-Control:no-store\r\nCache-Control:no-cache"
                                     "\r\nContent-Length: 8\r\n\r\n" + post},
    };
    for (const auto& c : cases) {
        CHttpSocket socket = SocketFor(c.url, c.proxy, c.body);
        EXPECT_EQ(socket.BuildRequest(c.start, c.end), c.expected) << c.name;
    }
}

struct FeedResult {
    int result = 0;
    int status = 0;
    int total = 0;
};

// Feeds the pieces in turn; the results of all but the last must ask for more.
FeedResult FeedPieces(CHttpSocket& socket, const std::vector<std::string>& pieces)
{
    // Keeps the last result, but the latest non-zero status and total, as a later piece may leave
    // them at 0 again.
    FeedResult out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        int status = 0;
        int total = 0;
        out.result = socket.Feed(pieces[i], status, total);
        if (status)
            out.status = status;
        if (total)
            out.total = total;
        // Codes such as kUnusable or kRedirect are expected with the last piece, so one that comes
        // sooner is reported here.
        if (i + 1 < pieces.size()) {
            EXPECT_GT(out.result, 0) << "piece " << i << " ended the exchange early";
        }
    }
    return out;
}

// Each case gives the range that was asked for along with the reply, because the same head can be
// right for one request and wrong for another: a 200 with 50 bytes is accepted for 0-9 and refused
// for 100-199.
TEST(ResponseHeadTest, HeadsFedInPieces)
{
    struct Case {
        std::string name;
        // A 206 must name a range that starts where the request did and ends within its total, and
        // its length must fit: 0-9 covers 10 bytes, so a Content-Length of 10 passes and 16 is
        // refused. 104-199 fails when 100 was asked for, and 0-102399/1000 ends past byte 999,
        // while 990-999/1000 ends exactly on it.
        int start;
        int end;
        // A piece may end inside a header name or inside the blank line, as in the first case, so
        // Feed must keep what it has read and look for the end of the head across calls.
        std::vector<std::string> pieces;
        int result;  // 1: a byte count, else the code
        // Stays 0 when the status line is refused or the head grows too long; a head refused for
        // other reasons still reports its code.
        int status;
        int total;
        // Tells a reply without a length from one whose length is 0, which contentLength alone
        // cannot.
        bool lengthKnown;
        int contentLength;
        std::string body;
    };
    // This line has over 1500 bytes, so the Content-Range after it lies beyond the first 1 KB of
    // the head and must still be found.
    const std::string padding = "X-Padding: " + std::string(1500, 'p') + "\r\n";
    // Repeated headers pass when they agree and fail when they differ. A line that starts with a
    // space or tab belongs to the header before it: a length of 4 continued with 9 is no number
    // and is refused, while a Content-Length folded into X-Note is no length at all, and the reply
    // is accepted with its length unknown. A chunked reply without a length is accepted too, and
    // Data still shows the chunk sizes.
    const std::vector<Case> cases = {
        {"206 in three pieces", 0, 9,
         {"HTTP/1.1 206 Partial Content\r\nContent-Ra", "nge: bytes 0-9/100\r\nContent-Length: 10\r\n\r",
          "\n0123456789"},
         1, 206, 100, true, 10, "0123456789"},
        {"206 that starts elsewhere", 100, 199,
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 104-199/1000\r\nContent-Length: 96\r\n\r\n"},
         CHttpSocket::kUnusable, 206, 0, false, 0, ""},
        {"206 of unknown total", 0, 9,
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/*\r\nContent-Length: 10\r\n\r\n0123456789"}, 1,
         206, 0, true, 10, "0123456789"},
        {"206 without a total", 100, 109,
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-109\r\nContent-Length: 10\r\n\r\nabc"}, 1,
         206, 0, true, 10, "abc"},
        {"206 without Content-Range", 100, 199,
         {"HTTP/1.1 206 Partial Content\r\nContent-Length: 100\r\n\r\n"}, CHttpSocket::kUnusable, 206, 0, false, 0,
         ""},
        {"200 for a range from 0", 0, 9, {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nabc"}, 1, 200, 50, true, 50,
         "abc"},
        {"200 for a range further on", 100, 199, {"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n"},
         CHttpSocket::kUnusable, 200, 0, false, 0, ""},
        {"status without reason phrase", 0, 9, {"HTTP/1.1 200\r\nContent-Length: 5\r\n\r\n"}, CHttpSocket::kUnusable,
         0, 0, false, 0, ""},
        {"404", 0, 9, {"HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\n"}, CHttpSocket::kUnusable, 404, 0, false,
         0, ""},
        {"no Content-Length", 0, 0, {"HTTP/1.1 200 OK\r\nContent-Type: a/b\r\n\r\nxyz"}, 1, 200, 0, false, 0, "xyz"},
        {"chunked", 0, 0, {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nxyz\r\n"}, 1, 200, 0, false, 0,
         "3\r\nxyz\r\n"},
        {"length named inside another header", 0, 0,
         {"HTTP/1.1 200 OK\r\nX-Note: Content-Length: 9\r\ncontent-length:   4\r\n\r\nabcd"}, 1, 200, 4, true, 4,
         "abcd"},
        {"206 whose range ends past its total", 0, 102399,
         {"HTTP/1.1 206 Partial Content\r\nContent-Length: 102400\r\nContent-Range: bytes 0-102399/1000\r\n\r\n"},
         CHttpSocket::kUnusable, 206, 0, false, 0, ""},
        {"206 whose range ends before it starts", 100, 199,
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-50/1000\r\nContent-Length: 100\r\n\r\n"},
         CHttpSocket::kUnusable, 206, 0, false, 0, ""},
        {"206 ending on its last byte", 990, 999,
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 990-999/1000\r\nContent-Length: 10\r\n\r\nabc"},
         1, 206, 1000, true, 10, "abc"},
        {"two different lengths", 0, 0,
         {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Length: 102400\r\n\r\n"}, CHttpSocket::kUnusable, 200,
         0, false, 0, ""},
        {"two lengths in one list", 0, 0, {"HTTP/1.1 200 OK\r\nContent-Length: 4, 9\r\n\r\nabcd"},
         CHttpSocket::kUnusable, 200, 0, false, 0, ""},
        {"a length that is no number", 0, 0, {"HTTP/1.1 200 OK\r\nContent-Length: 4x\r\n\r\nabcd"},
         CHttpSocket::kUnusable, 200, 0, false, 0, ""},
        {"one length repeated", 0, 0,
         {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\ncontent-length: 4, 4\r\n\r\nabcd"}, 1, 200, 4, true, 4, "abcd"},
        // A head whose framing contradicts itself leaves the body's extent unknown: refused.
        {"chunked with a length", 0, 9,
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/100\r\nTransfer-Encoding: chunked\r\n"
          "Content-Length: 10\r\n\r\na\r\n0123456789\r\n0\r\n\r\n"},
         CHttpSocket::kUnusable, 206, 0, false, 0, ""},
        {"a length before a transfer coding", 0, 0,
         {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nTransfer-Encoding: gzip, chunked\r\n\r\nabcd"},
         CHttpSocket::kUnusable, 200, 0, false, 0, ""},
        {"an empty transfer coding with a length", 0, 0,
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\nContent-Length: 4\r\n\r\nabcd"}, CHttpSocket::kUnusable, 200,
         0, false, 0, ""},
        {"two Content-Ranges that disagree", 0, 9,
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/100\r\nContent-Length: 10\r\n"
          "Content-Range: bytes 0-9/5000\r\n\r\n0123456789"},
         CHttpSocket::kUnusable, 206, 0, false, 0, ""},
        {"two ranges in one Content-Range", 0, 9,
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/100, bytes 0-9/100\r\nContent-Length: 10\r\n"
          "\r\n0123456789"},
         CHttpSocket::kUnusable, 206, 0, false, 0, ""},
        {"one Content-Range repeated", 0, 9,
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/100\r\nContent-Length: 10\r\n"
          "content-range:bytes 0-9/100\r\n\r\n0123456789"},
         1, 206, 100, true, 10, "0123456789"},
        {"a Content-Range that is no range", 0, 9,
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-x/100\r\nContent-Length: 10\r\n\r\n0123456789"},
         CHttpSocket::kUnusable, 206, 0, false, 0, ""},
        {"a total that is no number", 0, 9,
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/1x0\r\nContent-Length: 10\r\n\r\n0123456789"},
         CHttpSocket::kUnusable, 206, 0, false, 0, ""},
        {"206 whose length is not its range's", 0, 99,
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9/100\r\nContent-Length: 16\r\n\r\n"
          "a\r\n0123456789\r\n"},
         CHttpSocket::kUnusable, 206, 0, false, 0, ""},
        {"a length continued on a folded line", 0, 0,
         {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n 9\r\n\r\nabcd"}, CHttpSocket::kUnusable, 200, 0, false, 0,
         ""},
        {"a length folded into another header", 0, 0,
         {"HTTP/1.1 200 OK\r\nX-Note: a\r\n Content-Length: 4\r\n\r\nabcd"}, 1, 200, 0, false, 0, "abcd"},
        {"a folded line gives its header more text", 0, 0,
         {"HTTP/1.1 200 OK\r\nX-Note: a\r\n\tmore\r\nContent-Length: 4\r\n\r\nabcd"}, 1, 200, 4, true, 4, "abcd"},
        {"two places to go", 0, 0,
         {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:8080/a\r\nLocation: http://127.0.0.1:8080/b\r\n\r\n"},
         CHttpSocket::kUnusable, 302, 0, false, 0, ""},
        {"one place named twice", 0, 0,
         {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:8080/a\r\nlocation:http://127.0.0.1:8080/a\r\n\r\n"},
         CHttpSocket::kRedirect, 302, 0, false, 0, ""},
        {"a redirect with a length and a transfer coding", 0, 0,
         {"HTTP/1.1 302 Found\r\nLocation: /a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"},
         CHttpSocket::kUnusable, 302, 0, false, 0, ""},
        {"a status of four digits", 0, 0, {"HTTP/1.1 0200 OK\r\nContent-Length: 4\r\n\r\nabcd"},
         CHttpSocket::kUnusable, 0, 0, false, 0, ""},
        // A Content-Range means nothing in a 200: the whole body is the resource.
        {"200 with a Content-Range", 0, 0,
         {"HTTP/1.1 200 OK\r\nContent-Range: bytes 0-9/100\r\nContent-Length: 4\r\n\r\nabcd"}, 1, 200, 4, true, 4,
         "abcd"},
        {"head over 1 KB", 0, 3, {"HTTP/1.1 206 Partial Content\r\n" + padding, "Content-Range: bytes 0-3/4\r\nContent-Length: 4\r\n\r\nabcd"},
         1, 206, 4, true, 4, "abcd"},
        {"head over 20 KB", 0, 3,
         {"HTTP/1.1 200 OK\r\n", std::string(10000, 'a'), std::string(10000, 'b'), std::string(1000, 'c')},
         CHttpSocket::kUnusable, 0, 0, false, 0, ""},
    };
    // In the last case the first three pieces make 17 + 10000 + 10000 = 20017 bytes, below 20480,
    // so Feed must still ask for more; another 1000 make 21017 and the head is refused.
    for (const auto& c : cases) {
        CHttpSocket socket = SocketFor("http://127.0.0.1:8080/f", false);
        // The text is not needed, but the call has to come before Feed: it sets the range against
        // which the head is checked.
        socket.BuildRequest(c.start, c.end);
        const FeedResult got = FeedPieces(socket, c.pieces);
        if (c.result == 1) {
            EXPECT_GT(got.result, 0) << c.name;
        } else {
            EXPECT_EQ(got.result, c.result) << c.name;
        }
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_EQ(got.total, c.total) << c.name;
        EXPECT_EQ(socket.LengthKnown(), c.lengthKnown) << c.name;
        EXPECT_EQ(socket.GetContentLength(), c.contentLength) << c.name;
        if (c.result == 1) {
            EXPECT_EQ(std::string(socket.Data(), static_cast<std::size_t>(socket.Available())), c.body) << c.name;
        }
    }
}

TEST(ResponseHeadTest, RedirectLocationIsFoundAnyCaseAndResolved)
{
    // The name matches in upper or lower case, and the space after the colon may be missing.
    // "/new/p" keeps the host and port 8080, and "next.mp4" lands in /d. A redirect without a
    // Location still returns kRedirect, with an empty location, so the caller has to check for
    // that.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HTTP/1.1 302 Found\r\nlocation: http://other:81/x\r\n\r\n", "http://other:81/x"},
        {"HTTP/1.1 301 Moved\r\nX-Long: " + std::string(1200, 'z') + "\r\nLOCATION:/new/p\r\n\r\n",
         "http://127.0.0.1:8080/new/p"},
        {"HTTP/1.1 302 Found\r\nLocation: next.mp4\r\n\r\n", "http://127.0.0.1:8080/d/next.mp4"},
        {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", ""},
    };
    for (const auto& [reply, expected] : cases) {
        CHttpSocket socket = SocketFor("http://127.0.0.1:8080/d/f.mp4", false);
        socket.BuildRequest(0, 99);
        int status = 0;
        int total = 0;
        EXPECT_EQ(socket.Feed(reply, status, total), CHttpSocket::kRedirect) << reply.substr(0, 40);
        EXPECT_EQ(socket.GetLocation(), expected);
    }
}

TEST(GatewayPageTest, OnlyTheUrlInsideATagOfAProxiedWmlReplyCounts)
{
    const std::string url = "127.0.0.1:8080/v?a=1&b=2";
    // Builds a complete reply whose Content-Length fits the body, so that a case depends on the
    // page and not on a wrong length.
    const auto wml = [](const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/vnd.wap.wml; charset=UTF-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string linkPage = "<wml><a href=\"http://" + url + "\">go</a></wml>";
    // In this page the ampersand is escaped, so a plain search for the URL that was asked for
    // would miss the link.
    const std::string escapedPage = "<wml><a href=\"http://127.0.0.1:8080/v?a=1&amp;b=2\">go</a></wml>";
    // The URL stands between tags, not inside one, so the page merely mentions it.
    const std::string textPage = "<wml><p>" + url + "</p></wml>";
    struct Case {
        std::string name;
        bool proxy;
        std::vector<std::string> pieces;
        int result;  // 1: an ordinary reply
    };
    const std::string whole = wml(linkPage);
    // The cut 20 bytes before the end falls inside the link: 14 of them are the closing quote and
    // markup, so the first piece stops at "v?a" and the second begins with "=1". Feed must ask for
    // more there and find the link once both pieces are in. The same page on a direct request is
    // an ordinary reply.
    const std::vector<Case> cases = {
        {"link to the URL", true, {whole}, CHttpSocket::kGatewayPage},
        {"link with escaped ampersands", true, {wml(escapedPage)}, CHttpSocket::kGatewayPage},
        {"URL in text only", true, {wml(textPage)}, 1},
        {"page in two pieces", true, {whole.substr(0, whole.size() - 20), whole.substr(whole.size() - 20)},
         CHttpSocket::kGatewayPage},
        {"direct request", false, {whole}, 1},
    };
    for (const auto& c : cases) {
        CHttpSocket socket = SocketFor("http://" + url, c.proxy);
        socket.BuildRequest(0, 0);
        const FeedResult got = FeedPieces(socket, c.pieces);
        if (c.result == 1) {
            EXPECT_GT(got.result, 0) << c.name;
            EXPECT_TRUE(socket.HeadParsed()) << c.name;
        } else {
            EXPECT_EQ(got.result, c.result) << c.name;
        }
    }
}

}  // namespace
