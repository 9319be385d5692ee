/* The texts of the WebDAV cloud: addresses, names, answers and their headers. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/percent.h"
#include "cloud/webdav/http_rules.h"
#include "cloud/webdav/multistatus.h"
#include "cloud/webdav/name_spelling.h"
#include "cloud/webdav/web_address.h"
#include "names/share_path.h"

using namespace tarnd;
using std::chrono::seconds;

TEST(WebAddress, IsTakenApartAndBackAgain) {
  WebAddress address;
  std::string error;
  std::string path;
  ASSERT_TRUE(parse_web_address("https://[::1]:8443/a%20b/", &address, &error));
  EXPECT_EQ(address.server() + address.target("c#/\xc3\xa9"),
            "https://[::1]:8443/a%20b/c%23/%C3%A9");
  EXPECT_TRUE(cloud_path_of(address, "/a%20b/c%23/", &path) && path == "c#");
  EXPECT_TRUE(cloud_path_of(address, "https://other/a b", &path) && path.empty());
  EXPECT_FALSE(cloud_path_of(address, "/a%20bc", &path));
  ASSERT_TRUE(parse_web_address("http://host:80", &address, &error));
  EXPECT_EQ(address.server() + address.target(""), "http://host/") << "as the Host header";
  for (const char* bad : {"http://", "http://user:pass@host/", "http://host:0/", "http://host:x/",
                          "http://host/?a", "http://host/%2", "http://host:99999/"}) {
    EXPECT_FALSE(parse_web_address(bad, &address, &error)) << bad;
  }
}

/* Every name of the cloud has one name that Windows holds, and comes back from it. */
TEST(NameSpelling, IsReversibleForAllNames) {
  std::vector<std::string> names = {"plain",        "a:b",      "end.",         "end ",
                                    "..x",          "aux",      "COM1.txt",     "NUL",
                                    "\xef\x80\xba", "\xff\xfe", "\xed\xa0\x80", "caf\xc3\xa9"};
  for (int byte = 1; byte < 256; byte++) {
    if (byte != '/') {
      names.push_back(std::string(1, static_cast<char>(byte)) + "x");
      names.push_back("x" + std::string(1, static_cast<char>(byte)));
    }
  }
  std::set<std::string> spelled;
  for (const std::string& name : names) {
    const std::string shown = spelled_for_windows(name);
    EXPECT_EQ(check_name(shown), 0) << testing::PrintToString(name);
    EXPECT_EQ(spelled_for_cloud(shown), name);
    EXPECT_EQ(spelled_for_cloud(spelled_apart(name)), name);
    EXPECT_TRUE(is_spelling_of_new_name(shown));
    spelled.insert(shown);
  }
  EXPECT_EQ(spelled.size(), std::set<std::string>(names.begin(), names.end()).size());
  EXPECT_EQ(spelled_for_windows("a:b"),
            "a\xef\x80\xba"
            "b");
  for (const char* trick : {"\xef\x80\xae", "\xef\x80\xae\xef\x80\xae",
                            "a\xef\x80\xaf"
                            "b"}) {
    EXPECT_EQ(spelled_for_cloud(trick), trick) << "names no other folder";
    EXPECT_FALSE(is_spelling_of_new_name(trick));
  }
}

TEST(Multistatus, IsReadInPiecesOfAnySizeWithAnyPrefix) {
  const std::string head = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d='DAV:' xmlns:x='y'>";
  const std::string folder =
      "<d:response><d:href>/f/</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
      "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
  const std::string file =
      "<d:response xmlns:lp1='DAV:'><d:href>/f/a&amp;b</d:href><d:propstat><d:prop>"
      "<lp1:getcontentlength>5000000000</lp1:getcontentlength><lp1:getetag>W/\"t\"</lp1:getetag>"
      "<lp1:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</lp1:getlastmodified></d:prop>"
      "<d:status>HTTP/1.1 200 "
      "OK</d:status></d:propstat><d:propstat><d:prop><d:getetag>no</d:getetag>"
      "</d:prop><d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>";
  const std::string whole = head + folder + file + "</d:multistatus>";
  for (size_t piece = 1; piece <= whole.size(); piece = piece * 3 + 1) {
    std::string seen;
    MultistatusReader reader([&](const DavItem& item) {
      seen += item.href + (item.folder ? " folder " : " ") + std::to_string(item.size) + ' ' +
              version_of(item.tag, item.modified, item.size) + ' ' +
              std::to_string(item.modified_time == time_of_http_date("1994-11-06T08:49:37Z")) + ';';
      return true;
    });
    for (size_t at = 0; at < whole.size(); at += piece) {
      EXPECT_FALSE(reader.complete());
      ASSERT_TRUE(reader.feed(whole.data() + at, std::min(piece, whole.size() - at)));
    }
    EXPECT_TRUE(reader.complete());
    EXPECT_EQ(seen, "/f/ folder 0 0-0 0;/f/a&b 5000000000 \"t\" 1;");
  }
  const std::string wrong = head + "<d:response><d:href></d:response>";
  MultistatusReader reader([](const DavItem&) { return true; });
  EXPECT_FALSE(reader.feed(wrong.data(), wrong.size()));
  EXPECT_TRUE(reader.broken());
}

TEST(HttpRules, AreReadAsServersWriteThem) {
  EXPECT_EQ(time_of_http_date("Thu, 01 Jan 1970 00:00:01 GMT"), 116444736010000000u);
  EXPECT_EQ(time_of_http_date("yesterday"), 0u);
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  const struct {
    const char* text;
    seconds pause;
  } pauses[] = {{"7", seconds(7)},
                {"0", seconds(1)},
                {"", seconds(1)},
                {"soon", seconds(1)},
                {"999999", seconds(3600)},
                {"-3", seconds(1)},
                {"Sun, 06 Nov 1994 08:50:07 GMT", seconds(30)}};
  for (const auto& [text, pause] : pauses) {
    EXPECT_EQ(retry_after(text, date), pause) << text;
  }
  ContentRange range;
  ASSERT_TRUE(parse_content_range("bytes 2-5/10", &range));
  EXPECT_TRUE(range.range == (ByteRange{2, 4}) && range.size == 10);
  for (const char* bad : {"bytes 5-2/10", "bytes 2-10/10", "bytes */10", "items 2-5/10", ""}) {
    EXPECT_FALSE(parse_content_range(bad, &range)) << bad;
  }
  EXPECT_EQ(authorisation_of("basic:Aladdin:open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(authorisation_of("basic:a:b") + authorisation_of("basic:a:bc"),
            "Basic YTpiBasic YTpiYw==");
  EXPECT_EQ(authorisation_of("t0ken") + authorisation_of(""), "Bearer t0ken");
}
