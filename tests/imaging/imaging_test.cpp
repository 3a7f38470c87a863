/*
 * Builds small pictures in memory, runs them through fitting, resizing, greying, encoding, probing
 * and decoding, and compares the resulting sizes, pixels or error messages. The first helpers
 * supply the input: one fills an image with a known pattern, and three turn an image into file
 * bytes, PNG through the project's own encoder and JPEG and WebP straight through stb and libwebp.
 * Bad files are made by cutting or overwriting bytes of good ones, so many tests depend on the
 * byte layout of the three formats. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <cstdlib>
#include <string>

#include "internal/imaging/decode.h"
#include "internal/imaging/grey.h"
#include "internal/imaging/png.h"
#include "internal/imaging/resize.h"

namespace quelmar::imaging {
namespace {

// Channels are stored in the order red, green, blue, alpha, four bytes per pixel. Nothing here
// checks x and y, so callers stay inside the image.
void SetPixel(Image& image, int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  std::uint8_t* p = image.Pixel(x, y);
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = a;
}

// A small picture whose every pixel differs, with varied alpha.
Image Pattern(int width, int height) {
  Image image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The casts wrap modulo 256: at x = 7, y = 0 red is 259 and is stored as 3. Alpha falls by
      // 11 per column, from 255 at x = 0 to 2 at x = 23, and wraps to 247 at x = 24, so pictures
      // up to 24 wide hold no fully transparent pixel.
      SetPixel(image, x, y, static_cast<std::uint8_t>(x * 37 + y), static_cast<std::uint8_t>(y * 53),
               static_cast<std::uint8_t>(x * y * 7), static_cast<std::uint8_t>(255 - x * 11));
    }
  }
  return image;
}

std::string Png(const Image& image) {
  auto png = EncodePng(image);
  EXPECT_TRUE(png.ok()) << png.status().message();
  // EXPECT_TRUE does not stop the test, so a failed encode must still return something; the empty
  // string avoids reading a value that is not there.
  return png.ok() ? *png : std::string();
}

std::string Jpeg(const Image& image) {
  std::string out;
  // stb hands over the file in several pieces, so each call appends to the string passed as the
  // context pointer instead of replacing it.
  auto append = [](void* ctx, void* data, int size) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  // The source has 4 channels, but JPEG has no alpha and stb ignores it. Quality 100 keeps the
  // loss small enough for narrow tolerances. A return of 0 means failure.
  EXPECT_NE(stbi_write_jpg_to_func(append, &out, image.width, image.height, 4, image.rgba.data(), 100), 0);
  return out;
}

std::string Webp(const Image& image, bool lossless) {
  std::uint8_t* data = nullptr;
  // The stride is in bytes, hence width * 4. The 90 in the lossy call is the quality factor.
  const std::size_t size =
      lossless ? WebPEncodeLosslessRGBA(image.rgba.data(), image.width, image.height, image.width * 4, &data)
               : WebPEncodeRGBA(image.rgba.data(), image.width, image.height, image.width * 4, 90, &data);
  EXPECT_GT(size, 0u);
  // libwebp allocates the output buffer, so the bytes are copied out before WebPFree releases it.
  std::string out(reinterpret_cast<const char*>(data), size);
  WebPFree(data);
  return out;
}

TEST(ImagingFit, SizesTable) {
  struct Case {
    int width, height;
    Size expected;
  };
  // The tighter side sets the scale and the other side is rounded down. For 1000x100, 576/1000 is
  // smaller than 96/100, so the height is 100 * 576 / 1000 = 57.6, giving 57. For 576x97 the
  // height is tighter and the width is 576 * 96 / 97 = 570.06, giving 570.
  const Case cases[] = {
      {1000, 100, {576, 57}},  // wide: the width meets the box
      {6000, 5, {576, 1}},     // a side that would be 0 becomes 1
      {100, 400, {24, 96}},    // tall: the height meets the box
      {5, 6000, {1, 96}},
      {300, 50, {300, 50}},    // already small
      {576, 96, {576, 96}},    // exactly the box
      {1, 1, {1, 1}},
      {1200, 200, {576, 96}},  // the box's own aspect
      {577, 96, {576, 95}},
      {576, 97, {570, 96}},
      {2000, 2000, {96, 96}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FitSize(c.width, c.height, 576, 96), c.expected) << c.width << "x" << c.height;
  }
}

TEST(ImagingFit, SmallPictureKeepsItsPixels) {
  const Image src = Pattern(30, 10);
  const Image fitted = FitInBox(src, 576, 96);
  EXPECT_EQ(fitted.width, 30);
  EXPECT_EQ(fitted.height, 10);
  // Comparing the bytes, not just the size, shows that a picture which already fits is not
  // resampled or enlarged.
  EXPECT_EQ(fitted.rgba, src.rgba);

  const Image big = FitInBox(Pattern(1000, 100), 576, 96);
  EXPECT_EQ(big.width, 576);
  EXPECT_EQ(big.height, 57);
}

TEST(ImagingResize, UniformColourStaysUniform) {
  Image src(40, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 40; ++x) SetPixel(src, x, y, 200, 100, 50, 180);
  // The sizes cover shrinking both ways, keeping the width while the height collapses to one row,
  // a single pixel, and doubling. Exact equality holds only if the filter weights add up to one at
  // the borders too, and if a colour under partial alpha comes back unchanged.
  for (const Size size : {Size{7, 3}, Size{40, 1}, Size{1, 1}, Size{80, 20}}) {
    const Image dst = ResizeLanczos3(src, size.width, size.height);
    // A wrong size stops the test here, before the loops compare pixels.
    ASSERT_EQ(dst.width, size.width);
    ASSERT_EQ(dst.height, size.height);
    for (int y = 0; y < dst.height; ++y) {
      for (int x = 0; x < dst.width; ++x) {
        const std::uint8_t* p = dst.Pixel(x, y);
        EXPECT_EQ(p[0], 200);
        EXPECT_EQ(p[1], 100);
        EXPECT_EQ(p[2], 50);
        EXPECT_EQ(p[3], 180);
      }
    }
  }
}

TEST(ImagingResize, ShrinkingAveragesFineDetail) {
  // A one-pixel checkerboard shrunk eightfold is an even grey, not a sample
  // of black or white squares.
  Image src(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // Odd x + y is white, so each 8x8 block that shrinks to one pixel is half white, with a mean
      // of 127.5. The tolerance of 4 leaves room for rounding and for the filter's reach past the
      // block.
      const std::uint8_t v = (x + y) % 2 ? 255 : 0;
      SetPixel(src, x, y, v, v, v, 255);
    }
  const Image dst = ResizeLanczos3(src, 8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_NEAR(dst.Pixel(x, y)[0], 128, 4) << x << "," << y;
      EXPECT_EQ(dst.Pixel(x, y)[3], 255);
    }
}

TEST(ImagingResize, TransparentPixelsLendNoColour) {
  // White opaque right half, transparent black left half: the blended edge
  // must stay white where it is visible, with alpha fading.
  Image src(60, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 60; ++x) {
      if (x < 30) {
        SetPixel(src, x, y, 0, 0, 0, 0);
      } else {
        SetPixel(src, x, y, 255, 255, 255, 255);
      }
    }
  // Each target column spans 60 / 13 = 4.6 source columns, so the edge at x = 30 falls at 30 / 4.6
  // = 6.5, the middle of column 6. That column has to mix both halves, which guarantees a partly
  // transparent pixel.
  const Image dst = ResizeLanczos3(src, 13, 5);
  bool saw_partial = false;
  for (int y = 0; y < dst.height; ++y)
    for (int x = 0; x < dst.width; ++x) {
      const std::uint8_t* p = dst.Pixel(x, y);
      // Colour under zero alpha is invisible, so its value is left open. Where anything shows,
      // averaging colour without weighting it by alpha would pull the white towards grey.
      if (p[3] == 0) continue;
      saw_partial = saw_partial || p[3] < 250;
      EXPECT_EQ(p[0], 255) << x << "," << y;
      EXPECT_EQ(p[1], 255);
      EXPECT_EQ(p[2], 255);
    }
  EXPECT_TRUE(saw_partial);
  // The outer columns lie beyond the filter's reach of about 3 * 4.6 = 14 source pixels from the
  // edge, so they keep the pure alpha of their own half.
  EXPECT_EQ(dst.Pixel(0, 2)[3], 0);
  EXPECT_EQ(dst.Pixel(12, 2)[3], 255);
}

TEST(ImagingGrey, Bt601LumaAndAlphaKept) {
  struct Case {
    std::uint8_t r, g, b, a, grey;
  };
  // The luma is 0.299 r + 0.587 g + 0.114 b, rounded to the nearest integer. For {10, 20, 30} that
  // is 2.99 + 11.74 + 3.42 = 18.15, giving 18, while 149.685 goes up to 150.
  const Case cases[] = {
      {255, 0, 0, 255, 76},   // 76.245
      {0, 255, 0, 128, 150},  // 149.685
      {0, 0, 255, 0, 29},     // 29.07, fully transparent: alpha stays 0
      {255, 255, 255, 255, 255},
      {0, 0, 0, 7, 0},
      {10, 20, 30, 77, 18},   // 18.15
      {1, 0, 1, 255, 0},      // 0.413
      {2, 1, 0, 255, 1},      // 1.185
  };
  Image image(static_cast<int>(std::size(cases)), 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SetPixel(image, static_cast<int>(i), 0, c.r, c.g, c.b, c.a);
  }
  // The conversion works in place on a one-row image with one pixel per case, so column i is
  // checked against case i.
  ToGrey(image);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::uint8_t* p = image.Pixel(static_cast<int>(i), 0);
    EXPECT_EQ(p[0], cases[i].grey) << i;
    EXPECT_EQ(p[1], cases[i].grey) << i;
    EXPECT_EQ(p[2], cases[i].grey) << i;
    EXPECT_EQ(p[3], cases[i].a) << i;
  }
}

TEST(ImagingCodecs, PngRoundTripsInEveryLayout) {
  Image grey_alpha = Pattern(9, 5);
  ToGrey(grey_alpha);
  Image grey_opaque = grey_alpha;
  Image colour_opaque = Pattern(9, 5);
  // Starting at 3 and stepping by 4 visits just the alpha bytes. Both images are 9x5, so one index
  // serves both.
  for (std::size_t i = 3; i < grey_opaque.rgba.size(); i += 4) grey_opaque.rgba[i] = colour_opaque.rgba[i] = 255;

  // Colour type byte of the PNG header: 0 grey, 2 RGB, 4 grey+alpha, 6 RGBA.
  const struct {
    const Image* image;
    int colour_type;
  } cases[] = {{&grey_opaque, 0}, {&colour_opaque, 2}, {&grey_alpha, 4}};
  const Image colour_alpha = Pattern(9, 5);
  for (const auto& c : cases) {
    const std::string png = Png(*c.image);
    ASSERT_GT(png.size(), 26u);
    // Byte 25 follows the 8-byte signature, the chunk length and type (4 + 4), width and height (4
    // + 4) and the bit depth (1). The encoder picks the smallest layout that loses nothing, and
    // decoding expands each one back to RGBA.
    EXPECT_EQ(static_cast<int>(png[25]), c.colour_type);
    auto decoded = Decode(png);
    ASSERT_TRUE(decoded.ok()) << decoded.status().message();
    EXPECT_EQ(decoded->width, 9);
    EXPECT_EQ(decoded->height, 5);
    EXPECT_EQ(decoded->rgba, c.image->rgba);
  }
  const std::string png = Png(colour_alpha);
  EXPECT_EQ(static_cast<int>(png[25]), 6);
  auto decoded = Decode(png);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->rgba, colour_alpha.rgba);

  // A default-constructed image is refused with an error status.
  EXPECT_TRUE(EncodePng(Image()).status().Is(kEncodeFailed));
}

TEST(ImagingCodecs, DecodesJpegAndWebp) {
  // A single flat colour survives lossy coding almost unchanged, so the tolerances below can be
  // narrow.
  Image flat(16, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) SetPixel(flat, x, y, 200, 120, 40, 255);

  const std::string jpeg = Jpeg(flat);
  auto info = Probe(jpeg);
  ASSERT_TRUE(info.ok()) << info.status().message();
  EXPECT_EQ(info->format, Format::kJpeg);
  auto from_jpeg = Decode(jpeg);
  ASSERT_TRUE(from_jpeg.ok()) << from_jpeg.status().message();
  ASSERT_EQ(from_jpeg->width, 16);
  ASSERT_EQ(from_jpeg->height, 8);
  const std::uint8_t* p = from_jpeg->Pixel(5, 3);
  EXPECT_NEAR(p[0], 200, 3);
  EXPECT_NEAR(p[1], 120, 3);
  EXPECT_NEAR(p[2], 40, 3);
  EXPECT_EQ(p[3], 255);

  const Image pattern = Pattern(7, 6);
  const std::string lossless = Webp(pattern, true);
  info = Probe(lossless);
  ASSERT_TRUE(info.ok()) << info.status().message();
  EXPECT_EQ(info->format, Format::kWebp);
  EXPECT_EQ(info->width, 7);
  EXPECT_EQ(info->height, 6);
  auto from_webp = Decode(lossless);
  ASSERT_TRUE(from_webp.ok()) << from_webp.status().message();
  // Exact equality is possible because alpha in this 7-wide pattern stays between 189 and 255;
  // libwebp's default lossless mode may alter the colour of fully transparent pixels.
  EXPECT_EQ(from_webp->rgba, pattern.rgba);

  auto from_lossy = Decode(Webp(flat, false));
  ASSERT_TRUE(from_lossy.ok()) << from_lossy.status().message();
  EXPECT_EQ(from_lossy->width, 16);
  EXPECT_NEAR(from_lossy->Pixel(8, 4)[0], 200, 8);
  EXPECT_EQ(from_lossy->Pixel(8, 4)[3], 255);
}

TEST(ImagingCodecs, RefusesBadData) {
  const std::string png = Png(Pattern(20, 20));
  const std::string jpeg = Jpeg(Pattern(20, 20));
  const std::string webp = Webp(Pattern(20, 20), true);
  struct Case {
    const char* name;
    std::string data;
    const ErrorKind* kind;
  };
  // Data whose first bytes match no supported format is of unknown format; once a signature is
  // recognised, whatever is wrong afterwards makes it an invalid image. The cut at 33 keeps the
  // PNG signature (8) and the whole header chunk (25), so the size stays readable and only the
  // body is garbage.
  const Case cases[] = {
      {"empty", "", &kUnknownFormat},
      {"text", "hello, world", &kUnknownFormat},
      {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00", &kUnknownFormat},
      {"bmp", "BM" + std::string(60, '\0'), &kUnknownFormat},
      {"png signature only", png.substr(0, 8), &kInvalidImage},
      {"png cut short", png.substr(0, png.size() / 2), &kInvalidImage},
      {"png body garbled", png.substr(0, 33) + std::string(png.size() - 33, '\x5a'), &kInvalidImage},
      {"jpeg marker only", "\xFF\xD8\xFF", &kInvalidImage},
      {"jpeg cut short", jpeg.substr(0, 40), &kInvalidImage},
      {"webp header only", webp.substr(0, 12), &kInvalidImage},
      {"webp cut short", webp.substr(0, webp.size() / 2), &kInvalidImage},
  };
  for (const auto& c : cases) {
    auto decoded = Decode(c.data);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_TRUE(decoded.status().Is(*c.kind)) << c.name << ": " << decoded.status().message();
  }
  EXPECT_EQ(Decode("nope").status().message(), "image: unknown format");
}

// A refusal names what is wrong with the data in its own format, never a
// reason left over from the decoder trying another format.
TEST(ImagingCodecs, RefusalsNameTheRealReason) {
  const std::string png = Png(Pattern(64, 64));
  const std::string jpeg = Jpeg(Pattern(64, 64));
  const std::string webp = Webp(Pattern(20, 20), true);
  struct Case {
    const char* name;
    std::string data;
    const char* message;
  };
  std::vector<Case> cases = {
      {"png signature only", png.substr(0, 8), "invalid PNG data: truncated file"},
      {"jpeg marker only", "\xFF\xD8\xFF", "invalid JPEG data: truncated file"},
      {"webp header only", webp.substr(0, 12), "invalid WebP data: truncated file"},
      {"webp cut short", webp.substr(0, webp.size() / 2), "invalid WebP data: truncated file"},
  };
  // Cuts wherever they fall before the last marker or chunk (the decoder
  // needs neither the JPEG end marker nor the PNG end chunk).
  for (size_t cut = 2; cut < jpeg.size() - 2; cut += 7) {
    cases.push_back({"jpeg cut short", jpeg.substr(0, cut), "invalid JPEG data: truncated file"});
  }
  // Cut 9 is the first length past the 8-byte signature. The end chunk takes 12 bytes: length,
  // type and checksum, with no data.
  for (size_t cut = 9; cut < png.size() - 12; cut += 5) {
    cases.push_back({"png cut short", png.substr(0, cut), "invalid PNG data: truncated file"});
  }
  for (const auto& c : cases) {
    auto decoded = Decode(c.data);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.status().message(), c.message) << c.name << " at " << c.data.size();
  }
  // A whole file with a broken inside keeps the decoder's own reason.
  std::string garbled = png;
  size_t idat = garbled.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  // Skipping the 4 type bytes, this overwrites the first 8 bytes of compressed data. The file
  // length and chunk lengths stay right, so the failure must not be reported as truncation.
  for (size_t i = idat + 4; i < idat + 12; ++i) garbled[i] = '\x5a';
  auto decoded = Decode(garbled);
  ASSERT_FALSE(decoded.ok());
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(decoded.status().message().rfind("invalid PNG data: ", 0), 0u);
  EXPECT_EQ(decoded.status().message().find("truncated"), std::string::npos) << decoded.status().message();
}

// Huge declared sizes are seen from the header and refused before decoding:
// the files below hold no valid pixel data at all.
TEST(ImagingCodecs, ProbeReadsDeclaredSizeWithoutDecoding) {
  // PNG: width and height are big-endian at bytes 16 and 20 of the header.
  std::string png = Png(Pattern(2, 2));
  // The explicit length is needed because the literal begins with a zero byte. 0x1f40 is 8000.
  const std::string png_size("\x00\x00\x1f\x40\x00\x00\x1f\x40", 8);  // 8000 x 8000
  png.replace(16, 8, png_size);

  // JPEG: height and width follow the precision byte of the frame header.
  std::string jpeg = Jpeg(Pattern(2, 2));
  const std::size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // The offset of 5 skips the marker (2), the segment length (2) and the precision (1). 0xFDE8 is
  // 65000.
  jpeg.replace(sof + 5, 4, std::string("\xFD\xE8\xFD\xE8", 4));  // 65000 x 65000

  // Lossless WebP: 14-bit width-1 and height-1 after the signature byte.
  std::string webp = Webp(Pattern(1, 1), true);
  const std::size_t vp8l = webp.find("VP8L");
  ASSERT_NE(vp8l, std::string::npos);
  // The offset of 9 skips the chunk name (4), its size (4) and the signature byte (1). Two 14-bit
  // fields fill three whole bytes and the low 4 bits of the next; all ones mean 16383 + 1 = 16384.
  // The high 4 bits hold other header fields and are kept.
  for (int i = 0; i < 3; ++i) webp[vp8l + 9 + i] = '\xFF';
  webp[vp8l + 12] = static_cast<char>((webp[vp8l + 12] & 0xF0) | 0x0F);  // 16384 x 16384

  const struct {
    const std::string* data;
    Format format;
    int width, height;
  } cases[] = {{&png, Format::kPng, 8000, 8000},
               {&jpeg, Format::kJpeg, 65000, 65000},
               {&webp, Format::kWebp, 16384, 16384}};
  for (const auto& c : cases) {
    SCOPED_TRACE(FormatName(c.format));
    auto info = Probe(*c.data);
    ASSERT_TRUE(info.ok()) << info.status().message();
    EXPECT_EQ(info->format, c.format);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
    auto decoded = Decode(*c.data);
    ASSERT_FALSE(decoded.ok());
    EXPECT_TRUE(decoded.status().Is(kImageTooLarge)) << decoded.status().message();
  }
  // 8000 * 8000 is 64000000, above the default limit.
  EXPECT_EQ(Decode(png).status().message(), "image of 8000x8000 pixels exceeds the limit of 40000000 pixels");

  // A caller's own bound applies the same way.
  const std::string small = Png(Pattern(10, 10));
  // The bound counts pixels and is inclusive: 10 * 10 = 100 is refused at 99 and accepted at 100.
  EXPECT_TRUE(Decode(small, 99).status().Is(kImageTooLarge));
  EXPECT_TRUE(Decode(small, 100).ok());
}

}  // namespace
}  // namespace quelmar::imaging
