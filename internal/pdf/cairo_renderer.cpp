// The renderer over cairo and FreeType.
//
// The page count of a document is known only when it is written, and text
// that shows it can be drawn only then; so each page is recorded as a list
// of its drawing calls, and writing replays the lists in order onto a cairo
// PDF surface that writes into memory and embeds subsets of the fonts.
// (Recording onto cairo's own recording surfaces costs more than twice the
// time and ten times the memory: each call there keeps about a kilobyte.)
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

#include <cstdint>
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

// One drawing call kept for its page. Coordinates in points.
struct DrawOp {
  enum class Kind : std::uint8_t { kFill, kOutline, kLine, kText };
  Kind kind = Kind::kFill;
  Rgb colour;
  std::uint32_t text_at = 0, text_size = 0;  // kText: its runes in the renderer's text_
  double a = 0, b = 0, c = 0, d = 0;         // x, y, w, h; a line: x1, y1, x2, y2; text: x, y, size
  double line_width = 0;
  const CairoFont* font = nullptr;  // kText
};

class CairoRenderer final : public Renderer {
 public:
  CairoRenderer() {
    options_ = cairo_font_options_create();
    // Glyphs stand where layout measured them: no hinting of outlines or widths.
    cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
  }

  ~CairoRenderer() override { cairo_font_options_destroy(options_); }

  Result<std::shared_ptr<const Font>> LoadFont(std::string_view ttf) override {
    auto font = LoadFontOnce(ttf);
    if (!font.ok()) return font.status();
    return std::shared_ptr<const Font>(std::move(font).value());
  }

  void BeginPage(double width, double height) override {
    if (written_) return Fail(Status::Error("a page added after the document was written"));
    pages_.push_back(Page{width, height, {}});
  }

  void FillRect(double x, double y, double w, double h, Rgb colour) override {
    Add(DrawOp{DrawOp::Kind::kFill, colour, 0, 0, x, y, w, h});
  }

  void StrokeRect(double x, double y, double w, double h, double line_width, Rgb colour) override {
    Add(DrawOp{DrawOp::Kind::kOutline, colour, 0, 0, x, y, w, h, line_width});
  }

  void Line(double x1, double y1, double x2, double y2, double line_width, Rgb colour) override {
    Add(DrawOp{DrawOp::Kind::kLine, colour, 0, 0, x1, y1, x2, y2, line_width});
  }

  void Text(const Font& font, double size, double x, double y, std::u32string_view text, Rgb colour) override {
    if (text.empty()) return;
    const auto* own = dynamic_cast<const CairoFont*>(&font);
    if (own == nullptr) return Fail(Status::Error("text in a font this renderer did not load"));
    DrawOp op{DrawOp::Kind::kText, colour, 0, std::uint32_t(text.size()), x, y, size, 0, 0, own};
    if (cr_ != nullptr) return Draw(op, text);  // a page being written
    if (text_.size() + text.size() > UINT32_MAX) return Fail(Status::Error("the document holds too much text"));
    op.text_at = std::uint32_t(text_.size());
    text_.append(text);
    Add(op);
  }

