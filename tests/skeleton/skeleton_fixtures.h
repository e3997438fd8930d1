// One hand-made skeleton in the 3.8 and the 4.1 export forms, and its atlas in both atlas forms.
//
// Bones root, body, arm (IK-aimed at target), target. Slots in draw order: bodySlot (region
// "body"), armSlot (mesh "arm"), capeSlot (mesh weighted over body and arm), headSlot (region
// "head", colour (1, 0.5, 0)), hitSlot (bounding box "hitbox"), topSlot (region "top" over body).
// Skin "alt" has "head" and "hat" for headSlot. Animations: "run" 0.5 s; "walk" 1.5 s with a
// curved translate, an arm deform, a colour fade, "step" events at 0.5 s (no string: the
// definition's "intro") and 1.0 s ("late"), and a draw-order key.
#pragma once

#include <string>

namespace skeleton_test {

// The texts are built out of line: inlined into a test, GCC 12 takes a long text appended to a
// fresh string for a write past its inline buffer (a false -Warray-bounds).

[[gnu::noinline]] inline std::string Common(bool v4) {
  std::string s = R"({"skeleton":{"hash":"h","spine":")";
  s += v4 ? "4.1.23" : "3.8.99";
  s += R"(","width":80,"height":120},
"bones":[{"name":"root"},
 {"name":"body","parent":"root","y":20,"length":40},
 {"name":"arm","parent":"body","x":10,"y":30,"rotation":30,"length":20},
 {"name":"target","parent":"root","x":40,"y":60}],
"slots":[{"name":"bodySlot","bone":"body","attachment":"body"},
 {"name":"armSlot","bone":"arm","attachment":"arm"},
 {"name":"capeSlot","bone":"body","attachment":"cape"},
 {"name":"headSlot","bone":"body","color":"ff7f00ff","attachment":"head","blend":"additive"},
 {"name":"hitSlot","bone":"root","attachment":"hitbox"},
 {"name":"topSlot","bone":"body","attachment":"top"}],
"ik":[{"name":"aim","bones":["arm"],"target":"target","mix":0.5}],
"skins":[{"name":"default","attachments":{
 "bodySlot":{"body":{"y":20,"width":40,"height":60}},
 "armSlot":{"arm":{"type":"mesh","uvs":[0,0,1,0,1,1,0,1],"triangles":[0,1,2,2,3,0],
   "vertices":[-5,-5,25,-5,25,5,-5,5],"hull":4,"width":30,"height":10}},
 "capeSlot":{"cape":{"type":"mesh","uvs":[0,0,1,0,0,1],"triangles":[0,1,2],
   "vertices":[1,1,0,0,1, 2,1,-4,0,0.5,2,10,0,0.5, 1,2,5,5,1],"hull":3,"width":10,"height":10}},
 "headSlot":{"head":{"y":70,"width":20,"height":20}},
 "hitSlot":{"hitbox":{"type":"boundingbox","vertexCount":4,"vertices":[-30,0,30,0,30,100,-30,100]}},
 "topSlot":{"top":{"y":20,"width":10,"height":10}}}},
 {"name":"alt","attachments":{"headSlot":{"head":{"y":70,"width":22,"height":22},"hat":{"y":80,"width":20,"height":8}}}}],
"events":{"step":{"int":3,"float":0.25,"string":"intro"}},
)";
  return s;
}

[[gnu::noinline]] inline std::string Hero38() {
  return Common(false) + R"("animations":{
 "run":{"bones":{"body":{"rotate":[{"time":0,"angle":0},{"time":0.5,"angle":90}]}}},
 "walk":{
  "bones":{"body":{"translate":[{"time":0,"x":0,"y":0,"curve":0.25,"c2":0,"c3":0.75,"c4":1},{"time":1.5,"x":30,"y":6}]},
           "arm":{"rotate":[{"time":0,"angle":0},{"time":1.5,"angle":-60}]}},
  "slots":{"headSlot":{"color":[{"time":0,"color":"ffffffff"},{"time":1.5,"color":"000000ff"}],
                       "attachment":[{"time":1.0,"name":"head"}]}},
  "deform":{"default":{"armSlot":{"arm":[{"time":0},{"time":1.5,"offset":2,"vertices":[4,4]}]}}},
  "drawOrder":[{"time":1.2,"offsets":[{"slot":"bodySlot","offset":2}]}],
  "events":[{"time":0.5,"name":"step"},{"time":1.0,"name":"step","string":"late"}]}
}})";
}

[[gnu::noinline]] inline std::string Hero41() {
  return Common(true) + R"("animations":{
 "run":{"bones":{"body":{"rotate":[{"value":0},{"time":0.5,"value":90}]}}},
 "walk":{
  "bones":{"body":{"translate":[{"x":0,"y":0,"curve":[0.375,0,1.125,30,0.375,0,1.125,6]},{"time":1.5,"x":30,"y":6}]},
           "arm":{"rotate":[{"value":0},{"time":1.5,"value":-60}]}},
  "slots":{"headSlot":{"rgba":[{"color":"ffffffff"},{"time":1.5,"color":"000000ff"}],
                       "attachment":[{"time":1.0,"name":"head"}]}},
  "attachments":{"default":{"armSlot":{"arm":{"deform":[{"time":0},{"time":1.5,"offset":2,"vertices":[4,4]}]}}}},
  "drawOrder":[{"time":1.2,"offsets":[{"slot":"bodySlot","offset":2}]}],
  "events":[{"time":0.5,"name":"step"},{"time":1.0,"name":"step","string":"late"}]}
}})";
}

