/*
 * Turns a GameSpec into the bytes of a data file. BuildGame first gives every asset an index, then
 * expands "@name" in the assembler sources and test-assembles them, so bad code is reported
 * against its source file. Next it renders the fonts, packs all images onto one texture page and
 * writes the chunks through a single DataFileWriter. The order of the image list links packing to
 * writing: page labels are later picked by position in it. A failure at any step returns an error
 * and no bytes.
 */
#include "game_builder.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "asset_writers.h"
#include "chunk_writers.h"
#include "font_writer.h"
#include "particle_writers.h"
#include "room_writer.h"
#include "sprite_writer.h"

namespace tools {

bool ReadPngFile(const std::string& path, GameImage* out, std::string* error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    *error = path + ": cannot read PNG: " + image.message;
    return false;
  }
  // Asking for RGBA makes libpng convert whatever the file holds to four bytes per pixel, and
  // PNG_IMAGE_SIZE below depends on this format being set first.
  image.format = PNG_FORMAT_RGBA;
  // Checked before the buffer is allocated, so a huge header cannot demand huge memory. Packing is
  // stricter: with two texels of padding on either side, an image over 4092 wide does not fit on a
  // page.
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
    png_image_free(&image);
    *error = path + ": image size out of range";
    return false;
  }
  out->width = int(image.width);
  out->height = int(image.height);
  out->rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out->rgba.data(), 0, nullptr)) {
    *error = path + ": cannot decode PNG: " + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

bool EncodePng(const GameImage& in, std::vector<uint8_t>* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(in.width);
  image.height = png_uint_32(in.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call has no buffer and only reports the size needed; the second writes into a buffer
  // of that size and sets `size` to the bytes used.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, in.rgba.data(), 0, nullptr)) return false;
  out->resize(size);
  if (!png_image_write_to_memory(&image, out->data(), &size, 0, in.rgba.data(), 0, nullptr)) return false;
  out->resize(size);
  return true;
}

// Tries fixed names first, then "alarmN", then "kind:argument". "alarm3" gives type 2 subtype 3,
// "keyboard:37" gives type 5 subtype 37, and "alarm12" gives nothing because alarms stop at 11.
// The event's code is left empty for the caller to fill.
std::optional<GameEvent> EventFromName(const std::string& name) {
  struct Named {
    const char* name;
    int32_t type, subtype;
  };
  static const Named kNames[] = {
      {"create", 0, 0},         {"destroy", 1, 0},          {"step", 3, 0},
      {"step_begin", 3, 1},     {"step_end", 3, 2},         {"outside_room", 7, 0},
      {"intersect_boundary", 7, 1}, {"game_start", 7, 2},   {"game_end", 7, 3},
      {"room_start", 7, 4},     {"room_end", 7, 5},         {"animation_end", 7, 7},
      {"path_end", 7, 8},       {"async_system", 7, 75},    {"draw", 8, 0},
      {"draw_gui", 8, 64},      {"draw_begin", 8, 72},      {"draw_end", 8, 73},
      {"draw_gui_begin", 8, 74}, {"draw_gui_end", 8, 75},   {"draw_pre", 8, 76},
      {"draw_post", 8, 77},     {"cleanup", 12, 0},         {"precreate", 14, 0},
  };
  GameEvent e;
  for (const Named& n : kNames) {
    if (name == n.name) {
      e.type = n.type;
      e.subtype = n.subtype;
      return e;
    }
  }
  auto number = [](const std::string& text, int32_t* v) {
    // At most six digits, so the largest value is 999999 and std::stoi cannot overflow or throw.
    // Signs and spaces are refused because only digits pass.
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    *v = std::stoi(text);
    return true;
  };
  if (name.rfind("alarm", 0) == 0 && number(name.substr(5), &e.subtype) && e.subtype < 12) {
    e.type = 2;
    return e;
  }
  const size_t colon = name.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string kind = name.substr(0, colon), arg = name.substr(colon + 1);
  // Only the other object's name is known here; BuildGame turns it into the subtype once objects
  // have indexes.
  if (kind == "collision" && !arg.empty()) {
    e.type = 4;
    e.collide_with = arg;
    return e;
  }
  // The subtype stored in this table is unused; it comes from the text after the colon and must be
  // below 256. "draw:64" is therefore the same event as "draw_gui".
  static const Named kWithNumber[] = {{"keyboard", 5, 0}, {"mouse", 6, 0},     {"other", 7, 0},
                                      {"draw", 8, 0},     {"keypress", 9, 0},  {"keyrelease", 10, 0},
                                      {"gesture", 13, 0}};
  for (const Named& n : kWithNumber) {
    if (kind == n.name && number(arg, &e.subtype) && e.subtype < 256) {
      e.type = n.type;
      return e;
    }
  }
  return std::nullopt;
}

namespace {

constexpr int kPad = 2;          // empty texels around every packed image
constexpr int kMaxPage = 4096;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// Shelf packing of `sizes` (tallest first) into one page at most kMaxPage wide and tall.
bool Pack(const std::vector<Rect>& sizes, std::vector<Rect>* placed, int* pageW, int* pageH) {
  // Sorts indexes, not the rectangles, so (*placed)[i] still belongs to sizes[i]. The sort is
  // stable, which gives equal heights a fixed order and the same input the same page.
  std::vector<size_t> order(sizes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a].h > sizes[b].h; });
  // Starts at 256, or at the widest image plus its padding, so that every image fits on a shelf by
  // itself.
  int width = 256;
  for (const Rect& r : sizes) width = std::max(width, r.w + 2 * kPad);
  if (width > kMaxPage) return false;
  while (true) {
    placed->assign(sizes.size(), Rect{});
    int x = kPad, y = kPad, shelf = 0;
    for (size_t i : order) {
      const Rect& r = sizes[i];
      // The image would run past the right edge, so a new shelf opens below the tallest image of
      // the current one.
      if (x + r.w + kPad > width) {
        x = kPad;
        y += shelf + kPad;
        shelf = 0;
      }
      (*placed)[i] = Rect{x, y, r.w, r.h};
      x += r.w + kPad;
      shelf = std::max(shelf, r.h);
    }
    // Two 100x100 images land at (2,2) and (104,2) on a 256 wide page. 104 rows are used, which is
    // within the width, and the height is rounded up to 128. With no images 4 rows are used and
    // the page is 256x4.
    const int used = y + shelf + kPad;
    if (used <= width || width >= kMaxPage) {
      int h = 1;
      while (h < used) h *= 2;
      if (h > kMaxPage) return false;
      *pageW = width;
      *pageH = h;
      return true;
    }
    width *= 2;  // keep pages roughly square
  }
}

// One font's rendered glyphs on a private image. Glyph positions are relative to that image, not
// to the texture page it is later copied to.
struct FontAtlas {
  GameImage image;
  std::vector<FontGlyphSpec> glyphs;
  int line = 0, ascender = 0;
};

bool RenderFont(const GameFont& font, FontAtlas* atlas, std::string* error) {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&lib)) {
    *error = "FreeType does not start";
    return false;
  }
  // The size is set only if the face opened, because || stops at the first error code. `face` may
  // be set or null on failure, hence the test before it is released.
  if (FT_New_Face(lib, font.ttf.c_str(), 0, &face) || FT_Set_Pixel_Sizes(face, 0, FT_UInt(font.size))) {
    *error = font.ttf + ": cannot open the font at size " + std::to_string(font.size);
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(lib);
    return false;
  }
  // FreeType metrics are in 1/64 pixel; adding 63 before the shift rounds up, so 800 (12.5 pixels)
  // becomes 13.
  atlas->ascender = int((face->size->metrics.ascender + 63) >> 6);
  atlas->line = int((face->size->metrics.height + 63) >> 6);
  // A glyph copied out of FreeType. Each cell is a full line high, so all glyphs of the font share
  // one baseline and need no vertical offset of their own.
  struct Cell {
    uint16_t ch;
    int w, shift, left;
    std::vector<uint8_t> alpha;  // w x line
  };
  std::vector<Cell> cells;
  for (uint32_t ch = font.first; ch <= font.last; ++ch) {
    // A character that fails to load gets no cell and is absent from the glyph list, so the list
    // can be shorter than the range from first to last.
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER)) continue;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& b = slot->bitmap;
    Cell c;
    c.ch = uint16_t(ch);
    c.shift = int(slot->advance.x >> 6);
    // The cell covers both the advance and the drawn pixels. With bitmap_left -2, width 10 and
    // advance 7, left is -2, right is 8 and the cell is 10 wide. With bitmap_left 1, width 6 and
    // advance 8, left is 0 and the cell is 8 wide.
    c.left = std::min(0, slot->bitmap_left);
    const int right = std::max(c.shift, slot->bitmap_left + int(b.width));
    c.w = std::max(1, right - c.left);
    c.alpha.assign(size_t(c.w) * size_t(atlas->line), 0);
    for (unsigned r = 0; r < b.rows; ++r) {
      // bitmap_top is the distance from the baseline up to the first row: with ascender 13 and
      // bitmap_top 9 the bitmap starts in row 4. Rows outside the line are cut off.
      const int y = atlas->ascender - slot->bitmap_top + int(r);
      if (y < 0 || y >= atlas->line) continue;
      for (unsigned k = 0; k < b.width; ++k) {
        const int x = slot->bitmap_left - c.left + int(k);
        if (x >= 0 && x < c.w) c.alpha[size_t(y) * size_t(c.w) + size_t(x)] = b.buffer[r * unsigned(b.pitch) + k];
      }
    }
    cells.push_back(std::move(c));
  }
  // Safe to release only now: the glyph slot and its bitmap belong to the face, and the cells hold
  // copies.
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  // One row per 512 texels; glyphs keep two empty texels between them (text drawing samples a
  // one-texel border around each).
  int x = kPad, y = kPad, width = 0;
  std::vector<Rect> at;
  for (const Cell& c : cells) {
    if (x + c.w + kPad > 512) {
      x = kPad;
      y += atlas->line + kPad;
    }
    at.push_back(Rect{x, y, c.w, atlas->line});
    x += c.w + kPad;
    width = std::max(width, x);
  }
  GameImage& img = atlas->image;
  // A font without any cells still gets an image one texel wide, so the page buffer and the
  // packing have something to work with.
  img.width = std::max(width, 1);
  img.height = y + atlas->line + kPad;
  img.rgba.assign(size_t(img.width) * size_t(img.height) * 4, 0);
  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    for (int yy = 0; yy < atlas->line; ++yy)
      for (int xx = 0; xx < c.w; ++xx) {
        uint8_t* p = &img.rgba[(size_t(at[i].y + yy) * size_t(img.width) + size_t(at[i].x + xx)) * 4];
        // Every texel is white, even the fully transparent ones; the glyph's shape is in the alpha
        // alone.
        p[0] = p[1] = p[2] = 0xFF;
        p[3] = c.alpha[size_t(yy) * size_t(c.w) + size_t(xx)];
      }
    FontGlyphSpec g;
    g.ch = c.ch;
    g.x = int16_t(at[i].x);
    g.y = int16_t(at[i].y);
    g.w = int16_t(c.w);
    g.h = int16_t(atlas->line);
    g.shift = int16_t(c.shift);
    // Zero or negative: how far the cell starts left of the pen position, matching the columns
    // added for an overhanging glyph.
    g.offset = int16_t(c.left);
    atlas->glyphs.push_back(g);
  }
  return true;
}

