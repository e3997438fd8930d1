// Data-file description: a small line-based text that `datafile pack` turns into a data file
// through `DataFileWriter`. One statement per line, ";" starts a comment:
//
//   chunk GEN8                 start a chunk (closes the open one)
//   u8|u16|u32|i32|u64|i64|f32|f64 <values...>
//   string "text"              u32 offset of the text in the string pool
//   strindex "text"            u32 index of the text in the STRG table
//   bytes 0x01 2 3             raw bytes
//   file <path>                the bytes of a file (relative to the description's folder)
//   code <path>                bytecode assembled from a bcasm text file; its strings go to the
//                              pool, variables and functions are numbered from 100000
//   fill <count> [byte]        `count` bytes
//   align <n> [byte]           pad to a multiple of n
//   label <name>               bind a label here; ref <name> [addend] writes its u32 offset
//   none                       u32 0 (no reference)
//   strg [alignment]           write the STRG chunk with every pooled string
//
// Errors name the line and leave no output.
#pragma once

#include <string>
#include <string_view>

#include "datafile_writer.h"

namespace tools {

DataFileResult PackDescription(std::string_view text, const std::string& base_dir, const Damage& damage = {});

}  // namespace tools
