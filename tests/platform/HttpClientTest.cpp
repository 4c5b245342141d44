// The HTTP client against a real loopback HTTP(S) server: what goes on the
// wire, what comes back, connection reuse, trust and the masking trace.
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoopbackServer.h"
#include "TestLog.h"
#include "platform/KXLibCurl.h"
#include "support/TestEnv.h"

namespace {

using kxtest::CannedReply;
using kxtest::LoopbackServer;
using kxtest::RecordedRequest;
using kxtest::RefusingPort;
using kxtest::ScopedEnv;
using kxtest::ScopedLogFile;

constexpr const char* kContentType = "content-type: application/json";

// Headers the server adds to its own record of a request.
bool AddedByServer(const std::string& name) {
    return name == "remote_addr" || name == "remote_port" || name == "local_addr" ||
           name == "local_port";
}

std::string ResponseBody(const KXLibCurl& client) {
    size_t length = 0;
    const char* body = client.GetHttpResponse(length);
    return body == nullptr ? std::string("<none>") : std::string(body, length);
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(client_.KXLibCurlInit(kContentType)); }

    RecordedRequest OnlyRequest() const {
        const std::vector<RecordedRequest> requests = server_.Requests();
        EXPECT_EQ(1u, requests.size());
        return requests.empty() ? RecordedRequest() : requests.front();
    }

    // Declared first: the client (and its connections) go before the server.
    LoopbackServer server_;
    KXLibCurl client_;
};

// Init starts the list with the content type; a free ends the list, so only
// what is appended after it is sent.
TEST_F(HttpClientTest, SendsExactlyTheHeadersAppended) {
    ASSERT_TRUE(client_.KXLibCurlSendHttpReq(HTTP_REQ_GET, server_.Url("/x"), nullptr, 0));
    EXPECT_EQ(std::vector<std::string>{"application/json"}, OnlyRequest().Values("content-type"));
    ASSERT_TRUE(client_.KXLibCurlAppendHeader(0, "authorization: Bearer old"));
    client_.KXLibCurlFreeHttpHeaderList();
    ASSERT_TRUE(client_.KXLibCurlAppendHeader(0, "Metadata: true"));
    ASSERT_TRUE(client_.KXLibCurlAppendHeader(0, "authorization: Bearer tok.en-123"));
    ASSERT_TRUE(client_.KXLibCurlAppendHeader(0, "Accept: application/json"));
    ASSERT_TRUE(client_.KXLibCurlAppendHeader(0, kContentType));

    ASSERT_TRUE(
        client_.KXLibCurlSendHttpReq(HTTP_REQ_GET, server_.Url("/metadata/instance"), nullptr, 0));
    const RecordedRequest request = server_.Requests().back();
    EXPECT_EQ("GET", request.method);
    EXPECT_EQ("/metadata/instance", request.target);
    EXPECT_EQ(std::vector<std::string>{"true"}, request.Values("Metadata"));
    EXPECT_EQ(std::vector<std::string>{"Bearer tok.en-123"}, request.Values("Authorization"));
    EXPECT_EQ(std::vector<std::string>{"application/json"}, request.Values("Accept"));
    EXPECT_EQ(std::vector<std::string>{"application/json"}, request.Values("Content-Type"));

    std::set<std::string> names;
    for (const auto& header : request.headers) {
        if (!AddedByServer(header.first)) {
            names.insert(header.first);
        }
    }
    EXPECT_EQ(
        (std::set<std::string>{"accept", "authorization", "content-type", "host", "metadata"}),
        names);
}