// The cast matters because std::isalnum is undefined for negative values, which a plain char can
// hold for bytes above 127.
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Replaces "@name" outside quoted texts and comments with its value ("@@name@@" stays as it is).
bool Expand(const GameCode& code, const std::map<std::string, std::string>& names, std::string* out,
            std::string* error) {
  // Newlines are copied through, so line numbers reported by the assembler for the expanded text
  // also fit the source file, as long as no value contains a newline.
  out->clear();
  int line = 1;
  bool quoted = false, comment = false;
  const std::string& s = code.source;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n') {
      ++line;
      // Neither a quoted text nor a comment runs past the end of its line, so an unclosed quote
      // affects one line only.
      quoted = comment = false;
    } else if (!comment && c == '"' && (i == 0 || s[i - 1] != '\\')) {
      quoted = !quoted;
    } else if (!quoted && c == ';') {
      comment = true;
    } else if (!quoted && !comment && c == '@' && i + 1 < s.size() && s[i + 1] == '@') {
      // "@@name@@": the runtime's helper functions (@@try_hook@@, @@NewLCLArray@@ ...), kept.
      const size_t close = s.find("@@", i + 2);
      // Without a closing pair the rest of the source is copied unchanged.
      const size_t end = close == std::string::npos ? s.size() : close + 2;
      *out += s.substr(i, end - i);
      i = end - 1;
      continue;
    } else if (!quoted && !comment && c == '@') {
      // Takes the longest run of name characters: "@ball2" looks up ball2 and never falls back to
      // ball.
      size_t end = i + 1;
      while (end < s.size() && IsNameChar(s[end])) ++end;
      const std::string name = s.substr(i + 1, end - i - 1);
      const auto it = names.find(name);
      if (it == names.end()) {
        *error = code.where + ":" + std::to_string(line) + ": unknown name @" + name;
        return false;
      }
      *out += it->second;
      // The loop's ++i then lands on the first character after the name.
      i = end - 1;
      continue;
    }
    *out += c;
  }
  return true;
}

}  // namespace

