/*
 * Keeps readings in a local file: a header, then records each led by its length, in the order they
 * were appended. The constructor takes the lock and counts what an earlier run left; append()
 * writes at end_, making the file when there is none. read() moves readAt_ in memory alone, while
 * written() puts the progress into the header, so a chunk read but not confirmed is read again by
 * the next run. The offsets keep the order writtenTo_ <= readAt_ <= end_, and chunks are to be
 * confirmed in the order they were read.
 */
#include "history/SpillFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <random>
#include <stdexcept>

namespace history {
namespace {

// Header: the magic, the file's nonce, and the offset up to which readings are written.
constexpr std::array<char, 8> kMagic{'K', 'L', 'D', 'S', 'P', 'I', 'L', '1'};
// 8 bytes of magic, 8 of nonce and 8 of offset make 24; the offset therefore starts at 16.
constexpr std::uint64_t kHeader = 24;
constexpr std::uint64_t kWrittenToAt = 16;
// Stands for an absent value in the file, so a value equal to it would come back as absent.
constexpr std::int32_t kNone = INT32_MIN;
constexpr std::size_t kMaxName = 0xffff;
// No record's body is longer: the name and the fixed fields (well under 256 bytes). A longer
// length read from the file is damage, never an allocation of up to 4 GiB.
constexpr std::uint32_t kMaxBody = 2 + kMaxName + 256;

// Bytes go out in the machine's own order, so the file is meant for a machine of the same byte
// order.
template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

template <typename T>
bool take(const std::string& in, std::size_t& at, T& value) {
  // Needs at <= in.size(), or the unsigned difference wraps; at moves only on success, which keeps
  // that true.
  if (in.size() - at < sizeof(T)) return false;
  std::memcpy(&value, in.data() + at, sizeof(T));
  at += sizeof(T);
  return true;
}

void putOptional(std::string& out, const std::optional<int>& v) {
  put<std::int32_t>(out, v ? static_cast<std::int32_t>(*v) : kNone);
}

bool takeOptional(const std::string& in, std::size_t& at, std::optional<int>& v) {
  std::int32_t raw = 0;
  if (!take(in, at, raw)) return false;
  v = raw == kNone ? std::nullopt : std::optional<int>(raw);
  return true;
}

// One record: its length, the controller's name, the time, then the values.
std::string encode(const Reading& r) {
  // decode() takes the fields in this same order. Besides the name they fill 2 + 69 bytes: a name
  // of 2 bytes gives a body of 73 and, with the length in front, a record of 77.
  std::string body;
  put<std::uint16_t>(body, static_cast<std::uint16_t>(r.controller.size()));
  body += r.controller;
  put<std::int64_t>(body, r.time.time_since_epoch().count());
  putOptional(body, r.outdoor);
  for (const auto& f : r.flow) putOptional(body, f);
  put<std::uint32_t>(body, r.outputs);
  put<std::uint32_t>(body, r.alarmWord);
  put<std::uint8_t>(body, r.sensorFaults);
  putOptional(body, r.boilerSet);
  for (const auto& s : r.circuitSet) putOptional(body, s);
  std::string record;
  put<std::uint32_t>(record, static_cast<std::uint32_t>(body.size()));
  return record + body;
}

bool decode(const std::string& body, Reading& r) {
  std::size_t at = 0;
  std::uint16_t nameSize = 0;
  // Checked here because substr() would quietly return a shorter name.
  if (!take(body, at, nameSize) || body.size() - at < nameSize) return false;
  r.controller = body.substr(at, nameSize);
  at += nameSize;
  std::int64_t time = 0;
  bool ok = take(body, at, time) && takeOptional(body, at, r.outdoor);
  for (auto& f : r.flow) ok = ok && takeOptional(body, at, f);
  ok = ok && take(body, at, r.outputs) && take(body, at, r.alarmWord) &&
       take(body, at, r.sensorFaults) && takeOptional(body, at, r.boilerSet);
  for (auto& s : r.circuitSet) ok = ok && takeOptional(body, at, s);
  r.time = Time(std::chrono::milliseconds(time));
  // Bytes left over count as damage too. On false, r may be partly filled.
  return ok && at == body.size();
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::runtime_error("the history's spill file " + path.string() + ": " + what + ": " +
                           std::strerror(errno));
}

bool readAll(int fd, std::string& out, std::size_t size, std::uint64_t at) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    // pread() may give less than asked, hence the loop; 0 is the end of the file. With 4 bytes
    // wanted and 2 left, out holds those 2 and the result is false.
    const auto n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return done == size;
}

bool writeAll(int fd, const std::string& data, std::uint64_t at) {
  std::size_t done = 0;
  while (done < data.size()) {
    const auto n =
        ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

SpillFile::SpillFile(std::filesystem::path path, std::uintmax_t limit)
    : path_(std::move(path)), limit_(limit) {
  const std::string lockPath = path_.string() + ".lock";
  // The lock has a file of its own because path_ is removed and made again while this object
  // lives.
  lock_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_ < 0) fail("cannot create its lock", path_);
  if (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_);
    fail("another process uses it", path_);
  }
  fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) {
    if (errno != ENOENT) {
      // close() may change errno, which fail() puts into its message.
      const int error = errno;
      ::close(lock_);
      errno = error;
      fail("cannot open it", path_);
    }
    return;  // made at the first reading it takes
  }
  std::string header;
  std::uint64_t writtenTo = 0;
  std::size_t at = 16;
  // The order matters: readAll() must have delivered all 24 bytes before the magic is compared.
  const bool ours = readAll(fd_, header, kHeader, 0) &&
                    std::memcmp(header.data(), kMagic.data(), kMagic.size()) == 0 &&
                    take(header, at, writtenTo) && writtenTo >= kHeader;
  if (!ours) {
    close();
    std::filesystem::rename(path_, path_.string() + ".bad");
    std::cerr << "kaldora-dispatchd: history: " << path_.string()
              << " is not a spill file of this server; set aside as " << path_.string() << ".bad"
              << std::endl;
    return;
  }
  std::memcpy(&nonce_, header.data() + 8, sizeof nonce_);
  readAt_ = writtenTo_ = writtenTo;
  // Counts the whole records left by their lengths; a record cut short by a crash, or a
  // length no record has, ends the file (read() finds a damaged body).
  struct stat file {};
  const std::uint64_t fileSize =
      ::fstat(fd_, &file) == 0 ? static_cast<std::uint64_t>(file.st_size) : 0;
  std::uint64_t offset = writtenTo;
  std::string length;
  while (readAll(fd_, length, 4, offset)) {
    std::uint32_t size = 0;
    std::memcpy(&size, length.data(), 4);
    // A body of 73 at offset 24 needs 24 + 4 + 73 = 101 bytes; in a file of 100 the record is cut
    // short and not counted.
    if (size > kMaxBody || offset + 4 + size > fileSize) break;
    offset += 4 + size;
    ++unread_;
  }
  // The end of the last whole record, so the next append() overwrites a cut one.
  end_ = offset;
  takenOver_ = unread_;
  if (unread_ == 0) close();
}