  Result<std::string> Write(const std::function<void(int page)>& finish_page) override {
    if (written_) return Status::Error("the document has already been written");
    written_ = true;
    if (!error_.ok()) return error_;
    if (pages_.empty()) return Status::Error("the document has no page");
    std::string out;
    cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(AppendTo, &out, pages_[0].width, pages_[0].height);
    cr_ = cairo_create(pdf);
    cairo_set_font_options(cr_, options_);
    // Square ends, so that the edges of neighbouring cells meet without a notch.
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE);
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
    for (size_t i = 0; i < pages_.size() && error_.ok(); ++i) {
      cairo_pdf_surface_set_size(pdf, pages_[i].width, pages_[i].height);
      for (const DrawOp& op : pages_[i].ops) {
        Draw(op, std::u32string_view(text_).substr(op.text_at, op.text_size));
      }
      std::vector<DrawOp>().swap(pages_[i].ops);  // each page's list goes as soon as it is drawn
      if (finish_page) finish_page(int(i));
      StrokeLines();
      cairo_show_page(cr_);
      Check(cairo_status(cr_));
    }
    cairo_destroy(cr_);
    cr_ = nullptr;
    cairo_surface_finish(pdf);
    Check(cairo_surface_status(pdf));
    cairo_surface_destroy(pdf);
    if (!error_.ok()) return error_;
    return out;
  }

 private:
  struct Page {
    double width;
    double height;
    std::vector<DrawOp> ops;
  };

  void Add(const DrawOp& op) {
    if (!error_.ok()) return;
    if (cr_ != nullptr) return Draw(op, {});
    if (pages_.empty()) return Fail(Status::Error("drawing outside a page"));
    pages_.back().ops.push_back(op);
  }

  // Lines and outlines in a row of the same colour and width become one
  // path stroked once (much cheaper in the file than one stroke each);
  // the order of drawing is kept.
  void Draw(const DrawOp& op, std::u32string_view text) {
    const bool stroke = op.kind == DrawOp::Kind::kLine || op.kind == DrawOp::Kind::kOutline;
    if (path_open_ && (!stroke || op.colour != path_colour_ || op.line_width != path_width_)) StrokeLines();
    switch (op.kind) {
      case DrawOp::Kind::kFill:
        SetColour(op.colour);
        cairo_rectangle(cr_, op.a, op.b, op.c, op.d);
        cairo_fill(cr_);
        break;
      case DrawOp::Kind::kOutline:
      case DrawOp::Kind::kLine:
        if (!path_open_) {
          path_open_ = true;
          path_colour_ = op.colour;
          path_width_ = op.line_width;
        }
        if (op.kind == DrawOp::Kind::kOutline) {
          cairo_rectangle(cr_, op.a, op.b, op.c, op.d);
        } else {
          cairo_move_to(cr_, op.a, op.b);
          cairo_line_to(cr_, op.c, op.d);
        }
        break;
      case DrawOp::Kind::kText:
        ShowText(*op.font, op.c, op.a, op.b, text, op.colour);
        break;
    }
  }

  void StrokeLines() {
    if (!path_open_) return;
    SetColour(path_colour_);
    cairo_set_line_width(cr_, path_width_);
    cairo_stroke(cr_);
    path_open_ = false;
  }

  void ShowText(const CairoFont& font, double size, double x, double y, std::u32string_view text, Rgb colour) {
    if (font_ != &font) {
      cairo_set_font_face(cr_, font.cairo_face);
      font_ = &font;
    }
    if (size_ != size) {
      // A new size makes cairo look its scaled font up again: only on a change.
      cairo_set_font_size(cr_, size);
      size_ = size;
    }
    SetColour(colour);
    glyphs_.clear();
    clusters_.clear();
    utf8_.clear();
    double pen_x = x;
    for (char32_t rune : text) {
      glyphs_.push_back(cairo_glyph_t{font.Glyph(rune), pen_x, y});
      pen_x += font.Advance(rune) * size;
      // One glyph per rune, so a reader of the file gets the text back.
      const size_t before = utf8_.size();
      const bool valid = rune <= 0x10FFFF && (rune < 0xD800 || rune > 0xDFFF);
      AppendRune(utf8_, valid ? rune : kReplacementRune);
      clusters_.push_back(cairo_text_cluster_t{int(utf8_.size() - before), 1});
    }
    cairo_show_text_glyphs(cr_, utf8_.data(), int(utf8_.size()), glyphs_.data(), int(glyphs_.size()),
                           clusters_.data(), int(clusters_.size()), cairo_text_cluster_flags_t(0));
  }

  void SetColour(Rgb c) {
    if (has_colour_ && colour_ == c) return;
    cairo_set_source_rgb(cr_, c.r / 255.0, c.g / 255.0, c.b / 255.0);
    has_colour_ = true;
    colour_ = c;
  }

  void Check(cairo_status_t status) {
    if (status != CAIRO_STATUS_SUCCESS) Fail(Status::Error(std::string("cairo: ") + cairo_status_to_string(status)));
  }

  void Fail(Status status) {
    if (error_.ok()) error_ = std::move(status);
  }

  cairo_font_options_t* options_ = nullptr;
  std::vector<Page> pages_;
  std::u32string text_;  // the runes of every text op, one after another
  Status error_;
  bool written_ = false;

  // While writing: the context on the PDF and what is set on it.
  cairo_t* cr_ = nullptr;
  const CairoFont* font_ = nullptr;
  double size_ = -1;
  bool has_colour_ = false;
  Rgb colour_;
  bool path_open_ = false;  // lines waiting for one stroke
  Rgb path_colour_;
  double path_width_ = 0;

  // Buffers of ShowText, kept to spare an allocation per call.
  std::vector<cairo_glyph_t> glyphs_;
  std::vector<cairo_text_cluster_t> clusters_;
  std::string utf8_;
};

}  // namespace

std::unique_ptr<Renderer> NewCairoRenderer() { return std::make_unique<CairoRenderer>(); }

}  // namespace quelmar::pdf
