// A generated skeleton for the skeleton benchmarks: `bones` bones in a branching tree, `slots`
// slots with region attachments plus one bounding box, and `animations` animations keying every
// bone's rotation and translation (`keys` keys each, curved) and every slot's colour.
#pragma once

#include <string>

namespace skeleton_bench {

// Generates atlas text and skeleton JSON that fit together, with sizes set by the caller and
// values taken from index arithmetic, so equal arguments give equal text. The two are tied by
// region name: slot i shows region r followed by i, so the atlas needs at least as many regions as
// the JSON has slots. Regions sit on a 32-pixel grid, 32 to a row, so r33 is at 32,32 and the page
// has room for 1,024.
inline std::string Atlas(int slots) {
  std::string a = "page.png\nsize:1024,1024\n";
  for (int i = 0; i < slots; ++i)
    a += "r" + std::to_string(i) + "\nbounds:" + std::to_string(i % 32 * 32) + "," + std::to_string(i / 32 * 32) +
         ",30,30\n";
  return a;
}

inline std::string Json(int bones, int slots, int animations, int keys) {
  std::string j = R"({"skeleton":{"spine":"4.1.20"},"bones":[{"name":"b0"})";
  // Parent (i - 1) / 2 gives a binary tree in which parents precede children: b5 and b6 both hang
  // from b2.
  for (int i = 1; i < bones; ++i)
    j += R"(,{"name":"b)" + std::to_string(i) + R"(","parent":"b)" + std::to_string((i - 1) / 2) +
         R"(","x":12,"y":3,"rotation":)" + std::to_string(i * 7 % 90) + R"(,"length":10})";
  j += R"(],"slots":[)";
  for (int i = 0; i < slots; ++i)
    j += std::string(i ? "," : "") + R"({"name":"s)" + std::to_string(i) + R"(","bone":"b)" +
         std::to_string(i % bones) + R"(","attachment":"r)" + std::to_string(i) + R"("})";
  // Starts with a comma, so at least one slot must have been written before it.
  j += R"(,{"name":"hit","bone":"b0","attachment":"box"}],"skins":[{"name":"default","attachments":{)";
  for (int i = 0; i < slots; ++i)
    j += std::string(i ? "," : "") + R"("s)" + std::to_string(i) + R"(":{"r)" + std::to_string(i) +
         R"(":{"width":30,"height":30}})";
  j += R"(,"hit":{"box":{"type":"boundingbox","vertexCount":4,"vertices":[-50,0,50,0,50,200,-50,200]}}}}],"animations":{)";
  for (int a = 0; a < animations; ++a) {
    j += std::string(a ? "," : "") + "\"a" + std::to_string(a) + "\":{\"bones\":{";
    for (int b = 0; b < bones; ++b) {
      j += std::string(b ? "," : "") + "\"b" + std::to_string(b) + "\":{\"rotate\":[";
      // Curve handles fall between neighbouring keys: the key at 0.2 has handles at 0.23 and 0.27,
      // before the next key at 0.3.
      for (int k = 0; k < keys; ++k)
        j += std::string(k ? "," : "") + "{\"time\":" + std::to_string(k * 0.1) + ",\"value\":" +
             std::to_string((k * 13 + b + a) % 60) + ",\"curve\":[" + std::to_string(k * 0.1 + 0.03) + ",0," +
             std::to_string(k * 0.1 + 0.07) + ",10]}";
      j += "],\"translate\":[";
      for (int k = 0; k < keys; ++k)
        j += std::string(k ? "," : "") + "{\"time\":" + std::to_string(k * 0.1) + ",\"x\":" + std::to_string(k % 5) +
             ",\"y\":" + std::to_string((k + b) % 4) + "}";
      j += "]}";
    }
    j += "},\"slots\":{";
    // The first colour key has no time and so starts at 0; the box slot gets no colour keys.
    for (int s = 0; s < slots; ++s)
      j += std::string(s ? "," : "") + "\"s" + std::to_string(s) +
           "\":{\"rgba\":[{\"color\":\"ffffffff\"},{\"time\":0.5,\"color\":\"ff0000aa\"}]}";
    j += "}}";
  }
  return j + "}}";
}

}  // namespace skeleton_bench
