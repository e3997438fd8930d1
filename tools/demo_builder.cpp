// Builds the demo game's data file from examples/demo/: a manifest (JSON) naming sprites (PNG
// frames), fonts, objects with one assembler file per event, and rooms.
//
// Usage: demo_builder [--manifest FILE] [--frames N] [--instances N] [--speed N] [--shot N] [--bench] [OUT]
//   --frames N     the game tours its rooms and ends after exactly N frames (default 1200)
//   --instances N  balls at the start of each room (default 8)
//   --speed N      frames per second, 0 unthrottled (default 60)
//   --shot N       saves the screen as "frame_N.png" in the save area at frame N (default none)
//   --bench        the scene bench/demo_vs_love compares: balls bounce off the edges only (no
//                  Collision event), no tiled background, no room tour
// OUT defaults to "data.win". The file is written through a temporary file and a rename, so a
// refused build keeps the old one.
#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game_builder.h"
#include "tool_io.h"

#ifndef DEMO_MANIFEST
// The path is relative, so unless --manifest or a build-time definition replaces it, the tool has
// to run from the directory that holds examples/.
#define DEMO_MANIFEST "examples/demo/manifest.json"
#endif

namespace {

// Carried through all the readers below. The raw text is kept beside the parsed tree because
// json-c values carry no line numbers, so At searches the text again to place an error. `dir` is
// either empty or ends in a slash, which lets file names be appended to it directly.
struct Manifest {
  std::string path, dir, text;
  std::string error;

  // "<path>:<line>" of the first place `needle` appears quoted, else the path alone.
  std::string At(const std::string& needle) const {
    const size_t at = text.find("\"" + needle + "\"");
    if (at == std::string::npos) return path;
    int line = 1;
    for (size_t i = 0; i < at; ++i) line += text[i] == '\n';
    return path + ":" + std::to_string(line);
  }
  bool Fail(const std::string& where, const std::string& message) {
    // The first message wins. When Array has refused "frames", ReadSprites fails again with "has
    // no frames", and the earlier, more exact message survives. The false result lets callers fail
    // and return in one expression.
    if (error.empty()) error = where + ": " + message;
    return false;
  }
};

// Returns a borrowed pointer that lives as long as the root object. A missing key, a null `o` and
// a JSON null value all give nullptr, so the readers treat a null value as an absent one.
json_object* Field(json_object* o, const char* key) {
  json_object* v = nullptr;
  return (o && json_object_object_get_ex(o, key, &v)) ? v : nullptr;
}

bool String(Manifest& m, json_object* o, const char* key, std::string* out, bool required = true) {
  json_object* v = Field(o, key);
  // A missing key has no place in the text, so the error names the manifest path without a line.
  // When the key is optional, `out` keeps its earlier value.
  if (!v) return required ? m.Fail(m.path, std::string("missing \"") + key + "\"") : true;
  if (!json_object_is_type(v, json_type_string)) return m.Fail(m.At(key), std::string("\"") + key + "\" is not a text");
  *out = json_object_get_string(v);
  return true;
}

// An absent key is a success and leaves the default already in `out`. Values pass through double
// and are then converted to T, so 2.9 read into an integer field becomes 2.
template <typename T>
bool Number(Manifest& m, json_object* o, const char* key, T* out) {
  json_object* v = Field(o, key);
  if (!v) return true;
  if (!json_object_is_type(v, json_type_int) && !json_object_is_type(v, json_type_double))
    return m.Fail(m.At(key), std::string("\"") + key + "\" is not a number");
  *out = T(json_object_get_double(v));
  return true;
}

// As with Number, an absent key keeps the default; 0 and 1 are refused, since they are not JSON
// booleans.
bool Bool(Manifest& m, json_object* o, const char* key, bool* out) {
  json_object* v = Field(o, key);
  if (!v) return true;
  if (!json_object_is_type(v, json_type_boolean)) return m.Fail(m.At(key), std::string("\"") + key + "\" is not true or false");
  *out = json_object_get_boolean(v);
  return true;
}

// nullptr means either that the key is absent, which is fine, or that it has the wrong type, which
// is recorded in m.error. The loops skip a null list, so the readers end with `m.error.empty()` to
// tell the two apart.
json_object* Array(Manifest& m, json_object* o, const char* key) {
  json_object* v = Field(o, key);
  if (v && !json_object_is_type(v, json_type_array)) {
    m.Fail(m.At(key), std::string("\"") + key + "\" is not a list");
    return nullptr;
  }
  return v;
}

// `file` is relative to the manifest's directory. `where` keeps the full path so that BuildGame
// can prefix assembler errors with the source file.
bool Code(Manifest& m, const std::string& file, tools::GameCode* code) {
  std::string err;
  const auto bytes = tools::ReadWholeFile(m.dir + file, &err);
  if (!bytes) return m.Fail(m.At(file), "cannot read " + m.dir + file);
  code->source.assign(bytes->begin(), bytes->end());
  code->where = m.dir + file;
  return true;
}

bool ReadSprites(Manifest& m, json_object* root, tools::GameSpec* spec) {
  json_object* list = Array(m, root, "sprites");
  for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
    json_object* o = json_object_array_get_idx(list, i);
    tools::GameSprite s;
    if (!String(m, o, "name", &s.name) || !Number(m, o, "xorigin", &s.xorigin) || !Number(m, o, "yorigin", &s.yorigin) ||
        !Number(m, o, "speed", &s.speed))
      return false;
    json_object* frames = Array(m, o, "frames");
    // Catches a missing, mistyped or empty list; BuildGame takes the sprite's size from its first
    // frame, so there has to be one.
    if (!frames || json_object_array_length(frames) == 0) return m.Fail(m.At(s.name), "sprite " + s.name + " has no frames");
    for (size_t k = 0; k < json_object_array_length(frames); ++k) {
      json_object* f = json_object_array_get_idx(frames, k);
      if (!json_object_is_type(f, json_type_string)) return m.Fail(m.At(s.name), "a frame is not a file name");
      const std::string file = json_object_get_string(f);
      tools::GameImage img;
      std::string err;
      if (!tools::ReadPngFile(m.dir + file, &img, &err)) return m.Fail(m.At(file), err);
      s.frames.push_back(std::move(img));
    }
    spec->sprites.push_back(std::move(s));
  }
  return m.error.empty();
}

