/*
 * Gives a CSV reader over an upload, whether its bytes lie in memory or in a range of a temporary
 * file. A set file_ selects the temporary file.
 */
#include "internal/product/csv_upload_file.h"

#include <istream>

namespace quelmar::product {

std::shared_ptr<UploadedFile> UploadedFile::InMemory(std::string_view data) {
  // The constructor is private, which std::make_shared could not call.
  std::shared_ptr<UploadedFile> file(new UploadedFile());
  file->memory_ = data;
  file->size_ = data.size();
  return file;
}

std::shared_ptr<UploadedFile> UploadedFile::InFile(std::shared_ptr<const platform::TempFile> body, uint64_t offset,
                                                   uint64_t size) {
  std::shared_ptr<UploadedFile> file(new UploadedFile());
  file->file_ = std::move(body);
  file->offset_ = offset;
  file->size_ = size;
  return file;
}

Status UploadedFile::Read(const std::function<Status(csv::Reader&)>& read) const {
  if (!file_) {
    csv::Reader reader(memory_);
    return read(reader);
  }
  platform::TempFileStreambuf pieces(file_, offset_, size_);
  std::istream in(&pieces);
  csv::Reader reader(in);
  Status st = read(reader);
  // Tested before `st`: to a stream, a failed read looks like the end of the input, so `read` may
  // have succeeded on a truncated file.
  if (pieces.failed()) return Status::Error("failed to read the uploaded file from its temporary file");
  return st;
}

}  // namespace quelmar::product