// Each method sends exactly its body, NUL bytes included, never chunked nor
// announced with Expect. After a body request the bodyless methods send none;
// a bodyless PUT, POST or PATCH says so with a length of zero.
TEST_F(HttpClientTest, EachMethodSendsExactlyItsBody) {
    const std::string body = R"({"properties":{"creationData":{"createOption":"Copy"}}})";
    const std::string size = std::to_string(body.size());
    struct Case {
        int method;
        const char* name;
        std::string body;
        const char* length;  // "": none sent
        const char* answer;  // the answer's body as read, nullptr: not checked
    };
    const Case cases[] = {
        {HTTP_REQ_POST, "POST", body, size.c_str(), nullptr},
        {HTTP_REQ_PUT, "PUT", body, size.c_str(), nullptr},
        {HTTP_REQ_PATCH, "PATCH", body, size.c_str(), nullptr},
        {HTTP_REQ_DELETE, "DELETE", body, size.c_str(), nullptr},
        {HTTP_REQ_PUT, "PUT", std::string("ab\0cd", 5), "5", nullptr},
        {HTTP_REQ_GET, "GET", "", "", nullptr},
        {HTTP_REQ_DELETE, "DELETE", "", "", nullptr},
        {HTTP_REQ_HEAD, "HEAD", "", "", "<none>"},
        {HTTP_REQ_GET, "GET", "", "", "{}"},
        {HTTP_REQ_PUT, "PUT", "", "0", nullptr},
        {HTTP_REQ_POST, "POST", "", "0", nullptr},
        {HTTP_REQ_PATCH, "PATCH", "", "0", nullptr},
    };
    for (const Case& c : cases) {
        // A bodyless request passes no data at all, except POST's empty text.
        const char* data = c.body.empty() && c.method != HTTP_REQ_POST ? nullptr : c.body.data();
        ASSERT_TRUE(client_.KXLibCurlSendHttpReq(c.method, server_.Url("/r"), data, c.body.size()))
            << c.name;
        if (c.answer != nullptr) {
            EXPECT_EQ(c.answer, ResponseBody(client_)) << c.name;
        }
    }
    const std::vector<RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(std::size(cases), requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(c.name, requests[i].method) << i;
        EXPECT_EQ(c.body, requests[i].body) << i;
        EXPECT_EQ(*c.length ? std::vector<std::string>{c.length} : std::vector<std::string>{},
                  requests[i].Values("content-length"))
            << i;
        EXPECT_TRUE(requests[i].Values("transfer-encoding").empty()) << i;
        EXPECT_TRUE(requests[i].Values("expect").empty()) << i;
    }
}

TEST_F(HttpClientTest, StatusDecidesTheResultAndTheAnswerStaysReadable) {
    struct Case {
        int status;
        bool success;
    };
    for (const Case& c :
         {Case{200, true}, Case{201, true}, Case{202, true}, Case{299, true}, Case{400, false},
          Case{404, false}, Case{409, false}, Case{500, false}, Case{503, false}}) {
        const std::string path = "/status/" + std::to_string(c.status);
        const std::string body = R"({"error":{"code":"E)" + std::to_string(c.status) + "\"}}";
        server_.SetReply(path, CannedReply{c.status, body, {}});
        EXPECT_EQ(c.success,
                  client_.KXLibCurlSendHttpReq(HTTP_REQ_GET, server_.Url(path), nullptr, 0))
            << c.status;
        EXPECT_EQ(c.status, client_.GetHttpErrorCode());
        EXPECT_EQ(body, ResponseBody(client_)) << c.status;
        EXPECT_STREQ("", client_.GetCurlErrorBuffer()) << c.status;
    }
}

TEST_F(HttpClientTest, ResponseHeaderIsFoundInAnyCaseWithOrWithoutColon) {
    const std::string link = "https://management.example/operations/1?api-version=2019-11-01";
    server_.SetReply("/async", CannedReply{201, "", {{"Azure-AsyncOperation", link}}});
    ASSERT_TRUE(client_.KXLibCurlSendHttpReq(HTTP_REQ_PUT, server_.Url("/async"), nullptr, 0));
    const std::string whole = "Azure-AsyncOperation: " + link;
    for (const char* name : {"Azure-AsyncOperation:", "Azure-AsyncOperation",
                             "azure-asyncoperation:", "AZURE-ASYNCOPERATION"}) {
        const char* line = client_.GetHttpResponseHeader(name);
        ASSERT_NE(nullptr, line) << name;
        EXPECT_EQ(whole, line) << name;
    }
    EXPECT_EQ(nullptr, client_.GetHttpResponseHeader("Azure-Async"));
    EXPECT_EQ(nullptr, client_.GetHttpResponseHeader("Location"));
    EXPECT_EQ(nullptr, client_.GetHttpResponseHeader(""));
}