bool ReadFonts(Manifest& m, json_object* root, tools::GameSpec* spec) {
  json_object* list = Array(m, root, "fonts");
  for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
    json_object* o = json_object_array_get_idx(list, i);
    tools::GameFont f;
    // The font path is stored as written, without m.dir in front, whereas code and PNG paths are
    // resolved against the manifest's directory.
    if (!String(m, o, "name", &f.name) || !String(m, o, "file", &f.ttf) || !Number(m, o, "size", &f.size)) return false;
    spec->fonts.push_back(std::move(f));
  }
  return m.error.empty();
}

bool ReadScripts(Manifest& m, json_object* root, tools::GameSpec* spec) {
  json_object* list = Array(m, root, "scripts");
  for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
    json_object* o = json_object_array_get_idx(list, i);
    tools::GameScript s;
    std::string file;
    if (!String(m, o, "name", &s.name) || !String(m, o, "code", &file) || !Code(m, file, &s.code)) return false;
    spec->scripts.push_back(std::move(s));
  }
  return m.error.empty();
}

// Sprite and parent stay plain names here. BuildGame resolves them once every object is known, so
// an object may name a parent that is listed after it.
bool ReadObjects(Manifest& m, json_object* root, tools::GameSpec* spec) {
  json_object* list = Array(m, root, "objects");
  for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
    json_object* o = json_object_array_get_idx(list, i);
    tools::GameObject g;
    if (!String(m, o, "name", &g.name) || !String(m, o, "sprite", &g.sprite, false) ||
        !String(m, o, "parent", &g.parent, false) || !Number(m, o, "depth", &g.depth) ||
        !Bool(m, o, "visible", &g.visible) || !Bool(m, o, "persistent", &g.persistent))
      return false;
    json_object* events = Field(o, "events");
    if (events && !json_object_is_type(events, json_type_object)) return m.Fail(m.At(g.name), "\"events\" is not an object");
    if (events) {
      json_object_object_foreach(events, key, value) {
        std::optional<tools::GameEvent> e = tools::EventFromName(key);
        if (!e) return m.Fail(m.At(key), std::string("unknown event \"") + key + "\"");
        if (!json_object_is_type(value, json_type_string)) return m.Fail(m.At(key), "an event names its assembler file");
        // The code is loaded into the event before the move on the next line; `e` must not be read
        // after that.
        if (!Code(m, json_object_get_string(value), &e->code)) return false;
        g.events.push_back(std::move(*e));
      }
    }
    spec->objects.push_back(std::move(g));
  }
  return m.error.empty();
}

