// The collector as the analytics clients meet it: answers as the batch API
// documents them and as the clients read them, deduplication, a store that
// keeps every field but never the api key, and bounds on bodies, slow
// clients and connections.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Json.h"
#include "platform/analytics/BatchFormat.h"
#include "platform/collector/Collector.h"
#include "platform/collector/CollectorStore.h"
#include "support/LogCapture.h"
#include "support/SqliteScript.h"
#include "support/TempDir.h"

namespace {

using engine::Json;
namespace pc = platform::collector;
namespace pa = platform::analytics;
using Kind = pa::Verdict::Kind;

// Batches carry this key unless a test passes another. The fixture's own collector is given no
// list of keys and takes it.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kDevice = "device-0001";

// Two events with the same insertId and device are duplicates to the collector; change either one
// and both are stored. Level, playing_days and the note are fixed because the tests count them in
// the figures or replace them by text, so a change here changes expected values further down.
Json Event(const std::string& insertId, const std::string& device = kDevice) {
  return Json{{"event_type", "GameOver"},
              {"device_id", device},
              {"time", 1'700'000'000'000},
              {"event_properties", {{"Level", 3}, {"note", "kept as sent"}}},
              {"user_properties", {{"$set", {{"playing_days", 2}}}}},
              {"insert_id", insertId},
              {"session_id", 1'700'000'000'000}};
}

Json Batch(std::vector<Json> events, const std::string& key = kKey) {
  return Json{{"api_key", key}, {"events", std::move(events)}};
}

// A batch's text with the note of its events nested in depth arrays.
std::string Nest(std::string batch, int depth) {
  // The quotes belong to the searched text, so the whole JSON string is swapped for arrays: depth
  // 2 turns "kept as sent" into [[]]. Only the first event's note is replaced, and a batch without
  // the note makes replace throw.
  const std::string note = "\"kept as sent\"";
  return batch.replace(batch.find(note), note.size(), std::string(depth, '[') + std::string(depth, ']'));
}

class CollectorTest : public ::testing::Test {
 protected:
  // Replaces the fixture's collector and client. The folder, read timeout and clock are set here
  // whatever the caller passed; its other options stand. The folder is the same for each start in
  // a test, so a later collector finds the rows of an earlier one.
  void StartCollector(pc::CollectorOptions options = {}) {
    options.dir = dir.path();
    options.readTimeoutSeconds = 1;
    // A clock that stands still lets a test compare server_upload_time exactly. It is 100 seconds
    // after the time the events carry.
    options.nowMs = [] { return std::int64_t{1'700'000'100'000}; };
    auto created = pc::Collector::Create(std::move(options));
    ASSERT_TRUE(created) << created.Error();
    collector = std::move(created).Value();
    const engine::Status started = collector->Start();
    ASSERT_TRUE(started) << started.Error();
    // Built after Start, when the port being listened on is known, and built again for each
    // collector.
    client = std::make_unique<httplib::Client>("127.0.0.1", collector->Port());
  }
  void SetUp() override { StartCollector(); }

  // The result is empty when no answer came at all, so callers assert it before they read a status
  // or body.
  httplib::Result Post(const std::string& path, const std::string& body) {
    return client->Post(path.c_str(), body, "application/json");
  }
  // What the product client does with the answer to a batch of n events.
  static pa::Verdict Verdict(const httplib::Result& result, std::size_t n) {
    // Rebuilds the answer in the form the client's own classifier takes, so the tests check what a
    // client would do and not only the status. Any 2xx counts as success: 200 / 100 is 2, while
    // 413 / 100 is 4. The result must hold an answer.
    engine::WebResponse response;
    response.status = result->status;
    response.result = result->status / 100 == 2 ? engine::WebResult::Success : engine::WebResult::HttpError;
    response.body = result->body;
    return pa::ClassifyAnswer(response, n);
  }
  Json Report() {
    // The upper bound, 2^50 ms, lies far beyond the events' times of about 1.7e12, and the empty
    // device takes in all devices.
    const auto figures = pc::Figures(collectorDb(), pc::Range{0, std::int64_t{1} << 50, ""});
    EXPECT_TRUE(figures) << figures.Error();
    return figures ? Json::parse(*figures) : Json();
  }
  sqlite3* collectorDb() {
    // Opened at first use and then kept, as a connection of the test's own beside the collector's.
    // It does not depend on which collector is running, so it can be used across restarts.
    if (!reader) reader = pc::CollectorStore::Open(dir.path()).ValueOr(nullptr);
    return reader->db();
  }

