#pragma once
#include "history/Records.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace history {

// Readings the memory queue cannot hold while the database is away, in a local file of a
// bounded size (0600), read back in their order once it takes writes again and removed when
// all of it is written. How far it was written is kept in the file, so that a server stopped
// during an outage writes the rest when it runs again. Not thread-safe: the store guards it.
//
// Readings are kept as they came rather than summed in memory: the rows of the history and
// both charts' buckets are then made from them by the one path every reading takes, and the
// readings' own rows (raw-days) stay whole over the outage.
class SpillFile {
 public:
  // Takes over what a file left at path still holds; a file that is not a spill is set aside
  // under path + ".bad". Throws std::runtime_error when the folder cannot hold it, or when
  // another process uses it (two servers started beside one users file): it holds path +
  // ".lock" while it lives.
  SpillFile(std::filesystem::path path, std::uintmax_t limit);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // False when the file has reached its bound or cannot be written: the reading is dropped.
  bool append(const Reading& reading);
  // Readings appended and not yet read.
  std::uint64_t unread() const { return unread_; }

  // Up to n readings from where the last read ended, with the place they start at: the same
  // place for the same readings whichever run reads them, so that it names their batch.
  struct Chunk {
    std::vector<Reading> readings;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
    bool damaged = false;  // a damaged record ended the file: what followed it is lost
  };
  Chunk read(std::size_t n);
  // A chunk was written: the file keeps that, and is removed once all of it is written.
  void written(const Chunk& chunk);
  // The file's own random number, which tells its chunks from another file's.
  std::uint64_t nonce() const { return nonce_; }
  // Readings a file left by an earlier run still held when it was taken over.
  std::uint64_t takenOver() const { return takenOver_; }

 private:
  void create();
  void close();
  // Says on stderr why a reading could not be kept, once until one is kept again.
  void failed(const std::string& why);

  std::filesystem::path path_;
  std::uintmax_t limit_;
  int lock_ = -1;
  int fd_ = -1;
  std::uint64_t nonce_ = 0;
  std::uint64_t readAt_ = 0;     // where the next read starts
  std::uint64_t writtenTo_ = 0;  // readings before this are in the database
  std::uint64_t end_ = 0;
  std::uint64_t unread_ = 0;
  std::uint64_t takenOver_ = 0;
  bool failReported_ = false;
};

}  // namespace history