SpillFile::~SpillFile() {
  // The system call, not the member close(): unread readings must stay on disk for the next run.
  if (fd_ >= 0) ::close(fd_);
  std::error_code ignored;
  std::filesystem::remove(path_.string() + ".lock", ignored);
  ::close(lock_);
}

void SpillFile::create() {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd_ < 0) fail("cannot create it", path_);
  std::random_device random;
  nonce_ = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  std::string header(kMagic.data(), kMagic.size());
  put(header, nonce_);
  // kHeader is a std::uint64_t, so this adds the last 8 of the 24 bytes and marks nothing as
  // written yet.
  put(header, kHeader);
  if (!writeAll(fd_, header, 0)) {
    close();
    fail("cannot write it", path_);
  }
  readAt_ = writtenTo_ = end_ = kHeader;
}

void SpillFile::close() {
  ::close(fd_);
  fd_ = -1;
  std::error_code ignored;  // gone already is as good
  std::filesystem::remove(path_, ignored);
  // With unread_ at 0, read() does not touch the closed descriptor, and the next append() makes a
  // new file with a new nonce.
  readAt_ = writtenTo_ = end_ = unread_ = 0;
}

bool SpillFile::append(const Reading& reading) {
  // The length field has 16 bits: a name of 65536 bytes would be stored with length 0.
  if (reading.controller.size() > kMaxName) return false;
  const std::string record = encode(reading);
  if (fd_ < 0) {
    try {
      create();
    } catch (const std::runtime_error& e) {
      failed(e.what());
      return false;
    }
  }
  // The header counts towards the limit and a record must fit whole: with end_ at 24, a record of
  // 77 needs a limit of at least 101.
  if (end_ + record.size() > limit_) return false;  // full: the store says so
  // end_ stays put on failure, so the next record goes over whatever part was written.
  if (!writeAll(fd_, record, end_)) {
    failed("the history's spill file " + path_.string() +
           ": cannot write it: " + std::strerror(errno));
    return false;
  }
  failReported_ = false;
  end_ += record.size();
  ++unread_;
  return true;
}

void SpillFile::failed(const std::string& why) {
  if (failReported_) return;
  failReported_ = true;
  std::cerr << "kaldora-dispatchd: history: " << why << std::endl;
}

SpillFile::Chunk SpillFile::read(std::size_t n) {
  Chunk chunk;
  chunk.offset = chunk.end = readAt_;
  std::string length, body;
  while (chunk.readings.size() < n && unread_ > 0 && readAll(fd_, length, 4, chunk.end)) {
    std::uint32_t size = 0;
    std::memcpy(&size, length.data(), 4);
    Reading r;
    // Readings decoded before the damage are still returned. end_ is pulled back to the damaged
    // record, so written() for this chunk finds nothing left and removes the file.
    if (size > kMaxBody || !readAll(fd_, body, size, chunk.end + 4) || !decode(body, r)) {
      chunk.damaged = true;
      unread_ = 0;
      end_ = chunk.end;
      break;
    }
    chunk.end += 4 + size;
    chunk.readings.push_back(std::move(r));
    --unread_;
  }
  readAt_ = chunk.end;
  return chunk;
}

void SpillFile::written(const Chunk& chunk) {
  writtenTo_ = chunk.end;
  // A chunk ending at 101 removes the file if end_ is 101; if an append() has moved end_ to 178
  // meanwhile, the header gets 101 and the file stays.
  if (writtenTo_ >= end_) {
    close();
    return;
  }
  std::string offset;
  put(offset, writtenTo_);
  writeAll(fd_, offset, kWrittenToAt);  // at worst, a later run sends this chunk again
}

}  // namespace history
