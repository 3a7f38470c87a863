// The renderer over cairo and FreeType.
//
// The page count of a document is known only when it is written, and text
// that shows it can be drawn only then; so each page is drawn onto a cairo
// recording surface, and writing replays the recordings in order onto a PDF
// surface that writes into memory and embeds subsets of the fonts.
//
// Fonts: FreeType reads each font from memory once per process; layout
// measures with advance tables read from it at load time, so only cairo ever
// touches the FreeType face afterwards, and cairo locks a face while it uses
// it. That makes one face safe to share between documents drawn on several
// threads at once. Loaded fonts stay for the life of the process (cairo
// keeps its own references to a face in caches that outlive any document).
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "internal/core/utf8.h"
#include "internal/pdf/renderer.h"

namespace quelmar::pdf {
namespace {

class CairoFont final : public Font {
 public:
  double Advance(char32_t rune) const override { return advance_[Glyph(rune)]; }

  std::uint32_t Glyph(char32_t rune) const {
    if (rune < bmp_.size()) return bmp_[rune];
    auto it = astral_.find(rune);
    return it == astral_.end() ? 0 : it->second;
  }

  std::string bytes;  // FreeType reads the face from here
  FT_Face face = nullptr;
  cairo_font_face_t* cairo_face = nullptr;
  std::vector<std::uint16_t> bmp_ = std::vector<std::uint16_t>(0x10000, 0);  // rune -> glyph
  std::unordered_map<char32_t, std::uint16_t> astral_;                      // runes above U+FFFF
  std::vector<double> advance_;                                              // by glyph, in ems
};

// Every font loaded in this process, never released (see above).
struct FontCache {
  std::mutex mu;
  FT_Library library = nullptr;                          // guarded by mu
  std::vector<std::shared_ptr<const CairoFont>> fonts;   // guarded by mu
};

FontCache& Cache() {
  static auto* cache = new FontCache();
  return *cache;
}

Result<std::shared_ptr<const CairoFont>> LoadFontOnce(std::string_view ttf) {
  FontCache& cache = Cache();
  std::lock_guard lock(cache.mu);
  for (const auto& font : cache.fonts) {
    if (font->bytes.size() == ttf.size() && std::memcmp(font->bytes.data(), ttf.data(), ttf.size()) == 0) {
      return font;
    }
  }
  if (ttf.empty()) return Status::Error("font file is empty");
  if (cache.library == nullptr) {
    if (FT_Error err = FT_Init_FreeType(&cache.library); err != 0) {
      cache.library = nullptr;
      return Status::Error("starting FreeType: error " + std::to_string(err));
    }
  }
  auto font = std::make_shared<CairoFont>();
  font->bytes.assign(ttf);
  FT_Face face = nullptr;
  if (FT_Error err = FT_New_Memory_Face(cache.library, reinterpret_cast<const FT_Byte*>(font->bytes.data()),
                                        FT_Long(font->bytes.size()), 0, &face);
      err != 0) {
    return Status::Error("not a font FreeType can read (error " + std::to_string(err) + ")");
  }
  auto fail = [&](std::string message) {
    FT_Done_Face(face);
    return Status::Error(std::move(message));
  };
  if (!FT_IS_SFNT(face) || !FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
    return fail("not a TrueType font");
  }
  if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return fail("font has no Unicode character map");

  std::vector<FT_Fixed> units(static_cast<size_t>(face->num_glyphs));
  if (!units.empty() && FT_Get_Advances(face, 0, FT_UInt(units.size()), FT_LOAD_NO_SCALE, units.data()) != 0) {
    return fail("font glyph widths cannot be read");
  }
  font->advance_.resize(std::max<size_t>(units.size(), 1), 0.0);
  for (size_t g = 0; g < units.size(); ++g) font->advance_[g] = double(units[g]) / face->units_per_EM;
  FT_UInt glyph = 0;
  for (FT_ULong rune = FT_Get_First_Char(face, &glyph); glyph != 0; rune = FT_Get_Next_Char(face, rune, &glyph)) {
    if (glyph >= font->advance_.size() || glyph > 0xFFFF) continue;
    if (rune < 0x10000) {
      font->bmp_[rune] = std::uint16_t(glyph);
    } else {
      font->astral_[char32_t(rune)] = std::uint16_t(glyph);
    }
  }

  cairo_font_face_t* cairo_face = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
  if (cairo_font_face_status(cairo_face) != CAIRO_STATUS_SUCCESS) {
    std::string message = std::string("cairo: ") + cairo_status_to_string(cairo_font_face_status(cairo_face));
    cairo_font_face_destroy(cairo_face);
    return fail(std::move(message));
  }
  font->face = face;
  font->cairo_face = cairo_face;
  cache.fonts.push_back(font);
  return std::shared_ptr<const CairoFont>(std::move(font));
}

cairo_status_t AppendTo(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  } catch (const std::bad_alloc&) {
    return CAIRO_STATUS_NO_MEMORY;
  }
}

// What is set on one cairo context, so that unchanged settings are not sent
// again (a new font size makes cairo look its scaled font up again).
struct Pen {
  cairo_t* cr = nullptr;
  const CairoFont* font = nullptr;
  double size = -1;
  bool has_colour = false;
  Rgb colour;
};

class CairoRenderer final : public Renderer {
 public:
  CairoRenderer() {
    options_ = cairo_font_options_create();
    // Glyphs stand where layout measured them: no hinting of outlines or widths.
    cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
  }

  ~CairoRenderer() override {
    EndPage();
    for (auto& page : pages_) cairo_surface_destroy(page.recording);
    cairo_font_options_destroy(options_);
  }

