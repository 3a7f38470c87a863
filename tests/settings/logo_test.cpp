// The logo pipeline on pictures of odd shape: it must refuse, never crash or
// take memory out of all proportion to the upload.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "internal/imaging/decode.h"
#include "internal/imaging/png.h"
#include "internal/settings/logo.h"

namespace quelmar::settings {
namespace {

std::string Png(int w, int h) {
  imaging::Image img(w, h);
  for (auto& byte : img.rgba) byte = 255;
  auto png = imaging::EncodePng(img);
  EXPECT_TRUE(png.ok());
  return png.ok() ? *png : std::string();
}

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A valid PNG whose header then declares `width` x `height` (CRC mended).
std::string WithDeclaredSize(std::string png, uint32_t width, uint32_t height) {
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
  };
  put(16, width);  // 8 signature + 4 length + 4 "IHDR"
  put(20, height);
  put(29, Crc32(std::string_view(png).substr(12, 17)));
  return png;
}

TEST(RenderLogoTest, RefusesStripsLongerThanAnyLogoAndZeroSizes) {
  struct Case {
    const char* name;
    std::string data;
    bool ok;
  } cases[] = {
      {"longest side allowed", Png(kMaxLogoSide, 1), true},
      {"too wide", Png(kMaxLogoSide + 1, 1), false},
      {"too high", Png(1, kMaxLogoSide + 1), false},
      {"zero width declared", WithDeclaredSize(Png(1, 1), 0, 1), false},
      {"zero height declared", WithDeclaredSize(Png(1, 1), 1, 0), false},
  };
  for (const auto& c : cases) {
    auto logo = RenderLogo(c.data, "logo.png");
    EXPECT_EQ(logo.ok(), c.ok) << c.name << ": " << (logo.ok() ? "" : logo.status().message());
    if (!logo.ok()) {
      EXPECT_EQ(logo.status().message().rfind("failed to decode image: ", 0), 0u) << c.name;
    }
  }
  auto strip = RenderLogo(Png(kMaxLogoSide + 1, 1), "logo.png");
  ASSERT_FALSE(strip.ok());
  EXPECT_TRUE(strip.status().Is(imaging::kImageTooLarge));
}

}  // namespace
}  // namespace quelmar::settings
