// Writes the EXTN chunk: extension packages, their library and script files, functions and
// options. Empty texts are written as null (offset 0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datafile_writer.h"

namespace tools {

struct ExtnFunction {
  std::string name;
  std::string externalName;
  int32_t id = 0;
  uint32_t callType = 12;
  uint32_t resultType = 2;            // 1 string, else number
  std::vector<uint32_t> argTypes;     // 1 string, else number
  int32_t argCount = -1;              // -1: the size of argTypes
};

struct ExtnFile {
  std::string fileName;
  std::string finalName;
  std::string initName;
  uint32_t kind = 1;
  std::vector<ExtnFunction> functions;
};

struct ExtnOption {
  std::string name;
  std::string value;  // Base64
  uint32_t kind = 0;
};

struct ExtnPackage {
  std::string group;
  std::string name;
  std::string version;
  std::string fourth;
  std::vector<ExtnFile> files;
  std::vector<ExtnOption> options;
};

// Writes the whole chunk into `w` (closing any open chunk); texts go to the string pool.
void WriteExtnChunk(DataFileWriter& w, const std::vector<ExtnPackage>& packages);

}  // namespace tools
