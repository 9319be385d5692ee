#include "redactor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "sample_lines.h"
#include "trace.h"

namespace tnwlog {
namespace {

/* What the lines below hold of people and their machines, in lower case. */
const std::vector<std::string> SECRETS = {
    "s3cret",   "jane",        "acme",     "janes-pc", "diary",   "winword",
    "proxyman", "6f1f2f1e",    "c0b7a1d4", "9440395a", "bob",     "4711",
    "192.168",  "b e a r e r", "deb63f46", "1dfcb4ca", "422bb446"};

const std::vector<std::string> LINES = {
    sample::client(
        R"(Start tarnd with cmd: C:\Users\Jane\tarnd.exe --cfs https://acme.example --user jane )"
        R"(--cache "C:\Users\Jane\c" --addr https://192.168.1.2:8080/jane --confaddr none )"
        R"(--tn-devid 6f1f2f1e-4b7a-4d0b-9a5c-7a3c5d2e8b10 --da-devid 6f1f2f1e --access-token )"
        R"(s3cret-1 --logfile "C:\Users\Jane\x.log" --vfs --proxy-server http://bob:s3cret@acme )"
        R"(--proxy-user proxyman --proxy-password s3cret-2)"),
    sample::client("Something new about jane s3cret"),
    sample::client("tarnd shutdown success for jane@acme.example"),
    sample::client("Waited for 0.25 seconds"),
    "[2026-11-21 14:21:52.971 2026] DEBU-02 tnv_log_win.:219 Token: s3cret of length 6 received "
    "for update",
    "[2026-11-21 14:21:52.971 2026] DEBU-02 tnv_log_win.:219 Token: s3cret, cut sho",
    "[2026-11-21 14:21:52.971 2026] DEBU-02 tnv_log_win.:219 Message: setproxy(proxy_server "
    "http://proxyman:s3cret@192.168.1.1, username proxyman)",
    "[2026-11-21 14:21:52.971 2026] ERR:002 ox_platform_:156 ox_open: Cannot open file "
    R"(C:\Jane\diary.txt)",
    sample::event("UPDATETOKEN", sample::ID) + R"({"enc_token":"s3cret"}})",
    sample::event("WIN_SETPROXY", sample::ID) +
        R"({"proxy_server":"bob:s3cret@acme", "proxy_username":"proxyman"}})",
    sample::event("WIN_STAT", sample::ID) +
        R"({"path":"/Jane/diary.docx"}, "finfo":{"fi_attr":"0x20", "fi_ctime":1, "fi_mtime":1, )"
        R"("fi_atime":1, "fi_size":5, "fi_locked":1, "fi_ownid":4711, "fi_owner":"bob", )"
        R"("fi_name":"diary.docx"}})",
    sample::event("WIN_STAT", sample::ID) + R"({"path":"/Jane/diary.docx"}, "fin)",
    sample::open_event(R"(Jane's "diary"\s3cret, accmode 0x1", "region_shift":1, "s3cret)"),
    sample::open_event(std::string(4000, 's') + "3cret").substr(0, 4095),
    sample::open_request("Jane/diary.docx"),
    sample::DUMP_BEGIN,
    sample::DUMP_ROW,
    " b e a r e r   s 3 c r e t",
    "73336372 65740000",
    sample::DUMP_END,
    sample::HEADER,
    sample::CACHE_REGION,
    sample::READ,
    /* Free words where the library has words of its own. */
    R"({"asctime":"2026-11-21 14:21:52.590", "level":"JANE", "filename":"bob.cpp", "line":1, )"
    R"("message":"Waited for 0.25 seconds"})",
    "[2026-11-21 14:21:52.971 2026] DEBU-02     jane.cpp:219 Waited for 0.25 seconds",
    "[2026-11-21 14:21:52.971 2026] BOB      tnv_log_win.:219 Waited for 0.25 seconds",
    sample::event("GET_VERSION", sample::ID) +
        R"({"version":"1.0", "git_hash":"unknown", "host":"janes-pc", "mode":"bob", )"
        R"("state":"s3cret", "status":"acme", "build_date":"2026-11-21", "build_host":"jane", )"
        R"("build_os":"bob", "build_user":"jane", "build_type":"winword", "device_id":"6f1f2f1e", )"
        R"("da_device_id":"6f1f2f1e", "vfs_enabled":1, "rest_enabled":0, "authorized":1, )"
        R"("red_connected":0, "process_id":1, "tn_args":{"addr":"acme", "user":"jane", )"
        R"("cfs":"acme", "logfile":"jane", "cfver":0, "recovery":0, "vfs":1, "smb":0, )"
        R"("pauseinit":0}}})",
    "a torn line: s3cret jane",
};

std::string redacted(const std::vector<std::string>& lines) {
  Redactor redactor;
  std::string text;
  for (const std::string& line : lines) {
    if (const auto redacted = redactor.redact(line)) {
      text += *redacted + '\n';
    }
  }
  return text;
}

std::string secret_in(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const std::string& secret : SECRETS) {
    if (text.find(secret) != std::string::npos) {
      return secret + " in " + text;
    }
  }
  return "";
}