  // Declared first so that it is destroyed last: the reader, client and collector are gone before
  // the folder object is.
  TempDir dir{"cubeflow-collector"};
  std::unique_ptr<pc::Collector> collector;
  std::unique_ptr<httplib::Client> client;
  std::unique_ptr<pc::CollectorStore> reader;
};

// A second collector may not share the port: the batches would go to
// whichever store the kernel picked.
TEST_F(CollectorTest, APortInUseIsRefused) {
  // A folder of its own leaves the port as the only thing the two collectors share, so the refusal
  // can only come from there.
  TempDir otherDir{"cubeflow-collector-second"};
  pc::CollectorOptions options;
  options.dir = otherDir.path();
  options.port = collector->Port();
  auto second = pc::Collector::Create(std::move(options));
  ASSERT_TRUE(second) << second.Error();
  // Create succeeds even though the port is taken; the port is claimed, and refused, in Start.
  const engine::Status started = second.Value()->Start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.Error(), "cannot listen on 127.0.0.1:" + std::to_string(collector->Port()) +
                                 ": Address already in use");
}

TEST_F(CollectorTest, TakesABatchOnceAndAnswersAsTheServiceDoes) {
  // Kept as text because payload_size_bytes is compared with the exact number of bytes sent.
  const std::string body = Batch({Event("a-1"), Event("a-2")}).dump();
  const auto first = Post("/2/httpapi", body);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  const Json answer = Json::parse(first->body);
  EXPECT_EQ(answer["code"], 200);
  EXPECT_EQ(answer["events_ingested"], 2);
  EXPECT_EQ(answer["payload_size_bytes"], body.size());
  EXPECT_EQ(answer["server_upload_time"], 1'700'000'100'000);
  EXPECT_EQ(Verdict(first, 2).kind, Kind::Sent);

  // The same batch again (an answer the client never got), and a known id
  // from another device: counted as ingested, stored once per device.
  const auto again = Post("/2/httpapi", Batch({Event("a-1"), Event("a-2"), Event("a-1", "device-0002")}).dump());
  ASSERT_TRUE(again);
  EXPECT_EQ(Json::parse(again->body)["events_ingested"], 3);
  // Five events were sent and three are stored: a-1 and a-2 of the first device, a-1 of the
  // second. Levels are counted per event, so level 3 has 3, while playing_days has one entry per
  // device, so 2 days has 2.
  const Json figures = Report();
  EXPECT_EQ(figures["events"], 3);
  EXPECT_EQ(figures["devices"], 2);
  EXPECT_EQ(figures["game_over_levels"], (Json{{"3", 3}}));
  EXPECT_EQ(figures["playing_days"], (Json{{"2", 2}}));

  // Every field is kept as sent.
  const auto last = pc::LastEvents(collectorDb(), pc::Range{0, std::int64_t{1} << 50, kDevice}, 10);
  ASSERT_TRUE(last) << last.Error();
  const Json events = Json::parse(*last);
  ASSERT_EQ(events.size(), 2u);
  // The newest comes first. Both events carry the same time, so a-2 leads as the one stored later.
  EXPECT_EQ(events[0]["event"], Event("a-2"));
}

