/*
 * Holds data in a temporary file that is reached through its descriptor. Create opens the
 * descriptor, Append writes at size_ and moves it forward, and ReadAt copies out bytes below
 * size_. Both pass explicit offsets to the system instead of using the descriptor's own position,
 * so readers do not move one another. TempFileStreambuf turns repeated ReadAt calls into a stream
 * and shares ownership of the file, which keeps the descriptor open while it reads.
 */
#include "internal/platform/temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include <fmt/format.h>

namespace quelmar::platform {
namespace {

std::string Errno() { return std::strerror(errno); }

// A name no one else can guess, for the systems without anonymous files.
std::string RandomName() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string name = "quelmar-";
  for (int i = 0; i < 16; ++i) name += kHex[random() % 16];
  return name;
}

}  // namespace

Result<std::shared_ptr<TempFile>> TempFile::Create() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return Status::Error(fmt::format("no temporary folder: {}", ec.message()));
#ifdef O_TMPFILE
  // A file without a name from the start.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // A failure here is not reported: a file system may lack O_TMPFILE, so the named way below gets
  // its turn.
  if (fd >= 0) return std::shared_ptr<TempFile>(new TempFile(fd));
#endif
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::filesystem::path path = dir / RandomName();
    int named = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (named < 0) {
      // O_EXCL refuses a name that is already there instead of opening it. Only that case is worth
      // another name; other errors end the attempts.
      if (errno == EEXIST) continue;
      return Status::Error(fmt::format("failed to create a temporary file in {}: {}", dir.string(), Errno()));
    }
    ::unlink(path.c_str());
    return std::shared_ptr<TempFile>(new TempFile(named));
  }
  return Status::Error(fmt::format("failed to create a temporary file in {}", dir.string()));
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status TempFile::Append(std::string_view data) {
  while (!data.empty()) {
    // A write may take fewer bytes than asked. With size_ 100 and 10 bytes to add, a write of 4
    // leaves size_ at 104 and 6 bytes for the next round. After an error, size_ still counts what
    // was written.
    ssize_t n = ::pwrite(fd_, data.data(), data.size(), off_t(size_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Status::Error(fmt::format("failed to write a temporary file: {}", Errno()));
    size_ += uint64_t(n);
    data.remove_prefix(size_t(n));
  }
  return Status::OK();
}

Result<size_t> TempFile::ReadAt(uint64_t offset, char* out, size_t size) const {
  size_t got = 0;
  while (got < size && offset + got < size_) {
    ssize_t n = ::pread(fd_, out + got, size - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::Error(fmt::format("failed to read a temporary file: {}", Errno()));
    if (n == 0) break;
    got += size_t(n);
  }
  return got;
}

TempFileStreambuf::int_type TempFileStreambuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (next_ >= end_ || failed_) return traits_type::eof();
  // A range of 150000 bytes is read as pieces of 65536, 65536 and 18928.
  size_t want = size_t(std::min<uint64_t>(kPiece, end_ - next_));
  auto got = file_->ReadAt(next_, buffer_.get(), want);
  if (!got.ok() || *got == 0) {
    // The range was not finished when this read began, so getting no bytes is a failure too, not a
    // normal end. The flag stays set and later calls give end of file at once.
    failed_ = !got.ok() || next_ < end_;
    return traits_type::eof();
  }
  next_ += *got;
  setg(buffer_.get(), buffer_.get(), buffer_.get() + *got);
  return traits_type::to_int_type(*gptr());
}

}  // namespace quelmar::platform