TEST_F(HttpClientTest, NothingOfThePreviousAnswerLeaksIntoTheNext) {
    server_.SetReply("/first",
                     CannedReply{202, R"({"first":true})", {{"Azure-AsyncOperation", "x"}}});
    server_.SetReply("/second", CannedReply{204, "", {}});
    server_.SetReply("/empty", CannedReply{200, "", {}});
    ASSERT_TRUE(client_.KXLibCurlSendHttpReq(HTTP_REQ_PUT, server_.Url("/first"), nullptr, 0));
    ASSERT_NE(nullptr, client_.GetHttpResponseHeader("Azure-AsyncOperation"));

    ASSERT_TRUE(client_.KXLibCurlSendHttpReq(HTTP_REQ_GET, server_.Url("/second"), nullptr, 0));
    EXPECT_EQ(204, client_.GetHttpErrorCode());
    EXPECT_EQ(nullptr, client_.GetHttpResponseHeader("Azure-AsyncOperation"));
    EXPECT_EQ("<none>", ResponseBody(client_));
    ASSERT_TRUE(client_.KXLibCurlSendHttpReq(HTTP_REQ_GET, server_.Url("/empty"), nullptr, 0));
    size_t length = 99;
    EXPECT_EQ(nullptr, client_.GetHttpResponse(length));
    EXPECT_EQ(0u, length);

    // A refused connection fails with an error text and no answer at all.
    RefusingPort refusing;
    EXPECT_FALSE(client_.KXLibCurlSendHttpReq(
        HTTP_REQ_GET, "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/", nullptr, 0));
    EXPECT_NE(0u, strlen(client_.GetCurlErrorBuffer()));
    EXPECT_EQ(0, client_.GetHttpErrorCode());
    EXPECT_EQ(nullptr, client_.GetHttpResponseHeader("Content-Type"));
    EXPECT_EQ("<none>", ResponseBody(client_));

    // Redirects are not followed.
    server_.SetReply("/moved", CannedReply{302, "", {{"Location", "/elsewhere"}}});
    EXPECT_FALSE(client_.KXLibCurlSendHttpReq(HTTP_REQ_GET, server_.Url("/moved"), nullptr, 0));
    EXPECT_EQ(302, client_.GetHttpErrorCode());
    EXPECT_TRUE(server_.Requests().back().target == "/moved");
    EXPECT_EQ(4u, server_.Requests().size());
}

TEST_F(HttpClientTest, RequestsOfOneClientShareOneConnection) {
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client_.KXLibCurlSendHttpReq(HTTP_REQ_GET, server_.Url("/x"), nullptr, 0));
    }
    EXPECT_EQ(1, client_.ConnectionsOpened());
    EXPECT_EQ(1u, server_.Connections());

    KXLibCurl other;
    ASSERT_TRUE(other.KXLibCurlInit(kContentType));
    ASSERT_TRUE(other.KXLibCurlSendHttpReq(HTTP_REQ_GET, server_.Url("/x"), nullptr, 0));
    EXPECT_EQ(1, other.ConnectionsOpened());
    EXPECT_EQ(2u, server_.Connections());
}

TEST_F(HttpClientTest, OptionsArePassedThroughOnlyToOptionsOfTheirKind) {
    EXPECT_TRUE(client_.KXLibCurlSetAdditionalOptionsIntValue(CURLOPT_NOSIGNAL, 1));
    EXPECT_TRUE(client_.KXLibCurlSetAdditionalOptionsIntValue(CURLOPT_PROXYAUTH, CURLAUTH_ANY));
    EXPECT_TRUE(client_.KXLibCurlSetAdditionalOptionsStringValue(CURLOPT_NOPROXY, "127.0.0.1"));
    EXPECT_FALSE(client_.KXLibCurlSetAdditionalOptionsIntValue(CURLOPT_URL, 1));
    EXPECT_FALSE(client_.KXLibCurlSetAdditionalOptionsStringValue(CURLOPT_HTTPHEADER, "x"));
    EXPECT_FALSE(client_.KXLibCurlAppendHeader(0, "X-Injected: a\r\nAuthorization: b"));
    EXPECT_FALSE(client_.KXLibCurlSendHttpReq(9, server_.Url("/x"), nullptr, 0));  // no method 9
    EXPECT_NE('\0', client_.GetCurlErrorBuffer()[0]);
    EXPECT_TRUE(server_.Requests().empty());

    KXLibCurl uninitialised;
    EXPECT_FALSE(uninitialised.KXLibCurlSetAdditionalOptionsIntValue(CURLOPT_NOSIGNAL, 1));
    EXPECT_FALSE(uninitialised.KXLibCurlSendHttpReq(HTTP_REQ_GET, server_.Url("/x"), nullptr, 0));
    EXPECT_NE('\0', uninitialised.GetCurlErrorBuffer()[0]);
}

