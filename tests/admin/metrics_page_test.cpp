#include "admin/metrics_page.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "admin/metrics_text.h"
#include "support/admin_fixture.h"

namespace quillon::admin {
namespace {

using testing::AdminAnswer;
using testing::ReadWholeFile;

class MetricsPageTest : public testing::AdminServiceFixture {
 protected:
  void SetUp() override {
    AdminServiceFixture::SetUp();
    std::string message;
    settings::ApiTokens tokens;
    ASSERT_TRUE(tokens.Add("scraper", true, 1, &reader_, &message)) << message;
    ASSERT_TRUE(tokens.Add("deployer", false, 2, &writer_token_, &message)) << message;
    fileutil::FileWriter writer;
    ASSERT_TRUE(tokens.Save(ftp::FtpServer::ApiTokensPath(dir_.Path()), writer));
    ASSERT_TRUE(server_->LoadApiTokens(&message)) << message;
  }

  // GET (or `method`) /metrics from `peer` with the header lines given.
  AdminAnswer Scrape(const std::vector<std::string>& headers, const std::string& peer = "127.0.0.1",
                     const std::string& method = "GET") {
    http::HttpRequest request(peer, "5000", dir_.File("temp"), clock_);
    request.ParseHeaderLine(method + " /metrics HTTP/1.1");
    request.ParseHeaderLine("Host: 127.0.0.1");
    for (const std::string& header : headers) request.ParseHeaderLine(header);
    request.HeadersEnded();
    Handler().HandleRequest(request);
    AdminAnswer answer;
    EXPECT_TRUE(request.Response().IsReady());
    answer.header = request.Response().Header();
    char piece[4096];
    std::size_t length = 0;
    while (request.Response().NextBodyPiece(piece, sizeof piece, &length) && length > 0)
      answer.body.append(piece, length);
    return answer;
  }
  AdminAnswer ScrapeWith(const std::string& token, const std::string& peer = "127.0.0.1") {
    return Scrape({"Authorization: Bearer " + token}, peer);
  }
  static bool IsMetrics(const AdminAnswer& answer) {
    return answer.header.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
           answer.header.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n") != std::string::npos &&
           answer.body.find("# TYPE quillon_logins_total counter\n") != std::string::npos;
  }
  static bool IsUnauthorised(const AdminAnswer& answer) {
    return answer.header.rfind("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer\r\n", 0) == 0 &&
           answer.body == "Unauthorized\n";
  }
  std::string AdminLog() const { return ReadWholeFile(dir_.File("logs/remoteadmin_0.txt")); }