// Keeps the order of spec.sounds. BuildGame numbers data_index within each group in the same
// order, so the two must change together.
static std::vector<std::vector<uint8_t>> SoundImagesOfGroup(const GameSpec& spec, int32_t group) {
  std::vector<std::vector<uint8_t>> images;
  for (const GameSound& s : spec.sounds)
    if (s.group == group) images.push_back(s.image);
  return images;
}

// For the groups kept in files of their own; BuildGame puts the images of group 0 into the data
// file itself.
std::vector<uint8_t> BuildAudioGroupFile(const GameSpec& spec, int32_t group) {
  return MakeAudioGroupFile(SoundImagesOfGroup(spec, group));
}

GameBuild BuildGame(const GameSpec& spec) {
  GameBuild result;
  // Takes the message by value, since callers pass result.error itself, and clears any bytes so
  // that a failed build returns none.
  auto fail = [&](std::string message) {
    result.bytes.clear();
    result.error = std::move(message);
    return result;
  };
  // Asset names and constants for "@name".
  std::map<std::string, std::string> names = spec.constants;
  std::map<std::string, int32_t> objects, sprites, rooms;
  auto add = [&](std::map<std::string, int32_t>& table, const std::string& kind, const std::string& name,
                 size_t index) -> bool {
    // All asset kinds share this one table, because "@name" does not say which kind it means: a
    // sprite and an object both called ball are an error.
    if (name.empty() || names.count(name)) {
      result.error = kind + " name \"" + name + "\" is empty or used twice";
      return false;
    }
    names[name] = std::to_string(index);
    table[name] = int32_t(index);
    return true;
  };
  std::map<std::string, int32_t> fonts;
  for (size_t i = 0; i < spec.sprites.size(); ++i)
    if (!add(sprites, "sprite", spec.sprites[i].name, i)) return fail(result.error);
  for (size_t i = 0; i < spec.fonts.size(); ++i)
    if (!add(fonts, "font", spec.fonts[i].name, i)) return fail(result.error);
  for (size_t i = 0; i < spec.objects.size(); ++i)
    if (!add(objects, "object", spec.objects[i].name, i)) return fail(result.error);
  for (size_t i = 0; i < spec.rooms.size(); ++i)
    if (!add(rooms, "room", spec.rooms[i].name, i)) return fail(result.error);
  std::map<std::string, int32_t> scriptIds;
  // Scripts are numbered from 100000, so "@name" of the second script expands to 100001. All names
  // are registered before any code is expanded, which lets code refer to assets listed later.
  for (size_t i = 0; i < spec.scripts.size(); ++i)
    if (!add(scriptIds, "script", spec.scripts[i].name, 100000 + i)) return fail(result.error);
  if (spec.rooms.empty()) return fail("a game needs at least one room");

  // Code: every event, room and instance creation code becomes one program.
  std::vector<CodeProgram> programs;
  // Expands and checks one piece of code and stores the expanded text. Empty source is a success
  // with index -1, meaning no program. On failure result.error already holds the message.
  auto program = [&](const GameCode& code, const std::string& name, int32_t* index) -> bool {
    *index = -1;
    if (code.source.empty()) return true;
    std::string text;
    if (!Expand(code, names, &text, &result.error)) return false;
    // A fresh table for each trial: the assembly only looks for errors, and its output is dropped.
    // WriteCodeChunks is given the text again.
    NameTable check(true);
    const Assembly a = Assemble(text, check.Resolver());
    if (!a.ok) {
      result.error = code.where + ":" + std::to_string(a.error.line) + ": " + a.error.message + ": " + a.error.text;
      return false;
    }
    *index = int32_t(programs.size());
    programs.push_back(CodeProgram{name, std::move(text)});
    return true;
  };

  std::vector<ScriptDesc> scriptDescs;
  for (const GameScript& sc : spec.scripts) {
    int32_t code = -1;
    if (sc.name.empty()) return fail("a script has no name");
    if (!program(sc.code, sc.name, &code)) return fail(result.error);
    // Scripts may not be empty, unlike events. As they are also handled first, a script's program
    // index equals its position in the list.
    if (code < 0) return fail("script " + sc.name + " has no code");
    programs[size_t(code)].args = sc.args;
    // The top bit marks a constructor: program 3 is stored as 0x80000003.
    scriptDescs.push_back(ScriptDesc{false, sc.name, uint32_t(code) | (sc.constructor ? 0x80000000u : 0u), false, {}});
  }

  std::vector<ObjectSpec> objectSpecs;
  for (const GameObject& o : spec.objects) {
    ObjectSpec s;
    s.name = o.name;
    s.visible = o.visible;
    s.persistent = o.persistent;
    s.managed = o.managed;
    s.solid = o.solid;
    s.depth = o.depth;
    if (!o.sprite.empty()) {
      const auto it = sprites.find(o.sprite);
      if (it == sprites.end()) return fail("object " + o.name + ": unknown sprite " + o.sprite);
      s.sprite = it->second;
    }
    if (!o.parent.empty()) {
      const auto it = objects.find(o.parent);
      if (it == objects.end()) return fail("object " + o.name + ": unknown parent " + o.parent);
      s.parent = it->second;
    }
    // One list per event type, 0 to 14; the range check below keeps the indexing within it.
    s.events.resize(15);
    for (const GameEvent& e : o.events) {
      int32_t subtype = e.subtype;
      // For a collision the subtype is the other object's index. It has to be resolved before the
      // program name and the duplicate check, which both use it.
      if (e.type == 4 && !e.collide_with.empty()) {
        const auto it = objects.find(e.collide_with);
        if (it == objects.end())
          return fail(e.code.where + ": object " + o.name + ": collision with unknown object " + e.collide_with);
        subtype = it->second;
      }
      if (e.type < 0 || e.type >= 15) return fail(e.code.where + ": event type out of range");
      int32_t code = -1;
      if (!program(e.code, o.name + "_" + std::to_string(e.type) + "_" + std::to_string(subtype), &code))
        return fail(result.error);
      // Compares numbers, not names, so "draw_gui" together with "draw:64" is caught as the same
      // event.
      for (const ObjectEvent& have : s.events[size_t(e.type)])
        if (have.subtype == subtype) return fail(e.code.where + ": object " + o.name + " has this event twice");
      s.events[size_t(e.type)].push_back(ObjectEvent{subtype, code, code >= 0});
    }
    for (auto& list : s.events)
      std::sort(list.begin(), list.end(), [](const ObjectEvent& a, const ObjectEvent& b) { return a.subtype < b.subtype; });
    objectSpecs.push_back(std::move(s));
  }

  std::vector<RoomSpec> roomSpecs;
  // Instance ids run on across rooms, so no two instances in the game share one.
  uint32_t nextId = 100001;
  for (const GameRoom& r : spec.rooms) {
    RoomSpec s;
    s.name = r.name;
    s.width = r.width;
    s.height = r.height;
    s.speed = r.speed;
    s.persistent = r.persistent;
    s.views = r.views;
    if (!r.views.empty()) s.flags |= 1;
    if (!program(r.creation, r.name + "_create", &s.creation_code)) return fail(result.error);
    for (size_t k = 0; k < r.instances.size(); ++k) {
      const GameInstance& in = r.instances[k];
      const auto it = objects.find(in.object);
      if (it == objects.end()) return fail("room " + r.name + ": unknown object " + in.object);
      RoomInstanceSpec n;
      n.x = in.x;
      n.y = in.y;
      n.object = it->second;
      n.id = nextId++;
      if (!program(in.creation, r.name + "_inst" + std::to_string(k), &n.creation_code)) return fail(result.error);
      // Instances are created in the order in which the room lists them.
      s.creation_order.push_back(n.id);
      s.instances.push_back(n);
    }
    // Layer ids count up in the order the layers are added, and skipped layers leave no gap.
    int32_t layerId = 1;
    if (r.background_colour) {
      RoomLayerSpec bg;
      bg.name = "Background";
      bg.id = layerId++;
      bg.type = 1;
      // One deeper than the tiles' 999, so the plain colour lies behind them.
      bg.depth = 1000;
      bg.bg_colour = *r.background_colour;
      s.layers.push_back(std::move(bg));
    }
    if (!r.background_sprite.empty()) {
      const auto it = sprites.find(r.background_sprite);
      if (it == sprites.end()) return fail("room " + r.name + ": unknown background sprite " + r.background_sprite);
      RoomLayerSpec tiles;
      tiles.name = "Tiles";
      tiles.id = layerId++;
      tiles.type = 1;
      tiles.depth = 999;
      tiles.bg_sprite = it->second;
      tiles.bg_htiled = tiles.bg_vtiled = true;
      s.layers.push_back(std::move(tiles));
    }
    RoomLayerSpec units;
    units.name = r.instance_layer;
    units.id = layerId++;
    units.type = 2;
    units.depth = r.instance_layer_depth;
    for (const RoomInstanceSpec& n : s.instances) units.instances.push_back(int32_t(n.id));
    s.layers.push_back(std::move(units));
    // A copy, because the spec is const and the layer's own id is replaced by the next free one.
    for (RoomLayerSpec extra : r.layers) {
      extra.id = layerId++;
      s.layers.push_back(std::move(extra));
    }
    roomSpecs.push_back(std::move(s));
  }

  // Texture page: sprite frames, then one atlas per font.
  std::vector<FontAtlas> atlases(spec.fonts.size());
  for (size_t i = 0; i < spec.fonts.size(); ++i)
    if (!RenderFont(spec.fonts[i], &atlases[i], &result.error)) return fail("font " + spec.fonts[i].name + ": " + result.error);
  std::vector<const GameImage*> images;
  for (const GameSprite& s : spec.sprites) {
    // Other sprite kinds bring their own data and put nothing on the page. The sprite loop further
    // down has to skip them in the same way, or its labels would shift.
    if (s.kind != 0) continue;
    if (s.frames.empty()) return fail("sprite " + s.name + " has no frames");
    for (const GameImage& f : s.frames) {
      if (f.width != s.frames[0].width || f.height != s.frames[0].height)
        return fail("sprite " + s.name + ": frames differ in size");
      images.push_back(&f);
    }
  }
  for (const FontAtlas& a : atlases) images.push_back(&a.image);
  // Tile sets come last. With five sprite frames, one font and one tile set, the frames are images
  // 0 to 4, the font is 5 and the tile set is 6.
  for (const GameTileSet& t : spec.tile_sets) {
    if (t.image.width <= 0 || t.image.height <= 0) return fail("tile set " + t.name + " has no image");
    images.push_back(&t.image);
  }
  std::vector<Rect> sizes, placed;
  for (const GameImage* img : images) sizes.push_back(Rect{0, 0, img->width, img->height});
  int pageW = 1, pageH = 1;
  if (!Pack(sizes, &placed, &pageW, &pageH)) return fail("the images do not fit on one texture page");
  GameImage page;
  page.width = pageW;
  page.height = pageH;
  page.rgba.assign(size_t(pageW) * size_t(pageH) * 4, 0);
  // Copies row by row, since a row on the page is wider than a row of the image. Texels not
  // covered stay transparent black.
  for (size_t i = 0; i < images.size(); ++i)
    for (int y = 0; y < images[i]->height; ++y)
      std::memcpy(&page.rgba[(size_t(placed[i].y + y) * size_t(pageW) + size_t(placed[i].x)) * 4],
                  &images[i]->rgba[size_t(y) * size_t(images[i]->width) * 4], size_t(images[i]->width) * 4);
  TexturePage txtr;
  txtr.width = uint32_t(pageW);
  txtr.height = uint32_t(pageH);
  if (!EncodePng(page, &txtr.blob)) return fail("cannot encode the texture page");

  DataFileWriter w;
  Gen8Fields g;
  // The font and object writers are handed the same 17 below; the layouts have to agree with the
  // version stated here.
  g.format_version = 17;
  g.file_name = spec.name;
  g.project_name = spec.name;
  g.display_name = spec.name;
  g.window_width = uint32_t(spec.window_width);
  g.window_height = uint32_t(spec.window_height);
  g.window_flags = spec.window_flags;
  g.game_speed = spec.speed;
  g.debug_disabled = spec.debug_disabled;
  g.game_id = spec.game_id;
  g.room_order = spec.room_order;
  // Without an explicit order the rooms play in the order they are listed.
  if (spec.room_order.empty())
    for (size_t i = 0; i < spec.rooms.size(); ++i) g.room_order.push_back(uint32_t(i));
  Gen8Extra extra;
  extra.last_instance_id = nextId;
  extra.debugger_port = spec.debugger_port;
  WriteGen8Versioned(w, g, extra);

  std::vector<PageEntry> entries;
  for (size_t i = 0; i < images.size(); ++i) {
    const int16_t x = int16_t(placed[i].x), y = int16_t(placed[i].y);
    const int16_t iw = int16_t(images[i]->width), ih = int16_t(images[i]->height);
    // Images are packed untrimmed, so the offsets are 0 and the three sizes are equal. The last 0
    // is the index of the single texture page.
    entries.push_back(PageEntry{x, y, iw, ih, 0, 0, iw, ih, iw, ih, 0});
  }
  const std::vector<Label> labels = WriteTpagChunk(w, entries);

  std::vector<SpriteEntry> spriteEntries;
  size_t frame = 0;
  for (const GameSprite& s : spec.sprites) {
    SpriteEntry e;
    e.name = s.name;
    if (s.kind != 0) {
      e.width = s.width;
      e.height = s.height;
      // The box edges are inclusive: a sprite 32 wide has its right edge at 31.
      e.bbox_right = s.width - 1;
      e.bbox_bottom = s.height - 1;
      e.collision_kind = s.kind == 2 ? 3 : 0;
      e.version = 1;
      e.kind = s.kind;
      if (s.kind == 2) {
        // Skeletons play at the sprite's frames per game frame.
        e.speed = s.speed;
        e.speed_type = 1;
      }
      e.vector_version = s.kind == 1 ? 8 : 1;
      e.opaque = s.vector_block;
      spriteEntries.push_back(std::move(e));
      continue;
    }
    e.width = s.frames[0].width;
    e.height = s.frames[0].height;
    e.bbox_left = 0;
    e.bbox_top = 0;
    e.bbox_right = e.width - 1;
    e.bbox_bottom = e.height - 1;
    e.xorigin = s.xorigin;
    e.yorigin = s.yorigin;
    e.version = s.sequence ? 2 : 1;
    e.write_sequence = s.sequence;
    e.speed = s.speed;
    e.speed_type = 1;
    // `frame` runs on across sprites and follows the order in which frames were pushed into
    // `images`. After the loop it equals the total frame count, which is where the font labels
    // begin.
    for (size_t k = 0; k < s.frames.size(); ++k) e.frames.push_back(labels[frame++]);
    if (s.alpha_masks)
      for (const GameImage& img : s.frames)
        e.masks.push_back(BuildSpriteMask(img.width, img.height, [&img](int32_t x, int32_t y) {
          return img.rgba[(size_t(y) * size_t(img.width) + size_t(x)) * 4 + 3] != 0;
        }));
    spriteEntries.push_back(std::move(e));
  }
  WriteSprtChunk(w, spriteEntries);

  std::vector<FontSpec> fontSpecs;
  for (size_t i = 0; i < spec.fonts.size(); ++i) {
    FontSpec f;
    f.name = spec.fonts[i].name;
    f.face = spec.fonts[i].name;
    f.size = float(spec.fonts[i].size);
    f.first = spec.fonts[i].first;
    f.last = spec.fonts[i].last;
    // The atlases follow the sprite frames in the image list, in font order.
    f.page_entry = labels[frame + i];
    f.ascender = atlases[i].ascender;
    f.line_height = atlases[i].line;
    f.sdf_spread = spec.fonts[i].sdf_spread;
    f.glyphs = atlases[i].glyphs;
    fontSpecs.push_back(std::move(f));
  }
  WriteFontChunk(w, 17, fontSpecs);
  if (!spec.tile_sets.empty()) {
    std::vector<BackgroundEntry> bgs;
    for (size_t i = 0; i < spec.tile_sets.size(); ++i) {
      const GameTileSet& t = spec.tile_sets[i];
      BackgroundEntry b;
      b.name = t.name;
      // Tile set images follow the font atlases, so both earlier counts are added.
      b.page_entry = labels[frame + spec.fonts.size() + i];
      b.tile_width = uint32_t(t.tile_width);
      b.tile_height = uint32_t(t.tile_height);
      b.h_separator = b.v_separator = uint32_t(t.separator);
      b.columns = uint32_t(t.columns);
      b.tile_count = uint32_t(t.tile_count);
      b.frame_count = uint32_t(t.frames);
      b.frame_length_us = t.frame_length_us;
      if (!t.collision_sprite.empty()) {
        const auto found = sprites.find(t.collision_sprite);
        if (found == sprites.end()) return fail("tile set " + t.name + ": no sprite " + t.collision_sprite);
        b.collision_sprite = found->second;
      }
      b.tile_ids = t.tile_ids;
      // By default each tile shows itself in every frame: three tiles with two frames give 0, 0,
      // 1, 1, 2, 2.
      if (b.tile_ids.empty())
        for (int32_t k = 0; k < t.tile_count; ++k)
          for (int32_t f = 0; f < t.frames; ++f) b.tile_ids.push_back(uint32_t(k));
      if (b.tile_ids.size() != size_t(t.tile_count) * size_t(t.frames))
        return fail("tile set " + t.name + ": tile ids do not match tile count x frames");
      bgs.push_back(std::move(b));
    }
    WriteBgndChunk(w, bgs);
  }
  if (!scriptDescs.empty()) WriteScptChunk(w, scriptDescs);
  WriteObjtChunk(w, 17, objectSpecs);
  // The caller's hook for further chunks; they land between the objects and the rooms.
  if (spec.extra_chunks) spec.extra_chunks(w);
  WriteRoomChunk(w, roomSpecs);
  if (!spec.particle_emitters.empty()) WritePsemChunk(w, spec.particle_emitters);
  if (!spec.particle_systems.empty()) WritePsysChunk(w, spec.particle_systems);
  if (!spec.sounds.empty() || !spec.audio_groups.empty()) {
    std::vector<std::string> groups = spec.audio_groups;
    // Sounds without declared groups still need group 0 to exist.
    if (groups.empty()) groups.push_back("audiogroup_default");
    WriteAgrpChunk(w, groups);
    std::vector<SoundEntry> entries;
    std::map<int32_t, uint32_t> nextIndex;  // index within each group
    for (const GameSound& s : spec.sounds) {
      SoundEntry e;
      e.name = s.name;
      e.kind = s.kind;
      e.file = s.file;
      e.volume = s.gain;
      e.group = uint32_t(s.group);
      // Counts separately for each group: sounds in groups 0, 1, 0 get the indexes 0, 0, 1.
      e.data_index = nextIndex[s.group]++;
      e.duration = s.duration;
      entries.push_back(std::move(e));
    }
    WriteSondChunk(w, entries);
    WriteAudoChunk(w, SoundImagesOfGroup(spec, 0));
  }
  if (!programs.empty()) {
    // These texts have already assembled once, so errors in the source should have been reported
    // with their file before this point.
    const CodeChunksResult code = WriteCodeChunks(w, programs, true);
    if (!code.ok) return fail(code.error);
  }
  WriteTxtrChunk(w, {txtr});
  // Comes after all the chunk writers, because they add their texts to the string pool as they go.
  w.WriteStringChunk();
  DataFileResult done = w.Finish();
  if (!done) return fail(done.error);
  result.bytes = std::move(done.bytes);
  return result;
}

}  // namespace tools