// The request goes through the proxy with its credentials; the trace shows
// neither them nor the token.
TEST_F(HttpClientTest, ProxyReceivesTheCredentialsAndTheTraceNeverWritesThem) {
    ScopedLogFile log;
    LoopbackServer proxy;
    const std::string token = "eyJ0eXAiOiJKV1QiLCJhbGciOiJSUzI1NiJ9.c2VjcmV0LXRva2Vu.sig";
    const std::string tokenAnswer =
        R"({"access_token": ")" + token +
        R"(","refresh_token":"","expires_in":"86399","token_type":"Bearer"})";
    proxy.SetReply(server_.Url("/token"), CannedReply{200, tokenAnswer, {}});
    KXLibCurl client;  // gone before the proxy, so the proxy need not wait for it
    ASSERT_TRUE(client.KXLibCurlInit(kContentType));

    client.toggleTrace(true);
    ASSERT_TRUE(client.KXLibCurlSetAdditionalOptionsStringValue(
        CURLOPT_PROXY, "127.0.0.1:" + std::to_string(proxy.Port())));
    ASSERT_TRUE(client.KXLibCurlSetAdditionalOptionsIntValue(CURLOPT_PROXYAUTH, CURLAUTH_BASIC));
    ASSERT_TRUE(client.KXLibCurlSetAdditionalOptionsStringValue(CURLOPT_PROXYUSERPWD,
                                                                "proxyuser:Pr0xy-Pa55"));
    ASSERT_TRUE(client.KXLibCurlAppendHeader(0, "Authorization:Bearer " + token));
    const std::string body = R"({"password":"Pr0xy-Pa55","note":")" + token + "\"}";
    ASSERT_TRUE(client.KXLibCurlSendHttpReq(HTTP_REQ_POST, server_.Url("/token"), body.c_str(),
                                            body.size()));
    ASSERT_EQ(tokenAnswer, ResponseBody(client));  // masking is for the log only
    ASSERT_EQ(1u, proxy.Requests().size());
    EXPECT_EQ(server_.Url("/token"), proxy.Requests().front().target);
    EXPECT_EQ(std::vector<std::string>{"Basic cHJveHl1c2VyOlByMHh5LVBhNTU="},  // base64
              proxy.Requests().front().Values("Proxy-Authorization"));
    EXPECT_TRUE(server_.Requests().empty());

    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("POST http://127.0.0.1")) << text;
    EXPECT_NE(std::string::npos, text.find("Authorization: ***")) << text;
    EXPECT_NE(std::string::npos, text.find("Proxy-Authorization: ***")) << text;
    EXPECT_NE(std::string::npos, text.find("\"expires_in\":\"86399\"")) << text;
    EXPECT_EQ(std::string::npos, text.find("c2VjcmV0LXRva2Vu")) << text;
    EXPECT_EQ(std::string::npos, text.find("Pr0xy-Pa55")) << text;
    EXPECT_EQ(std::string::npos, text.find("cHJveHl1c2VyOlByMHh5LVBhNTU=")) << text;  // base64

    client.toggleTrace(false);
    const size_t before = log.Text().size();
    ASSERT_TRUE(client.KXLibCurlSendHttpReq(HTTP_REQ_GET, server_.Url("/quiet"), nullptr, 0));
    EXPECT_EQ(before, log.Text().size());

    // The verbose option becomes the same masked trace.
    ASSERT_TRUE(client_.KXLibCurlSetAdditionalOptionsIntValue(CURLOPT_VERBOSE, 1));
    ASSERT_TRUE(client_.KXLibCurlAppendHeader(0, "Authorization: Bearer verbose-secret-token"));
    ASSERT_TRUE(client_.KXLibCurlSendHttpReq(HTTP_REQ_GET, server_.Url("/v"), nullptr, 0));
    EXPECT_NE(std::string::npos, log.Text().find("GET /v"));
    EXPECT_EQ(std::string::npos, log.Text().find("verbose-secret-token"));
}