// The pre-4.0 atlas form (indented region keys) and the 4.0 form.
[[gnu::noinline]] inline std::string AtlasOld(const char* page = "hero.png") {
  return std::string("\n") + page + R"(
size: 128,128
format: RGBA8888
filter: Linear,Linear
repeat: none
body
  rotate: false
  xy: 2, 2
  size: 40, 60
  orig: 40, 60
  offset: 0, 0
  index: -1
arm
  rotate: true
  xy: 44, 2
  size: 30, 10
  orig: 30, 10
  offset: 0, 0
  index: -1
cape
  rotate: false
  xy: 44, 40
  size: 10, 10
  orig: 10, 10
  offset: 0, 0
  index: -1
head
  rotate: false
  xy: 60, 2
  size: 20, 20
  orig: 20, 20
  offset: 0, 0
  index: -1
hat
  rotate: false
  xy: 60, 30
  size: 20, 8
  orig: 20, 8
  offset: 0, 0
  index: -1
top
  rotate: false
  xy: 90, 2
  size: 10, 10
  orig: 10, 10
  offset: 0, 0
  index: -1
)";
}

[[gnu::noinline]] inline std::string AtlasNew(const char* page = "hero.png") {
  return std::string(page) + R"(
size:128,128
filter:Linear,Linear
pma:true
body
bounds:2,2,40,60
arm
bounds:44,2,30,10
rotate:90
cape
bounds:44,40,10,10
head
bounds:60,2,20,20
hat
bounds:60,30,20,8
top
bounds:90,2,10,10
)";
}

// A skeleton for drawing, on a 64 x 16 page "draw.png" of four 16 x 16 colour cells (red, green,
// white, white) and a second page "gone.png" that never gets a texture. Slots in draw order:
// "red" (region 16 x 16 at x -20), "green" (mesh quad around x +20), "gone" (region on the
// textureless page), "clip" (clipping box x -8..8, y 14..24, ending at "tall"), "clip2" (a
// second clip while clipping, ending at "after"), "tall" (white region 16 x 48 at y 30, additive),
// "after" (white region at y -30, drawn unclipped). Animation "move" slides the root 30 to the
// right over 1 s.
inline std::string DrawJson() {
  return R"({"skeleton":{"hash":"d","spine":"4.1.20","width":64,"height":64},
"bones":[{"name":"root"}],
"slots":[{"name":"red","bone":"root","attachment":"red"},
 {"name":"green","bone":"root","attachment":"green"},
 {"name":"gone","bone":"root","attachment":"blue"},
 {"name":"clip","bone":"root","attachment":"clip"},
 {"name":"clip2","bone":"root","attachment":"clip2"},
 {"name":"tall","bone":"root","attachment":"white","blend":"additive"},
 {"name":"after","bone":"root","attachment":"white2"}],
"skins":[{"name":"default","attachments":{
 "red":{"red":{"x":-20,"width":16,"height":16}},
 "green":{"green":{"type":"mesh","uvs":[0,0,1,0,1,1,0,1],"triangles":[0,1,2,2,3,0],
   "vertices":[12,8,28,8,28,-8,12,-8],"hull":4,"width":16,"height":16}},
 "gone":{"blue":{"width":16,"height":16}},
 "clip":{"clip":{"type":"clipping","end":"tall","vertexCount":4,"vertices":[-8,14,8,14,8,24,-8,24]}},
 "clip2":{"clip2":{"type":"clipping","end":"after","vertexCount":3,"vertices":[-1,-1,1,-1,0,1]}},
 "tall":{"white":{"y":30,"width":16,"height":48}},
 "after":{"white2":{"path":"white","y":-30,"width":16,"height":16}}}}],
"animations":{"move":{"bones":{"root":{"translate":[{"x":0},{"time":1,"x":30}]}}}}})";
}

inline std::string DrawAtlas() {
  return R"(draw.png
size:64,16
filter:Nearest,Nearest
red
bounds:0,0,16,16
green
bounds:16,0,16,16
white
bounds:32,0,16,16

gone.png
size:16,16
blue
bounds:0,0,16,16
)";
}

// The page's pixels (RGBA rows) for DrawAtlas's first page.
inline std::string DrawPagePixels() {
  std::string px(64 * 16 * 4, '\xff');
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      char* p = &px[size_t(y * 64 + x) * 4];
      p[0] = x < 16 ? '\xff' : 0;  // red cell, then green
      p[1] = x < 16 ? 0 : '\xff';
      p[2] = 0;
    }
  return px;
}

}  // namespace skeleton_test
