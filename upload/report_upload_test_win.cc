// One report posted straight to the local collector: what arrives, and every
// answer the handler has to tell apart.
#include "upload/report_upload_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/text_win.h"
#include "capture/capture_test_files_win.h"
#include "report/report_cache_win.h"
#include "tests/support/diag_capture.h"
#include "upload/collector_test_win.h"
#include "upload/multipart_body.h"
#include "upload/upload_mode_win.h"
#include "upload/url_parts_win.h"

namespace nelko {
namespace {

using test::CollectorBaseUrl;
using test::UniqueProjectId;

// The text parts of the body around the report bytes.
constexpr size_t kBodyOverhead = 373;

// Runs UploadReport with its diagnostic output captured.
struct Upload {
  CacheStatus status;
  std::string output;
};

Upload Post(const CachedReport& report, const std::string& base_url) {
  test::DiagCapture capture;
  Upload result;
  result.status = UploadReport(report, base_url.c_str());
  result.output = capture.Take();
  return result;
}

CachedReport Report(const std::string& project,
                    const std::string& data = std::string("\x1f\x8b\x08\0zz", 6)) {
  CachedReport report;
  report.data = data;
  report.project_id = project;
  return report;
}

std::string Url(const std::string& project) {
  return CollectorBaseUrl() + "/api/v2/projects/" + project + "/reports";
}

TEST(ReportUpload, EmptyDataOrProjectIdReturnBeforeAnyNetworkUse) {
  // An unreachable server would fail with 8 and a message: neither comes.
  Upload empty = Post(Report("p", ""), "https://localhost:1");
  EXPECT_EQ(empty.status, CacheStatus::kMissingReport);
  EXPECT_EQ(empty.output, "");
  Upload no_project = Post(Report(""), "https://localhost:1");
  EXPECT_EQ(no_project.status, CacheStatus::kProjectIdEmpty);
  EXPECT_EQ(no_project.output, "");
}

TEST(ReportUpload, CollectorReceivesTheExactBodyWithItsHeaders) {
  const std::string project = UniqueProjectId("status-201-");
  // Bytes that look like line breaks and a boundary travel unchanged.
  const std::string data = std::string("\x1f\x8b\x08\0\r\n--", 8) + kMultipartBoundary + "\r\n\xff";
  Upload upload = Post(Report(project, data), CollectorBaseUrl());
  EXPECT_EQ(upload.status, CacheStatus::kOk);
  EXPECT_EQ(upload.output, "");

  ASSERT_EQ(test::ReceivedCount(project), 1);
  const test::Received received = test::ReceivedRequest(project, 0);
  EXPECT_TRUE(received.Valid()) << received.record;
  std::string expected;
  BuildMultipartBody(Report(project, data), expected);
  EXPECT_EQ(received.body, expected);
  EXPECT_EQ(received.file, data);
  EXPECT_NE(received.record.find("\"content_length\": " + std::to_string(expected.size()) + ","),
            std::string::npos)
      << received.record;
  EXPECT_NE(received.record.find("\"user_agent\": \"NelkoCrashHandler\""), std::string::npos)
      << received.record;
  EXPECT_NE(received.record.find("\"path\": \"/api/v2/projects/" + project + "/reports\""), std::string::npos)
      << received.record;
}

TEST(ReportUpload, AnyStatusFrom200To299IsSuccess) {
  for (const char* code : {"200", "201", "204", "299"}) {
    const std::string project = UniqueProjectId(std::string("status-") + code + "-");
    Upload upload = Post(Report(project), CollectorBaseUrl());
    EXPECT_EQ(upload.status, CacheStatus::kOk) << code << ": " << upload.output;
    EXPECT_EQ(upload.output, "") << code;
    EXPECT_EQ(test::ReceivedCount(project), 1) << code;
  }
}

TEST(ReportUpload, OtherStatusesFailWithTheServersCode) {
  for (const char* code : {"301", "400", "500", "300", "404"}) {
    const std::string project = UniqueProjectId(std::string("status-") + code + "-");
    Upload upload = Post(Report(project), CollectorBaseUrl());
    EXPECT_EQ(upload.status, CacheStatus::kFailedToUpload) << code;
    EXPECT_EQ(upload.output, "Upload of " + std::to_string(kBodyOverhead + 6) + " bytes to server '" +
                                 Url(project) + "' completed, the server responded with code " + code + "\n");
  }
}

// A redirect would have WinINet repeat the request elsewhere, as a GET
// without the report for 301 to 303, and a success of that would delete a
// report that never arrived. Redirects are failures like any other 3xx.
TEST(ReportUpload, RedirectsAreNotFollowed) {
  for (const char* code : {"301", "302", "303", "307", "308"}) {
    const std::string target = UniqueProjectId("status-200-");
    const std::string project = std::string("redirect-") + code + "-" + target;
    Upload upload = Post(Report(project), CollectorBaseUrl());
    EXPECT_EQ(upload.status, CacheStatus::kFailedToUpload) << code;
    EXPECT_EQ(upload.output, "Upload of " + std::to_string(kBodyOverhead + 6) + " bytes to server '" +
                                 Url(project) + "' completed, the server responded with code " + code + "\n");
    bool followed = false;
    test::ReadWhole(test::CollectorStore() + "/" + target + "/get", &followed);
    EXPECT_FALSE(followed) << code;
    EXPECT_EQ(test::ReceivedCount(target), 0) << code;
  }
}

TEST(ReportUpload, ConnectionClosedWithoutAnAnswerFails) {
  const std::string project = UniqueProjectId("status-none-");
  Upload upload = Post(Report(project), CollectorBaseUrl());
  EXPECT_EQ(upload.status, CacheStatus::kFailedToUpload);
  const std::string size = std::to_string(kBodyOverhead + 6);
  // Which step notices the closed connection depends on the system: the send
  // fails, or the status query fails, or (Wine) the query gives status 0.
  // Each has its one message.
  const std::string prefix = " bytes to server '" + Url(project) + "' ";
  const bool send_failed = upload.output.rfind("Failed to upload " + size + prefix + "(code ", 0) == 0;
  const bool no_answer =
      upload.output.rfind("Upload of " + size + prefix + "completed, but received no response (Win32 code ",
                          0) == 0;
  const bool no_status =
      upload.output == "Upload of " + size + prefix + "completed, the server responded with code 0\n";
  EXPECT_TRUE(send_failed || no_answer || no_status) << upload.output;
  EXPECT_EQ(std::count(upload.output.begin(), upload.output.end(), '\n'), 1) << upload.output;
}

TEST(ReportUpload, ClosedPortFailsToSend) {
  // Nothing listens on port 1 of this machine.
  const std::string project = "p";
  Upload upload = Post(Report(project), "https://localhost:1");
  EXPECT_EQ(upload.status, CacheStatus::kFailedToUpload);
  EXPECT_EQ(upload.output,
            "Failed to upload " + std::to_string(kBodyOverhead + 6) +
                " bytes to server 'https://localhost:1/api/v2/projects/p/reports' (code 12029)\n");
}

TEST(ReportUpload, OnlyHttpsIsAccepted) {
  const std::string project = UniqueProjectId("status-201-");
  Upload upload = Post(Report(project), "http://localhost:" + std::to_string(test::CollectorPort()));
  EXPECT_EQ(upload.status, CacheStatus::kFailedToUpload);
  EXPECT_EQ(upload.output, "Invalid URL scheme 'http' (expected 'https').\n");
  // The scheme is compared as written.
  upload = Post(Report(project), "HTTPS://localhost:" + std::to_string(test::CollectorPort()));
  EXPECT_EQ(upload.status, CacheStatus::kFailedToUpload);
  EXPECT_EQ(upload.output, "Invalid URL scheme 'HTTPS' (expected 'https').\n");
  EXPECT_EQ(test::ReceivedCount(project), 0);
}

TEST(ReportUpload, ProjectIdIsPercentEncodedInThePath) {
  const std::string project = UniqueProjectId("status-201-") + "/../x y";
  Upload upload = Post(Report(project), CollectorBaseUrl());
  EXPECT_EQ(upload.status, CacheStatus::kOk) << upload.output;
  // The collector files it under the decoded id, with '/' and ' ' made '_'.
  std::string folder = project;
  for (char& c : folder) {
    if (c == '/' || c == ' ') c = '_';
  }
  ASSERT_EQ(test::ReceivedCount(folder), 1);
  EXPECT_NE(test::ReceivedRequest(folder, 0).record.find("%2F..%2Fx%20y/reports"), std::string::npos);
}

// A server whose certificate the system does not accept gets nothing: not a
// certificate from an authority nobody trusts (the second collector), nor
// the trusted collector's own certificate reached under a name it does not
// carry. Upload mode's loop reports "Failed to upload" (8) and keeps both
// files, and the server receives no request, so no second try with weaker
// checks took place.
TEST(UploadTrust, AnUntrustedCertificateOrAWrongNameFailsAndKeepsBothFiles) {
  static_assert(static_cast<int>(CacheStatus::kFailedToUpload) == 8, "result 8");
  const std::string untrusted_port = test::CollectorSetting("NELKO_UNTRUSTED_COLLECTOR_PORT");
  const std::string untrusted_store = test::CollectorSetting("NELKO_UNTRUSTED_COLLECTOR_STORE");
  ASSERT_FALSE(untrusted_port.empty() || untrusted_store.empty());
  // The certificate errors: 12045 is Windows' "invalid authority", for which
  // Wine gives 12057; 12038 the wrong name. A closed port (12029) would mean
  // that no server was there to refuse.
  const struct {
    const char* what;
    std::string base_url;
    std::string store;
    int code;
    int other_code;
  } servers[] = {
      {"untrusted authority", "https://localhost:" + untrusted_port, untrusted_store, 12045, 12057},
      {"name mismatch", "https://127.0.0.1:" + std::to_string(test::CollectorPort()), test::CollectorStore(),
       12038, 12038},
  };
  for (const auto& server : servers) {
    SCOPED_TRACE(server.what);
    test::TempFolder cache(L"trust");
    const std::string project = UniqueProjectId("status-201-");
    const std::wstring path = cache.path() + L"\\CrashReport2026-03-05_142301042.json.gz";
    const std::string data("\x1f\x8b\x08\0zz", 6);
    ASSERT_EQ(WriteCachedReport(path, data, project), CacheStatus::kOk);
    const std::string metadata = test::ReadWhole(WideToUtf8(MetaPathFor(path)));

    test::DiagCapture capture;
    UploadCachedReports({path}, false, server.base_url.c_str());
    const std::string output = capture.Take();

    const std::string url = server.base_url + "/api/v2/projects/" + project + "/reports";
    const std::string send_failed = "Found 1 potential reports:\n .. " + WideToUtf8(path) +
                                    ": Failed to upload " + std::to_string(kBodyOverhead + data.size()) +
                                    " bytes to server '" + url + "' (code ";
    ASSERT_EQ(output.rfind(send_failed, 0), 0u) << output;
    const int code = std::atoi(output.c_str() + send_failed.size());
    EXPECT_TRUE(code == server.code || code == server.other_code) << output;
    EXPECT_EQ(output.substr(output.find(')', send_failed.size())), ")\nFailed to upload\nDone.\n");

    EXPECT_EQ(test::ReadWhole(WideToUtf8(path)), data);
    EXPECT_EQ(test::ReadWhole(WideToUtf8(MetaPathFor(path))), metadata);
    bool received = false;
    test::ReadWhole(server.store + "/" + project + "/0.json", &received);
    EXPECT_FALSE(received);
  }
}

TEST(UrlParts, SplitsEveryPart) {
  const UrlParts parts = CrackUrl("https://user:secret@example.invalid:8443/api/v2/x?y=1");
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.host_name, "example.invalid");
  EXPECT_EQ(parts.user_name, "user");
  EXPECT_EQ(parts.password, "secret");
  EXPECT_EQ(parts.url_path, "/api/v2/x");
  EXPECT_EQ(parts.extra_info, "?y=1");
  EXPECT_EQ(parts.port, 8443);
}

TEST(UrlParts, HttpsWithoutPortGets443AndNoCredentials) {
  const UrlParts parts = CrackUrl("https://localhost/api");
  EXPECT_EQ(parts.port, 443);
  EXPECT_EQ(parts.user_name, "");
  EXPECT_EQ(parts.password, "");
  EXPECT_EQ(parts.extra_info, "");
}

TEST(UrlParts, UnsplittableUrlLeavesEverythingEmpty) {
  const UrlParts parts = CrackUrl("not a url");
  EXPECT_EQ(parts.scheme, "");
  EXPECT_EQ(parts.host_name, "");
  EXPECT_EQ(parts.url_path, "");
  EXPECT_EQ(parts.port, 0);
}

}  // namespace
}  // namespace nelko