TEST(Redactor, LetsNoSecretThrough) {
  const std::string copy = redacted(LINES);
  EXPECT_EQ(secret_in(copy), "");
  EXPECT_EQ(copy.find("73336372"), std::string::npos) << "bytes of a message";
  for (const char* kept : {"--access-token [removed] --logfile", "Waited for 0.25 seconds",
                           "ERR:002", sample::ID.c_str(), ".docx, accmode", R"("fi_size":5)"}) {
    EXPECT_THAT(copy, testing::HasSubstr(kept));
  }
}

/* Every line cut at each place, and with each character damaged. */
TEST(Redactor, LetsNoSecretOfADamagedLineThrough) {
  for (const std::string& line : LINES) {
    if (line.size() > 2000) {
      continue;
    }
    for (size_t i = 0; i < line.size(); i++) {
      std::string damaged = line;
      damaged[i] = '"';
      const std::string copy = redacted({line.substr(0, i), line.substr(i), damaged});
      ASSERT_EQ(secret_in(copy), "") << "at " << i;
    }
  }
}

TEST(Redactor, KeepsWhatTheReportsSay) {
  Trace original;
  Trace copy;
  Redactor redactor;
  for (const std::string& line : LINES) {
    original.add(line);
    if (const auto redacted = redactor.redact(line)) {
      for (size_t start = 0; start <= redacted->size();) {
        const size_t end = std::min(redacted->find('\n', start), redacted->size());
        copy.add(redacted->substr(start, end - start));
        start = end + 1;
      }
    }
  }
  EXPECT_EQ(copy.unreadable_lines(), 0u);
  const std::vector<Request> before = original.take_all();
  const std::vector<Request> after = copy.take_all();
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < after.size(); i++) {
    const Request& a = before[i];
    const Request& b = after[i];
    EXPECT_EQ(std::tie(a.operation, a.error, a.time, a.micros, a.utxid, a.id),
              std::tie(b.operation, b.error, b.time, b.micros, b.utxid, b.id));
    EXPECT_EQ(a.line == 0, b.line == 0);
  }
}

/* The lines of the library's own test, with values in place of its masks. */
TEST(Redactor, KnowsEveryTraceLineOfTheLibrary) {
  std::ifstream golden(GOLDEN_LINES);
  Redactor redactor;
  size_t lines = 0;
  for (std::string line; std::getline(golden, line); lines++) {
    for (const auto& [mask, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {R"(\[TIME\]|TIME(?="))", "2026-11-21 14:21:52.971"},
             {R"(ID\d+)", "4cc25111-faef-4dc1-9850-55d18402b081"},
             {"TIME|LINE|USECS|ADDRESS|NUMBER", "7"},
             {"BUILD", "1.0"}}) {
      line = std::regex_replace(line, std::regex(mask), value);
    }
    line = line.front() == '2' ? line.replace(0, 23, "[2026-11-21 14:21:52.971 2026]") : line;
    redactor.redact(line);
    ASSERT_EQ(redactor.without_text() + redactor.left_out(), 0u) << line;
  }
  EXPECT_GT(lines, 70u);
}

TEST(Pseudonyms, AreStable) {
  Pseudonyms names;
  const std::string jane = names.of_name("jane");
  const std::string path = names.of_path(R"(C:\Users\Jane\plan.docx)");
  EXPECT_EQ(path, R"(C:\n2\)" + jane + R"(\n3.docx)");
  EXPECT_EQ(path, names.of_path(R"(C:\Users\Jane\plan.docx)"));
  EXPECT_EQ(names.of_name("jane@acme.example"), jane + '@' + names.of_name("acme.example"));
  EXPECT_NE(names.of_name("plan"), names.of_name("plan.docx"));
  EXPECT_EQ(names.of_path("/"), "/");
  EXPECT_EQ(names.of_name("[unknown]"), "[unknown]");
  const std::string id = "6f1f2f1e-4b7a-4d0b-9a5c-7a3c5d2e8b10";
  EXPECT_EQ(names.of_name(id).size(), id.size());
  EXPECT_EQ(names.of_name("00000000-0000-0000-0000-000000000000"),
            "00000000-0000-0000-0000-000000000000");
}

}  // namespace
}  // namespace tnwlog
