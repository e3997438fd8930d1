// Whole games from a small description: objects with their events as assembler text, rooms with
// their instances, sprites from RGBA frames and fonts rasterised from a TrueType file with
// FreeType. Sprite frames and glyphs are packed onto PNG texture pages. Used by the demo builder
// and the end-to-end tests.
//
// Assembler text may name assets and constants as "@name" (an object, sprite, room or font index,
// a script's function id (100000 + its index), or a value from `GameSpec::constants`); the name ends at the first character that is not a
// letter, digit or '_'; "@@name@@" (the runtime's helpers, `call.i @@NewLCLArray@@, 2`) is left as
// it is. Scripts are called by name (`call.i scr_name, 0`). Errors name the source ("where") and the line. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "particle_writers.h"
#include "room_writer.h"

namespace tools {

class DataFileWriter;

struct GameImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;  // 4 bytes a pixel, rows top to bottom
};
bool ReadPngFile(const std::string& path, GameImage* out, std::string* error);
bool EncodePng(const GameImage& image, std::vector<uint8_t>* out);

struct GameCode {
  std::string source;  // assembler text; empty: no code
  std::string where;   // file name (or a label) for errors
};

struct GameEvent {
  int32_t type = 0, subtype = 0;
  std::string collide_with;  // collision events: the other object's name (sets the subtype)
  GameCode code;
};

// "create", "step_begin", "alarm3", "collision:obj_ball", "other:75", "draw_gui_end",
// "keypress:32", "gesture:0" ...; nullopt for an unknown name. The collision object is left to the caller.
std::optional<GameEvent> EventFromName(const std::string& name);

struct GameSprite {
  std::string name;
  std::vector<GameImage> frames;  // all of one size
  int xorigin = 0, yorigin = 0;
  float speed = 1.0f;  // frames per game frame
  // Writes the sequence record the sprite carries (the entry then takes version 2); none when unset.
  std::function<void(DataFileWriter&)> sequence{};
  // Vector sprites (kind 1: a vector stream, kind 3: an SVG block, from vector_writer.h) and
  // skeleton sprites (kind 2: a Spine block, from skeleton_block_writer.h) carry their block
  // instead of frames; width and height give their size and box.
  int kind = 0;
  std::vector<uint8_t> vector_block{};
  int width = 0, height = 0;
  // Bitmap sprites: stored per-pixel masks, one per frame, set where the frame's alpha is not 0
  // (without them every pixel of the box counts).
  bool alpha_masks = false;
};

// A tile set (BGND entry): a sheet image of `columns` tiles per row, each tile_width x tile_height
// with `separator` empty pixels around it; tile_ids holds tile_count x frames sheet tiles (empty:
// tile i shows sheet tile i in every frame). Tilemap layers name it by its index in the list.
struct GameTileSet {
  std::string name;
  GameImage image;
  int32_t tile_width = 16, tile_height = 16, separator = 0, columns = 1;
  int32_t tile_count = 1, frames = 1;
  int64_t frame_length_us = 0;
  std::vector<uint32_t> tile_ids;
  std::string collision_sprite;  // the sprite whose frame-0 mask holds one cell per tile; empty: none
};

struct GameFont {
  std::string name;
  std::string ttf;  // TrueType file
  int size = 12;    // pixels
  uint16_t first = 32, last = 126;
  int32_t sdf_spread = 0;  // positive: the entry says SDF font (the atlas keeps its coverage)
};

// A script, called from code by its name.
struct GameScript {
  std::string name;
  GameCode code;
  bool constructor = false;  // `new` may call it (and the effects manager does)
  uint16_t args = 0;         // the arguments it declares (its code entry's count)
};

struct GameObject {
  std::string name;
  std::string sprite;  // empty: none
  bool visible = true, persistent = false, solid = false;
  bool managed = false;  // a rollback game's managed object
  int32_t depth = 0;
  std::string parent;  // empty: none
  std::vector<GameEvent> events;
};

struct GameInstance {
  std::string object;
  int32_t x = 0, y = 0;
  GameCode creation;
};

struct GameRoom {
  std::string name;
  int32_t width = 640, height = 480, speed = 30;
  bool persistent = false;
  // A background layer of this colour (RGBA, red in the low byte; depth 1000) and one with the
  // named sprite tiled over it (depth 999); each only when set.
  std::optional<uint32_t> background_colour;
  std::string background_sprite;
  // Every instance goes on one instance layer.
  std::string instance_layer = "Instances";
  int32_t instance_layer_depth = 0;
  GameCode creation;
  std::vector<GameInstance> instances;
  // Further layers written as they are (their ids are renumbered after the builder's own).
  std::vector<RoomLayerSpec> layers;
  // The room's views; any view sets the room's views flag.
  std::vector<RoomViewSpec> views;
};

// A sound: its file image (a WAVE, see MakeWaveImage) goes into the data file for group 0, into
// "audiogroup<group>.dat" (BuildAudioGroupFile) for the others.
struct GameSound {
  std::string name;
  int32_t group = 0;
  std::vector<uint8_t> image;
  uint32_t kind = 0;
  float gain = 1.0f;
  float duration = -1.0f;
  std::string file;  // kind 100 (streamed): the file's name in the bundle
};

struct GameSpec {
  std::string name = "game";
  int32_t window_width = 640, window_height = 480;
  uint32_t window_flags = 0;  // the general chunk's option bits (bit 4 keeps the aspect ratio)
  float speed = 30.0f;
  uint8_t debug_disabled = 1;      // GEN8 byte 0: 0 starts the debug server
  uint32_t debugger_port = 6502;   // the debug server's first port
  uint32_t game_id = 1;            // GEN8 game id
  std::vector<GameSprite> sprites;
  std::vector<GameFont> fonts;
  std::vector<GameTileSet> tile_sets;  // BGND, when not empty
  std::vector<GameScript> scripts;
  std::vector<GameObject> objects;
  std::vector<GameRoom> rooms;  // the first is where the game starts
  std::vector<uint32_t> room_order;  // GEN8's room order as written; empty: the rooms in their order
  std::vector<ParticleEmitterSpec> particle_emitters;  // PSEM, when not empty
  std::vector<ParticleSystemSpec> particle_systems;    // PSYS, when not empty
  std::map<std::string, std::string> constants;
  std::vector<GameSound> sounds;
  std::vector<std::string> audio_groups;  // AGRP names; sounds without groups get one default group
  // Chunks written after the objects (ACRV, SEQN ...), in this order.
  std::function<void(DataFileWriter&)> extra_chunks{};
};

struct GameBuild {
  std::vector<uint8_t> bytes;  // empty on error
  std::string error;           // "<where>:<line>: <message>" where a line is known
  explicit operator bool() const { return error.empty(); }
};

GameBuild BuildGame(const GameSpec& spec);

// The "audiogroup%d.dat" image of a group's sounds, in their order within the group.
std::vector<uint8_t> BuildAudioGroupFile(const GameSpec& spec, int32_t group);

}  // namespace tools
