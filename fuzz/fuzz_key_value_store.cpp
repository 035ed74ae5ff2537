// Preference files of any content: rows of any key and any stored type
// written into the store's table by another hand, and optionally bytes of the
// file overwritten. The store reads an int in range as an int and a text as
// exactly its bytes, ignores any other value, and what is set after opening
// is what the next opening reads; a file it cannot use as its own is moved
// aside, leaving a fresh, empty store on disk; no file leaves it in memory
// only or half-used.
#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/KeyValueStore.h"
#include "fuzz/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;
using Entries = std::map<std::string, engine::KeyValueStore::Value>;

// A fresh store file as the store itself makes it.
const std::string& FreshFile() {
  static const std::string bytes = [] {
    const fs::path dir = fuzz::ScratchDir() / "fresh";
    { engine::KeyValueStore store(dir); }
    return fuzz::ReadAll(dir / "prefs.db");
  }();
  return bytes;
}

bool AnyCorruptCopy(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("prefs.db.corrupt-", 0) == 0) return true;
  }
  return false;
}

// Writes the rows the input describes into the file's table, as another
// program could; answers what the store should read from them.
Entries WriteRows(FuzzedDataProvider& in, const fs::path& file) {
  Entries expected;
  sqlite3* db = nullptr;
  FUZZ_CHECK(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK);
  sqlite3_stmt* put = nullptr;
  const char* insert = "INSERT OR REPLACE INTO prefs (key, value) VALUES (?1, ?2)";
  FUZZ_CHECK(sqlite3_prepare_v2(db, insert, -1, &put, nullptr) == SQLITE_OK);
  const int rows = in.ConsumeIntegralInRange(0, 24);
  for (int i = 0; i < rows && in.remaining_bytes() > 0; ++i) {
    const std::string key = in.ConsumeRandomLengthString(24);
    sqlite3_bind_text64(put, 1, key.data(), key.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    std::optional<engine::KeyValueStore::Value> readable;
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: {
        const auto number = in.ConsumeIntegral<std::int64_t>();
        sqlite3_bind_int64(put, 2, number);
        if (number >= INT_MIN && number <= INT_MAX) readable = static_cast<int>(number);
        break;
      }
      case 1: {
        const std::string text = in.ConsumeRandomLengthString(64);
        sqlite3_bind_text64(put, 2, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        readable = text;
        break;
      }
      case 2:
        sqlite3_bind_double(put, 2, in.ConsumeFloatingPoint<double>());
        break;
      default: {
        const std::string blob = in.ConsumeRandomLengthString(16);
        sqlite3_bind_blob64(put, 2, blob.data(), blob.size(), SQLITE_TRANSIENT);
        break;
      }
    }
    if (sqlite3_step(put) == SQLITE_DONE) {
      if (readable) {
        expected.insert_or_assign(key, *readable);
      } else {
        expected.erase(key);
      }
    }
    sqlite3_reset(put);
    sqlite3_clear_bindings(put);
  }
  sqlite3_finalize(put);
  FUZZ_CHECK(sqlite3_close(db) == SQLITE_OK);
  return expected;
}

void Damage(FuzzedDataProvider& in, const fs::path& file) {
  std::string bytes = fuzz::ReadAll(file);
  if (bytes.empty()) return;
  const int patches = in.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < patches; ++i) {
    // Most patches land in the header and the first pages, where they matter.
    const auto at = in.ConsumeIntegralInRange<std::size_t>(0, bytes.size() - 1);
    bytes[at] = static_cast<char>(in.ConsumeIntegral<std::uint8_t>());
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietLog();
  FuzzedDataProvider in(data, size);
  const fs::path dir = fuzz::ScratchDir() / "store";
  fs::create_directories(dir);
  fuzz::Empty(dir);
  const fs::path file = dir / "prefs.db";
  std::ofstream(file, std::ios::binary) << FreshFile();

  const bool damaged = in.ConsumeBool();
  const Entries written = WriteRows(in, file);
  if (damaged) Damage(in, file);

  Entries expected;
  {
    engine::KeyValueStore store(dir);
    FUZZ_CHECK(store.IsPersistent());
    if (AnyCorruptCopy(dir)) FUZZ_CHECK(store.Entries().empty());
    // A damaged file that is still sound may read as anything; one that was
    // not damaged reads as written.
    if (!damaged) FUZZ_CHECK(store.Entries() == written);
    const std::string key = in.ConsumeRandomLengthString(24);
    store.SetString(key, in.ConsumeRandomLengthString(64));
    store.SetInt(in.ConsumeRandomLengthString(24), in.ConsumeIntegral<int>());
    if (!written.empty()) store.DeleteKey(written.begin()->first);
    expected = store.Entries();
  }
  engine::KeyValueStore again(dir);
  FUZZ_CHECK(again.IsPersistent() && again.Entries() == expected);
  return 0;
}