TEST(HttpsClientTest, TrustsTheServerOnlyThroughTheCaFileAndOnlyUnderItsName) {
    LoopbackServer server(LoopbackServer::Scheme::Https);
    {
        ScopedEnv noCa("KXSO_CA_FILE", nullptr);
        KXLibCurl client;
        ASSERT_TRUE(client.KXLibCurlInit(kContentType));
        EXPECT_FALSE(client.KXLibCurlSendHttpReq(HTTP_REQ_GET, server.Url("/secure"), nullptr, 0));
        EXPECT_NE(0u, strlen(client.GetCurlErrorBuffer()));
        EXPECT_EQ(0, client.GetHttpErrorCode());
    }
    {
        ScopedEnv ca("KXSO_CA_FILE", server.CaFile().c_str());
        KXLibCurl client;
        ASSERT_TRUE(client.KXLibCurlInit(kContentType));
        EXPECT_TRUE(client.KXLibCurlSendHttpReq(HTTP_REQ_GET, server.Url("/secure"), nullptr, 0))
            << client.GetCurlErrorBuffer();
        EXPECT_EQ(200, client.GetHttpErrorCode());
        EXPECT_EQ("{}", ResponseBody(client));
        // The certificate names 127.0.0.1 only.
        const std::string url = "https://localhost:" + std::to_string(server.Port()) + "/secure";
        EXPECT_FALSE(client.KXLibCurlSendHttpReq(HTTP_REQ_GET, url, nullptr, 0));
        EXPECT_NE(0u, strlen(client.GetCurlErrorBuffer()));
    }
    ASSERT_EQ(1u, server.Requests().size());
    EXPECT_EQ("/secure", server.Requests().front().target);
}

}  // namespace

// Time limits come from the settings when a client is initialised; a silent
// peer must end the request with an error instead of hanging the job.
class HttpTimeLimitTest : public ::testing::Test {
protected:
    static double SecondsToFail(const std::string& url) {
        KXLibCurl client;
        EXPECT_TRUE(client.KXLibCurlInit(kContentType));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client.KXLibCurlSendHttpReq(HTTP_REQ_GET, url, nullptr, 0));
        EXPECT_EQ(0, client.GetHttpErrorCode());
        EXPECT_NE(0u, strlen(client.GetCurlErrorBuffer()));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    kxtest::SilentPort silent_;
};

TEST_F(HttpTimeLimitTest, ASilentPeerEndsAtTheStallRequestOrConnectLimit) {
    const std::string port = std::to_string(silent_.Port());
    // The last: the TCP connection succeeds but the server never answers the
    // ClientHello, which libcurl counts as part of connecting.
    const std::pair<const char*, std::string> cases[] = {
        {"nAzureHttpStallTimeoutSecs=1\nnAzureHttpRequestTimeoutSecs=0\n", "http"},
        {"nAzureHttpStallTimeoutSecs=0\nnAzureHttpRequestTimeoutSecs=1\n", "http"},
        {"nAzureHttpConnectTimeoutSecs=1\nnAzureHttpStallTimeoutSecs=0\n"
         "nAzureHttpRequestTimeoutSecs=0\n",
         "https"},
    };
    for (const auto& [limits, scheme] : cases) {
        kxtest::ScopedSettings settings(std::string("[Ferrolink]\n") + limits);
        const double seconds = SecondsToFail(scheme + "://127.0.0.1:" + port + "/");
        EXPECT_GE(seconds, 0.9) << limits;
        EXPECT_LT(seconds, 10.0) << limits;
    }
}

TEST_F(HttpTimeLimitTest, NegativeLimitIsReportedAndTheDefaultKept) {
    // A broken setting must not switch the limits off silently.
    LoopbackServer server;
    kxtest::ScopedSettings settings(
        "[Ferrolink]\nnAzureHttpStallTimeoutSecs=-5\nnAzureHttpRequestTimeoutSecs=soon\n");
    ScopedLogFile log;
    KXLibCurl client;
    ASSERT_TRUE(client.KXLibCurlInit(kContentType));
    EXPECT_TRUE(client.KXLibCurlSendHttpReq(HTTP_REQ_GET, server.Url("/x"), nullptr, 0));
    EXPECT_NE(std::string::npos, log.Text().find("Ignoring negative setting nAzureHttpStallTimeoutSecs=-5"));
}
