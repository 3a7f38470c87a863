/*
 * Feeds hand-written bodies to the multipart parser and looks the parts up again. The boundary is
 * first taken from a content type, then given to ParseMultipart, whose parts FindFile searches by
 * field name.
 */
#include "internal/httpkit/multipart.h"

#include <gtest/gtest.h>

namespace quelmar::httpkit {
namespace {

TEST(Multipart, BoundaryOnlyForFormData) {
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(MultipartBoundary("Multipart/Form-Data; charset=x; boundary=\"a b\""), "a b");
  EXPECT_EQ(MultipartBoundary("application/json"), "");
}

TEST(Multipart, PartsWithAndWithoutContentType) {
  // The file data holds a line break and a line starting with --X, one character short of the
  // delimiter --XX, so a parser that stops at a near match would cut it.
  std::string body =
      "--XX\r\n"
      "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
      "hello\r\n"
      "--XX\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"logo.PNG\"\r\n"
      "Content-Type: image/png\r\n\r\n"
      "\x89PNG\r\n--X not a boundary\r\n"
      "--XX--\r\n";
  auto parts = ParseMultipart(body, "XX");
  ASSERT_TRUE(parts.ok()) << parts.status().message();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "note");
  EXPECT_FALSE((*parts)[0].has_content_type);
  EXPECT_EQ((*parts)[0].data, "hello");
  const FormPart* file = FindFile(*parts, "file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->filename, "logo.PNG");
  EXPECT_EQ(file->content_type, "image/png");
  EXPECT_EQ(file->data, "\x89PNG\r\n--X not a boundary");
  // The note part exists but has no filename, so it does not count as a file.
  EXPECT_EQ(FindFile(*parts, "note"), nullptr);
}

TEST(Multipart, RefusesMalformedBodies) {
  // In order: an empty body, a body without the delimiter, a header line without a colon, and a
  // part whose closing delimiter is absent.
  for (const char* body : {"", "no boundary here", "--XX\r\nno-colon\r\n\r\nx\r\n--XX--",
                           "--XX\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nnever closed"}) {
    EXPECT_FALSE(ParseMultipart(body, "XX").ok()) << body;
  }
}

}  // namespace
}  // namespace quelmar::httpkit