bool ReadRooms(Manifest& m, json_object* root, tools::GameSpec* spec) {
  json_object* list = Array(m, root, "rooms");
  for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
    json_object* o = json_object_array_get_idx(list, i);
    tools::GameRoom r;
    std::string creation;
    if (!String(m, o, "name", &r.name) || !Number(m, o, "width", &r.width) || !Number(m, o, "height", &r.height) ||
        !Number(m, o, "speed", &r.speed) || !Bool(m, o, "persistent", &r.persistent) ||
        !String(m, o, "creation", &creation, false))
      return false;
    // An empty name means no creation code, and r.creation then keeps its empty source, for which
    // BuildGame makes no program.
    if (!creation.empty() && !Code(m, creation, &r.creation)) return false;
    std::string colour;
    if (!String(m, o, "colour", &colour, false) || !String(m, o, "background", &r.background_sprite, false)) return false;
    if (!colour.empty()) {
      // "#RRGGBB"
      char* end = nullptr;
      // `end` stays null when the length or the leading # is wrong, and otherwise points at the
      // first character that is not a hex digit. The test below thus covers both cases.
      const unsigned long rgb = colour.size() == 7 && colour[0] == '#' ? std::strtoul(colour.c_str() + 1, &end, 16) : 0;
      if (!end || *end) return m.Fail(m.At(colour), "a colour is written #RRGGBB");
      // Swaps red and blue and sets the top byte to FF: "#112233" parses to 0x112233 and is stored
      // as 0xFF332211.
      r.background_colour = 0xFF000000u | uint32_t((rgb >> 16) & 0xFF) | uint32_t(rgb & 0xFF00) | uint32_t((rgb & 0xFF) << 16);
    }
    json_object* instances = Array(m, o, "instances");
    for (size_t k = 0; instances && k < json_object_array_length(instances); ++k) {
      json_object* n = json_object_array_get_idx(instances, k);
      tools::GameInstance in;
      if (!String(m, n, "object", &in.object) || !Number(m, n, "x", &in.x) || !Number(m, n, "y", &in.y)) return false;
      // Needs spec->objects to be filled already. BuildGame checks the name too, but only here can
      // the message carry a manifest line.
      bool known = false;
      for (const tools::GameObject& g : spec->objects) known |= g.name == in.object;
      if (!known) return m.Fail(m.At(in.object), "room " + r.name + ": unknown object " + in.object);
      r.instances.push_back(std::move(in));
    }
    spec->rooms.push_back(std::move(r));
  }
  if (spec->rooms.empty()) return m.Fail(m.path, "no rooms");
  return m.error.empty();
}

// Loads the text, parses it and runs the readers in turn. On failure m.error holds the message and
// `spec` may be partly filled, so the caller has to drop it.
bool ReadManifest(Manifest& m, tools::GameSpec* spec) {
  std::string err;
  const auto bytes = tools::ReadWholeFile(m.path, &err);
  if (!bytes) return m.Fail(m.path, "cannot read the manifest");
  m.text.assign(bytes->begin(), bytes->end());
  // Keeps the slash: "examples/demo/manifest.json" gives "examples/demo/", and a bare
  // "manifest.json" gives an empty string, meaning the working directory.
  const size_t slash = m.path.rfind('/');
  m.dir = slash == std::string::npos ? std::string() : m.path.substr(0, slash + 1);
  json_tokener* tok = json_tokener_new();
  json_object* root = json_tokener_parse_ex(tok, m.text.c_str(), int(m.text.size()));
  // The error code and the stop position belong to the tokener, so both are read before it is
  // freed. The parsed root is a separate object and outlives it.
  const json_tokener_error jerr = json_tokener_get_error(tok);
  const size_t offset = json_tokener_get_parse_end(tok);
  json_tokener_free(tok);
  if (!root || jerr != json_tokener_success || !json_object_is_type(root, json_type_object)) {
    // Turns the byte offset at which parsing stopped into a line number by counting the newlines
    // before it.
    int line = 1;
    for (size_t i = 0; i < offset && i < m.text.size(); ++i) line += m.text[i] == '\n';
    if (root) json_object_put(root);
    return m.Fail(m.path + ":" + std::to_string(line),
                  jerr != json_tokener_success ? json_tokener_error_desc(jerr) : "the manifest is not a JSON object");
  }
  // The chain stops at the first failure. ReadObjects has to come before ReadRooms, which looks up
  // its instances' objects in the spec.
  bool ok = String(m, root, "name", &spec->name, false) && Number(m, root, "window_width", &spec->window_width) &&
            Number(m, root, "window_height", &spec->window_height) && ReadSprites(m, root, spec) &&
            ReadFonts(m, root, spec) && ReadScripts(m, root, spec) && ReadObjects(m, root, spec) && ReadRooms(m, root, spec);
  json_object* constants = Field(root, "constants");
  if (ok && constants) {
    json_object_object_foreach(constants, key, value) {
      if (!json_object_is_type(value, json_type_int) && !json_object_is_type(value, json_type_double)) {
        ok = m.Fail(m.At(key), "a constant is a number");
        break;
      }
      // Stores the number's JSON text, since Expand pastes constants into assembler source as
      // text.
      spec->constants[key] = json_object_get_string(value);
    }
  }
  // Releases the whole tree, including every value borrowed through Field; the spec holds its own
  // copies of the strings.
  json_object_put(root);
  return ok;
}