  std::string reader_;
  std::string writer_token_;
};

TEST_F(MetricsPageTest, ValidTokensReadTheMetricsAndWrongOnesPauseTheAddressAsWrongPasswordsDo) {
  clock_.SetSleepAdvances(true);
  std::uint32_t start = clock_.TickMs();
  EXPECT_TRUE(IsMetrics(ScrapeWith(reader_)));
  EXPECT_TRUE(IsMetrics(ScrapeWith(writer_token_)));
  // No header: refused at once, no pause (nothing was guessed).
  EXPECT_TRUE(IsUnauthorised(Scrape({})));
  EXPECT_EQ(clock_.TickMs(), start);

  std::string wrong = reader_;
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  for (const std::vector<std::string>& headers :
       {std::vector<std::string>{"Authorization: Bearer " + wrong}, {"Authorization: Basic YWRtaW46bGV0bWVpbg=="},
        {"Authorization: Bearer " + std::string(300, 'x')}}) {
    SCOPED_TRACE(headers.front());
    start = clock_.TickMs();
    EXPECT_TRUE(IsUnauthorised(Scrape(headers)));
    EXPECT_GE(clock_.TickMs() - start, AdminHandler::kLoginFailurePauseMs);
  }
  // A wrong token and a wrong password of one address take turns.
  start = clock_.TickMs();
  std::thread guess([this, &wrong] { EXPECT_TRUE(IsUnauthorised(ScrapeWith(wrong))); });
  EXPECT_TRUE(Request("POST /_login", "pass=wrong").Redirects("/badlogin.html"));
  guess.join();
  EXPECT_GE(clock_.TickMs() - start, 2 * AdminHandler::kLoginFailurePauseMs);
  EXPECT_EQ(clock_.MaxConcurrentSleepers(), 1);

  const std::string log = AdminLog();
  EXPECT_NE(log.find("127.0.0.1 -> Token Refused: Length=[46]"), std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.1 -> Token Refused: Length=[0]"), std::string::npos) << log;
  for (const std::string& secret : {reader_, writer_token_, wrong}) EXPECT_EQ(log.find(secret), std::string::npos);

  // Only GET: nothing is changed here.
  EXPECT_EQ(Scrape({"Authorization: Bearer " + reader_}, "127.0.0.1", "HEAD").header.substr(0, 12), "HTTP/1.1 400");
}

TEST_F(MetricsPageTest, ListedAddressesReadWithoutATokenButNeverWithAWrongOne) {
  ChangeSettings([](settings::ServerSettings& s) {
    std::string error;
    EXPECT_TRUE(s.Extra().Set("metrics_allow", "10.0.0.0/8, 192.168.1.7", &error)) << error;
  });
  clock_.SetSleepAdvances(true);
  struct Case {
    std::string peer;
    bool token;
    bool allowed;
  };
  const Case cases[] = {
      {"10.200.3.4", false, true}, {"192.168.1.7", false, true}, {"192.168.1.8", false, false},
      {"11.0.0.1", false, false},  {"127.0.0.1", false, false},  {"192.168.1.8", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    const AdminAnswer answer = c.token ? ScrapeWith(reader_, c.peer) : Scrape({}, c.peer);
    EXPECT_EQ(IsMetrics(answer), c.allowed);
    EXPECT_EQ(IsUnauthorised(answer), !c.allowed);
  }
  EXPECT_TRUE(IsUnauthorised(ScrapeWith("qt_" + std::string(43, 'A'), "10.0.0.1")));
}

TEST_F(MetricsPageTest, AReloadReplacesTheTokensWholeOrNotAtAll) {
  std::string message, added;
  settings::ApiTokens tokens;
  ASSERT_TRUE(tokens.Add("fresh", true, 3, &added, &message));
  ftp::ReloadFiles files;
  files.config.path = dir_.File("config/quillon.conf");
  files.config.read = true;
  files.tokens.path = ftp::FtpServer::ApiTokensPath(dir_.Path());
  files.tokens.read = true;
  files.tokens.bytes = tokens.Text() + "broken line\n";
  std::string report;
  // A file with a fault changes nothing.
  EXPECT_FALSE(server_->Reload(files, &report));
  EXPECT_EQ(report, files.tokens.path + ": line 4 is not a valid token");
  EXPECT_TRUE(IsMetrics(ScrapeWith(reader_)));

  files.tokens.bytes = tokens.Text();
  ASSERT_TRUE(server_->Reload(files, &report)) << report;
  EXPECT_EQ(report, "API tokens: 2 -> 1");
  EXPECT_TRUE(IsMetrics(ScrapeWith(added)));
  clock_.SetSleepAdvances(true);
  EXPECT_TRUE(IsUnauthorised(ScrapeWith(reader_)));

  // A missing file means no tokens at all.
  files.tokens.read = false;
  files.tokens.missing = true;
  ASSERT_TRUE(server_->Reload(files, &report)) << report;
  EXPECT_EQ(server_->ApiTokenCount(), 0u);
  EXPECT_TRUE(IsUnauthorised(ScrapeWith(added)));
}

TEST_F(MetricsPageTest, AccountsWithAnAllocationShowTheirCachedUsedSpaceWithNamesEscaped) {
  testing::WriteWholeFile(dir_.File("root/file.bin"), std::string(1234, 'x'));
  for (const std::string& name : {std::string("carol"), std::string("quote\"back\\slash")}) {
    accounts::AccountRecord record;
    record.SetName(name);
    record.SetPassword("pw");
    record.mUseRootFolder = true;
    record.SetRootFolder(dir_.File("root"));
    record.mUseMaxSize = true;
    record.mMaxSize = 10;
    server_->Accounts().AddOrUpdate(record);
  }
  // Nothing cached yet: no sample (a scrape never walks a folder).
  std::string body = ScrapeWith(reader_).body;
  EXPECT_NE(body.find("# TYPE quillon_account_used_bytes gauge\n"), std::string::npos);
  EXPECT_EQ(body.find("quillon_account_used_bytes{"), std::string::npos) << body;
  fileutil::FolderSizeCache::Hold hold = server_->Auth().Cache().Acquire(dir_.File("root"));
  ASSERT_TRUE(hold);
  body = ScrapeWith(reader_).body;
  EXPECT_NE(body.find("\nquillon_account_used_bytes{account=\"carol\"} 1234\n"), std::string::npos) << body;
  EXPECT_NE(body.find("\nquillon_account_used_bytes{account=\"quote\\\"back\\\\slash\"} 1234\n"), std::string::npos)
      << body;
  // bob has no allocation.
  EXPECT_EQ(body.find("account=\"bob\""), std::string::npos);
  EXPECT_NE(body.find("\nquillon_folder_size_cache_misses_total 1\n"), std::string::npos) << body;
}

TEST(MetricsTextTest, FamiliesAndSamplesFollowTheTextFormat) {
  MetricsText text;
  text.Family("quillon_x_total", "counter", "Lines\nand \\ slashes.");
  text.Sample("quillon_x_total", std::uint64_t{18'446'744'073'709'551'615u});
  text.Sample("quillon_x_total", std::uint64_t{0}, {{"a", "new\nline"}, {"b", "\"q\" \\"}});
  text.Family("quillon_y", "gauge", "Y.");
  text.Sample("quillon_y", 0.25);
  text.Sample("quillon_y", 1234567.5);
  EXPECT_EQ(text.Text(),
            "# HELP quillon_x_total Lines\\nand \\\\ slashes.\n"
            "# TYPE quillon_x_total counter\n"
            "quillon_x_total 18446744073709551615\n"
            "quillon_x_total{a=\"new\\nline\",b=\"\\\"q\\\" \\\\\"} 0\n"
            "# HELP quillon_y Y.\n"
            "# TYPE quillon_y gauge\n"
            "quillon_y 0.25\n"
            "quillon_y 1234567.5\n");
}

}  // namespace
}  // namespace quillon::admin
