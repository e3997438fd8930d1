// System fonts in place of the Windows fonts folder: the font files fontconfig knows. A name
// matches a file whose base name is the name, or the name plus ".ttf"; a name holding "/" never
// matches (no path reaches outside the known files).
//
// Threading: main thread (the file list is read once, on first use).
#pragma once

#include <string>

namespace platform_fonts {
// The full path of the matching font file, or false.
bool FindFile(const char* name, std::string* path);
}  // namespace platform_fonts