// Returns false only when argv[*i] is a different option, so main can try several names in a row.
// A matching name with a missing or bad number ends the process with status 2.
bool Option(int argc, char** argv, int* i, const char* name, long* value) {
  if (std::strcmp(argv[*i], name) != 0) return false;
  if (*i + 1 >= argc) {
    std::fprintf(stderr, "demo_builder: %s needs a number\n", name);
    std::exit(2);
  }
  char* end = nullptr;
  *value = std::strtol(argv[*i + 1], &end, 10);
  // Refuses an empty argument, trailing characters such as "12x", and values outside -1 to
  // 100000000. The lower bound admits -1, the default of --shot.
  if (!*argv[*i + 1] || *end || *value < -1 || *value > 100000000) {
    std::fprintf(stderr, "demo_builder: %s %s is not a number in range\n", name, argv[*i + 1]);
    std::exit(2);
  }
  // Steps onto the value; the loop in main then moves past it.
  ++*i;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Manifest m;
  m.path = DEMO_MANIFEST;
  std::string out = "data.win";
  long frames = 1200, instances = 8, speed = 60, shot = -1;
  bool bench = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--manifest") == 0 && i + 1 < argc) {
      m.path = argv[++i];
    } else if (std::strcmp(argv[i], "--bench") == 0) {
      bench = true;
    } else if (Option(argc, argv, &i, "--frames", &frames) || Option(argc, argv, &i, "--instances", &instances) ||
               Option(argc, argv, &i, "--speed", &speed) || Option(argc, argv, &i, "--shot", &shot)) {
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "usage: demo_builder [--manifest FILE] [--frames N] [--instances N] [--speed N] [--shot N] [--bench] [OUT]\n");
      return 2;
    } else {
      out = argv[i];
    }
  }
  tools::GameSpec spec;
  if (!ReadManifest(m, &spec)) {
    std::fprintf(stderr, "demo_builder: %s\n", m.error.c_str());
    return 1;
  }
  // Set after the manifest is read, so the command line replaces manifest constants with these
  // names. They are visible to the assembler files as @FRAMES, @INSTANCES and so on.
  spec.constants["FRAMES"] = std::to_string(frames);
  spec.constants["INSTANCES"] = std::to_string(instances);
  spec.constants["SPEED"] = std::to_string(speed);
  spec.constants["SHOT"] = std::to_string(shot);
  if (bench) {
    // With the default 1200 frames this is 1202, beyond the frame at which the game ends.
    spec.constants["TOUR"] = std::to_string(frames + 2);  // never reached
    for (tools::GameObject& o : spec.objects)
      std::erase_if(o.events, [](const tools::GameEvent& e) { return !e.collide_with.empty(); });
    for (tools::GameRoom& r : spec.rooms) r.background_sprite.clear();
  }
  // Unthrottled is a rate no machine reaches: the frame loop then never waits.
  const long rate = speed > 0 ? speed : 100000;
  // The one rate goes to the game and to every room, replacing any "speed" the manifest gave a
  // room. Both 0 and -1 on the command line select the unthrottled rate.
  spec.speed = float(rate);
  for (tools::GameRoom& r : spec.rooms) r.speed = int32_t(rate);
  const tools::GameBuild game = tools::BuildGame(spec);
  if (!game) {
    std::fprintf(stderr, "demo_builder: %s\n", game.error.c_str());
    return 1;
  }
  std::string err;
  if (!tools::WriteWholeFile(out, game.bytes, &err)) {
    std::fprintf(stderr, "demo_builder: %s\n", err.c_str());
    return 1;
  }
  return 0;
}