TEST_F(CollectorTest, RefusesBadBatchesAsTheClientReadsThem) {
  Json noType = Event("b-1");
  noType.erase("event_type");
  // Event sets no user_id, so without device_id nothing says whose event it is.
  Json noIds = Event("b-2");
  noIds.erase("device_id");
  Json shortId = Event("b-3", "abcd");
  Json badTime = Event("b-4");
  badTime["time"] = "yesterday";
  // One event over the limit. They all share one insert id, which does not help: the limit is on
  // events sent, not on those left after deduplication.
  std::vector<Json> tooMany(pc::kMaxBatchEvents + 1, Event("b-5"));
  const struct {
    const char* name;
    std::string body;
    int status;
    Kind kind;
    // Positions in the batch, from 0, of the events the client must drop. In the batch at fault,
    // b-0 at position 0 is good and so is not listed.
    std::vector<std::size_t> dropped;
  } cases[] = {
      {"not JSON", "{\"api_key\": ", 400, Kind::DropBatch, {}},
      {"no api key", Json{{"events", {Event("b-0")}}}.dump(), 400, Kind::KeyRefused, {}},
      {"no events", Batch({}).dump(), 400, Kind::DropBatch, {}},
      {"events of a batch at fault", Batch({Event("b-0"), noType, noIds, shortId, badTime}).dump(), 400,
       Kind::DropListed, {1, 2, 3, 4}},
      {"more than 2,000 events", Batch(tooMany).dump(), 413, Kind::TooLarge, {}},
      {"nested past the bound", Nest(Batch({Event("b-6")}).dump(), 100000), 400, Kind::DropBatch, {}},
  };
  for (const auto& c : cases) {
    const auto result = Post("/2/httpapi", c.body);
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result->status, c.status) << c.name << ": " << result->body;
    EXPECT_EQ(Json::parse(result->body)["code"], c.status) << c.name;
    // Five is the size of the batch whose faults are listed, so its positions 1 to 4 fall inside
    // the count.
    const pa::Verdict verdict = Verdict(result, 5);
    EXPECT_EQ(verdict.kind, c.kind) << c.name << ": " << result->body;
    EXPECT_EQ(std::vector<std::size_t>(verdict.invalid.begin(), verdict.invalid.end()), c.dropped) << c.name;
  }
  // This covers b-0 as well, the good event sent among four bad ones: a batch is refused as a
  // whole, and the client sends the good events again.
  EXPECT_EQ(Report()["events"], 0) << "a refused batch stores nothing";
}