  Result<std::shared_ptr<const Font>> LoadFont(std::string_view ttf) override {
    auto font = LoadFontOnce(ttf);
    if (!font.ok()) return font.status();
    return std::shared_ptr<const Font>(std::move(font).value());
  }

  void BeginPage(double width, double height) override {
    EndPage();
    cairo_rectangle_t extents{0, 0, width, height};
    Page page{cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents), width, height};
    pages_.push_back(page);
    UsePen(cairo_create(page.recording));
  }

  void FillRect(double x, double y, double w, double h, Rgb colour) override {
    if (!Drawing()) return;
    SetColour(colour);
    cairo_rectangle(pen_.cr, x, y, w, h);
    cairo_fill(pen_.cr);
  }

  void StrokeRect(double x, double y, double w, double h, double line_width, Rgb colour) override {
    if (!Drawing()) return;
    SetColour(colour);
    cairo_set_line_width(pen_.cr, line_width);
    cairo_rectangle(pen_.cr, x, y, w, h);
    cairo_stroke(pen_.cr);
  }

  void Line(double x1, double y1, double x2, double y2, double line_width, Rgb colour) override {
    if (!Drawing()) return;
    SetColour(colour);
    cairo_set_line_width(pen_.cr, line_width);
    cairo_move_to(pen_.cr, x1, y1);
    cairo_line_to(pen_.cr, x2, y2);
    cairo_stroke(pen_.cr);
  }

  void Text(const Font& font, double size, double x, double y, std::u32string_view text, Rgb colour) override {
    if (!Drawing() || text.empty()) return;
    const auto* own = dynamic_cast<const CairoFont*>(&font);
    if (own == nullptr) {
      Fail(Status::Error("text in a font this renderer did not load"));
      return;
    }
    if (pen_.font != own) {
      cairo_set_font_face(pen_.cr, own->cairo_face);
      pen_.font = own;
    }
    if (pen_.size != size) {
      cairo_set_font_size(pen_.cr, size);
      pen_.size = size;
    }
    SetColour(colour);
    glyphs_.clear();
    clusters_.clear();
    utf8_.clear();
    double pen_x = x;
    for (char32_t rune : text) {
      glyphs_.push_back(cairo_glyph_t{own->Glyph(rune), pen_x, y});
      pen_x += own->Advance(rune) * size;
      // One glyph per rune, so a reader of the file gets the text back.
      const size_t before = utf8_.size();
      const bool valid = rune <= 0x10FFFF && (rune < 0xD800 || rune > 0xDFFF);
      AppendRune(utf8_, valid ? rune : kReplacementRune);
      clusters_.push_back(cairo_text_cluster_t{int(utf8_.size() - before), 1});
    }
    cairo_show_text_glyphs(pen_.cr, utf8_.data(), int(utf8_.size()), glyphs_.data(), int(glyphs_.size()),
                           clusters_.data(), int(clusters_.size()), cairo_text_cluster_flags_t(0));
  }

  Result<std::string> Write(const std::function<void(int page)>& finish_page) override {
    EndPage();
    if (written_) return Status::Error("the document has already been written");
    written_ = true;
    if (!error_.ok()) return error_;
    if (pages_.empty()) return Status::Error("the document has no page");
    std::string out;
    cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(AppendTo, &out, pages_[0].width, pages_[0].height);
    for (size_t i = 0; i < pages_.size() && error_.ok(); ++i) {
      cairo_pdf_surface_set_size(pdf, pages_[i].width, pages_[i].height);
      UsePen(cairo_create(pdf));
      cairo_set_source_surface(pen_.cr, pages_[i].recording, 0, 0);
      cairo_paint(pen_.cr);
      cairo_surface_destroy(pages_[i].recording);  // each recording goes as soon as it is written
      pages_[i].recording = nullptr;
      if (finish_page) finish_page(int(i));
      cairo_show_page(pen_.cr);
      EndPage();
    }
    cairo_surface_finish(pdf);
    Check(cairo_surface_status(pdf));
    cairo_surface_destroy(pdf);
    if (!error_.ok()) return error_;
    return out;
  }

 private:
  struct Page {
    cairo_surface_t* recording;
    double width;
    double height;
  };

  void UsePen(cairo_t* cr) {
    pen_ = Pen{};
    pen_.cr = cr;
    cairo_set_font_options(cr, options_);
    // Square ends, so that the edges of neighbouring cells meet without a notch.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  }

  void EndPage() {
    if (pen_.cr == nullptr) return;
    Check(cairo_status(pen_.cr));
    cairo_destroy(pen_.cr);
    pen_ = Pen{};
  }

  bool Drawing() {
    if (pen_.cr == nullptr) Fail(Status::Error("drawing outside a page"));
    return pen_.cr != nullptr && error_.ok();
  }

  void SetColour(Rgb c) {
    if (pen_.has_colour && pen_.colour == c) return;
    cairo_set_source_rgb(pen_.cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
    pen_.has_colour = true;
    pen_.colour = c;
  }

  void Check(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS) Fail(Status::Error(std::string("cairo: ") + cairo_status_to_string(status)));
  }

  void Fail(Status status) {
    if (error_.ok()) error_ = std::move(status);
  }

  cairo_font_options_t* options_ = nullptr;
  std::vector<Page> pages_;
  Pen pen_;
  Status error_;
  bool written_ = false;
  // Buffers of Text, kept to spare an allocation per call.
  std::vector<cairo_glyph_t> glyphs_;
  std::vector<cairo_text_cluster_t> clusters_;
  std::string utf8_;
};

}  // namespace

std::unique_ptr<Renderer> NewCairoRenderer() { return std::make_unique<CairoRenderer>(); }

}  // namespace quelmar::pdf