// An event stored nested past the bound (by a build before it) is listed as
// null: writing it out took a frame of the stack for each level, and the
// dashboard's next look ended the collector.
TEST_F(CollectorTest, AStoredEventNestedPastTheBoundIsListedAsNull) {
  // Written by SQL because the collector would refuse such a batch over HTTP, as the test above
  // shows with 100,000 levels.
  const std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  char* error = nullptr;
  const std::string insert =
      "INSERT INTO events (project, device_id, user_id, insert_id, event_type, time_ms, session_id, received_ms, body)"
      " VALUES ('p', 'device-0001', '', 'deep', 'GameOver', 5, 1, 5, '" + deep + "')";
  ASSERT_EQ(sqlite3_exec(collectorDb(), insert.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
  const auto listed = pc::LastEvents(collectorDb(), pc::Range{0, std::int64_t{1} << 50, ""}, 10);
  ASSERT_TRUE(listed) << listed.Error();
  const Json list = Json::parse(*listed);
  ASSERT_EQ(list.size(), 1u);
  // Only the body is given up. The row is still listed, with the event type from its own column.
  EXPECT_TRUE(list[0]["event"].is_null());
  EXPECT_EQ(list[0]["event_type"], "GameOver");
}

TEST_F(CollectorTest, KnowsOnlyTheKeysItIsGivenAndNeverKeepsOne) {
  // The old collector goes first. StartCollector assigns the new one only after creating it, so
  // without this both would have the same store open for a while.
  collector.reset();
  pc::CollectorOptions options;
  options.apiKeys = {kKey};
  StartCollector(options);
  // Told before the events' faults, so the client drops none of them.
  const auto unknown =
      Post("/2/httpapi", Batch({Event("k-1"), Event("k-0", "abc")}, "another-key-of-32-characters....").dump());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 400);
  EXPECT_EQ(Verdict(unknown, 2).kind, Kind::KeyRefused) << "the client keeps its events for a later key: " << unknown->body;
  const auto known = Post("/2/httpapi", Batch({Event("k-2")}).dump());
  ASSERT_TRUE(known);
  EXPECT_EQ(known->status, 200);
  // Closes the collector before its files are read from disk.
  collector.reset();

  std::string bytes;
  // The log is read too, since rows can still be there and not in the main file. A file that does
  // not exist adds no bytes.
  for (const char* file : {"collector.db", "collector.db-wal"}) {
    std::ifstream in(dir.path() / file, std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // With nothing read, the search for the key below would pass without proving anything.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(kKey), std::string::npos);
  // Finding the fingerprint shows that the bytes read do include what was stored for this key,
  // which gives the missing key its meaning.
  EXPECT_NE(bytes.find(pc::KeyFingerprint(kKey)), std::string::npos);
  EXPECT_EQ(pc::KeyFingerprint(kKey).size(), 8u);
}

TEST_F(CollectorTest, MakerBatchesAreTakenOncePerEventId) {
  const auto event = [](const std::string& id, const std::string& name) {
    return Json{{"event_id", id}, {"time", 1'700'000'000'000}, {"user_id", "maker-user"}, {"name", name},
                {"params", {"personalized"}}};
  };
  // The second round repeats both event ids and is still answered with 200, so four events are
  // sent and two are stored.
  for (int round = 0; round < 2; ++round) {
    const auto result =
        Post("/maker", Json{{"sent_at", 1}, {"events", {event("m-1", "init"), event("m-2", "level_done")}}}.dump());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
  }
  const auto missing = Post("/maker", Json{{"sent_at", 1}, {"events", {Json{{"name", "init"}}}}}.dump());
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  const Json figures = Report();
  EXPECT_EQ(figures["maker_events"], 2);
  EXPECT_EQ(figures["maker_by_name"], (Json{{"init", 1}, {"level_done", 1}}));
}

TEST_F(CollectorTest, ThrottlesADeviceOverItsRateAndNamesIt) {
  collector.reset();
  pc::CollectorOptions options;
  options.throttle = 0.1;  // 3 events in 30 s
  StartCollector(options);
  // Uses up the device's whole allowance: three events are taken, and the clock stands still, so
  // none of it comes back.
  const auto first = Post("/2/httpapi", Batch({Event("t-1"), Event("t-2"), Event("t-3")}).dump());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  // t-4 is the fourth event of its device and puts it over. The whole batch is refused, so ok-1 of
  // the other device is not stored either and the report stays at 3.
  const auto second = Post("/2/httpapi", Batch({Event("t-4"), Event("ok-1", "device-0002")}).dump());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 429);
  const Json answer = Json::parse(second->body);
  EXPECT_EQ(answer["throttled_devices"], (Json{{kDevice, 1}}));
  // The position of t-4 in the batch, not a count.
  EXPECT_EQ(answer["throttled_events"], (Json{0}));
  EXPECT_EQ(Verdict(second, 2).kind, Kind::Throttled);
  EXPECT_EQ(Report()["events"], 3);
}

// A connected socket to the collector.
int Connect(int port) {
  // A bare socket lets a test send what an HTTP client would not: a false length, half a body, or
  // nothing. The caller closes it, and gets -1 when the connection fails.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server sends until it closes the connection or timeout passes.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds timeout, bool& closed) {
  std::string text;
  const auto end = std::chrono::steady_clock::now() + timeout;
  closed = false;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most 50 ms at a time, so the deadline is checked even when the server stays silent.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      // A connection reset counts as closed too, not only an orderly end.
      closed = true;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Counts the entries of /proc/self/task, one for each thread, leaving out "." and "..". The
// collector runs inside the test process, so its threads are among them. Answers 0 when the folder
// cannot be opened.
std::size_t ThreadsOfThisProcess() {
  std::size_t n = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) n += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return n;
}

TEST_F(CollectorTest, BoundsBodiesSlowClientsAndConnections) {
  // A body announced far over the limit: refused at once, unread, closed.
  const int huge = Connect(collector->Port());
  ASSERT_GE(huge, 0);
  // Announces 500,000,000 bytes but sends only the start of the body, so an answer can only come
  // from a server that decides by the header.
  const std::string head = "POST /2/httpapi HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                           "Content-Length: 500000000\r\n\r\n{\"api_key\":";
  ASSERT_EQ(::send(huge, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  bool closed = false;
  const std::string refused = ReadUntilClosed(huge, std::chrono::seconds(3), closed);
  ::close(huge);
  // Searching backwards from position 0 can only match at the start, so this checks that the
  // answer begins with the 413 status line.
  EXPECT_EQ(refused.rfind("HTTP/1.1 413", 0), 0u) << refused;
  EXPECT_TRUE(closed);
  // A chunked body without a length is cut at the limit.
  std::string chunked = "{\"api_key\":\"" + std::string(kKey) + "\",\"events\":[" + std::string(pc::kMaxBodyBytes, ' ');
  // Serves only the failure message, to tell how far the upload got.
  std::size_t offered = 0;
  // A body provider given without a length makes the client send the body in chunks, so the
  // collector has to count the bytes itself. The padding alone is as long as the limit, and the
  // text before it takes the body over.
  const auto cut = client->Post("/2/httpapi",
                                [&](std::size_t offset, httplib::DataSink& sink) {
                                  const std::size_t n = std::min<std::size_t>(chunked.size() - offset, 65536);
                                  offered = offset + n;
                                  sink.write(chunked.data() + offset, n);
                                  // Marks the end of the body; without it the client would go on
                                  // asking for more.
                                  if (offset + n == chunked.size()) sink.done();
                                  return true;
                                },
                                "application/json");
  ASSERT_TRUE(cut) << httplib::to_string(cut.error()) << " after " << offered << " bytes";
  EXPECT_EQ(cut->status, 413);

  // A client that stops half-way through its body is timed out.
  const int slow = Connect(collector->Port());
  ASSERT_GE(slow, 0);
  // Promises 100 bytes and sends 10.
  const std::string half = "POST /2/httpapi HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"api_key\"";
  ::send(slow, half.data(), half.size(), MSG_NOSIGNAL);
  const auto before = std::chrono::steady_clock::now();
  ReadUntilClosed(slow, std::chrono::seconds(10), closed);
  ::close(slow);
  EXPECT_TRUE(closed);
  // The collector's read timeout is 1 second here. The wide margin allows for a busy machine, yet
  // stays below the 10 seconds ReadUntilClosed would wait.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(8));

  // Hundreds of connections at once take no thread each; once they go the
  // collector serves as before.
  const std::size_t threads = ThreadsOfThisProcess();
  std::vector<int> idle;
  for (int i = 0; i < 250; ++i) {
    const int fd = Connect(collector->Port());
    if (fd >= 0) idle.push_back(fd);
  }
  // Gives the collector time to accept the connections; counting at once could miss threads it was
  // about to start.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(ThreadsOfThisProcess(), threads + 2);
  for (const int fd : idle) ::close(fd);
  const auto after = Post("/2/httpapi", Batch({Event("c-1")}).dump());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

// The dashboard's files: served with their type; a missing one points at the
// set-up, and one that is there but cannot be read says why.
TEST_F(CollectorTest, ServesTheDashboardFilesAndSaysWhyOneIsNot) {
  collector->Stop();
  const std::filesystem::path dashboard = dir.path() / "dashboard";
  // Also creates the dashboard folder itself, which index.html on the next line needs.
  std::filesystem::create_directories(dashboard / "dashboard.css");  // a folder where a file belongs
  std::ofstream(dashboard / "index.html") << "<title>figures</title>";
  pc::CollectorOptions options;
  options.dashboardDir = dashboard;
  StartCollector(std::move(options));
  // The body is only a part of the expected text, since error answers may say more around it.
  // dashboard.js is never created, which makes it the missing file.
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<title>figures</title>"},
      {"/dashboard.js", 404, "text/plain", "run scripts/setup and build again"},
      {"/dashboard.css", 500, "text/plain", "is not a regular file"},
  };
  for (const Case& c : cases) {
    const auto answer = client->Get(c.path);
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->status, c.status) << c.path;
    EXPECT_EQ(answer->get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_NE(answer->body.find(c.body), std::string::npos) << c.path << ": " << answer->body;
  }
}

// A store whose tables are ours but for a column's declared type (a file
// damaged in its CREATE text) is not ours: it is moved aside as found and a
// fresh store is made, as for the game's own stores. An index more leaves a
// store ours.
TEST(CollectorStoreSchema, AColumnOfAnotherTypeIsMovedAsideAndAnIndexMoreIsNot) {
  TempDir dir("cubeflow-collector-schema");
  const std::filesystem::path file = dir.path() / "collector.db";
  // The store is closed again at the end of this statement, so the SQL below works on a file no
  // store has open.
  ASSERT_TRUE(pc::CollectorStore::Open(dir.path()));
  // An empty answer from RunSql means that the SQL ran without an error.
  ASSERT_EQ(RunSql(file, "CREATE INDEX an_index_more ON minutes (n)"), "");
  {
    LogCapture errors(engine::LogType::Error);
    ASSERT_TRUE(pc::CollectorStore::Open(dir.path()));
    EXPECT_TRUE(errors.Lines().empty());
  }
  // Rewrites only the stored CREATE text of maker_minutes. Its column n keeps its name and place
  // but is now declared TEXT, so a check of names or of the number of columns would not notice.
  ASSERT_EQ(RunSql(file,
                   "PRAGMA writable_schema = ON;"
                   "UPDATE sqlite_schema SET sql = replace(sql, 'n INTEGER NOT NULL', 'n TEXT NOT NULL')"
                   " WHERE name = 'maker_minutes'"),
            "");
  LogCapture errors(engine::LogType::Error);
  const auto fresh = pc::CollectorStore::Open(dir.path());
  ASSERT_TRUE(fresh) << fresh.Error();
  ASSERT_EQ(errors.Lines().size(), 1u);
  EXPECT_NE(errors.Lines()[0].find("table maker_minutes has columns of the affinities INTEGER,TEXT,TEXT, not "
                                   "INTEGER,TEXT,INTEGER"),
            std::string::npos)
      << errors.Lines()[0];
  const std::string line = errors.Lines()[0];
  // Cuts the new path out of the log line: it starts 12 characters on, the length of "moved it to
  // ", and ends before " and started". The file must exist there, which shows it was moved and not
  // deleted.
  const std::size_t to = line.find("moved it to ");
  const std::size_t end = line.find(" and started a new store");
  ASSERT_TRUE(to != std::string::npos && end != std::string::npos) << line;
  EXPECT_TRUE(std::filesystem::exists(line.substr(to + 12, end - to - 12))) << line;
  // A further open must accept the fresh store without an error, or each start would move another
  // store aside.
  LogCapture again(engine::LogType::Error);
  ASSERT_TRUE(pc::CollectorStore::Open(dir.path()));
  EXPECT_TRUE(again.Lines().empty());
}

}  // namespace
