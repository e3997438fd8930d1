/*
 * Builds failed Status values; FromErrno words the message and leaves the rest to Error. ENOENT
 * with "open" and "a" reads: open "a": No such file or directory.
 */
#include "platform/os/status.h"

#include <cerrno>
#include <cstring>

namespace os {

Status Status::Error(int code, std::string message) {
  Status s;
  s.code_ = code != 0 ? code : EIO;  // a failure never reads as ok
  s.message_ = std::move(message);
  return s;
}

Status Status::FromErrno(int err, std::string_view what, std::string_view subject) {
  // Null for a number the C library does not know.
  const char* text = strerrordesc_np(err);
  std::string message(what);
  if (!subject.empty()) {
    message += " \"";
    message += subject;
    message += '"';
  }
  message += ": ";
  message += text != nullptr ? text : "unknown error " + std::to_string(err);
  return Error(err, std::move(message));
}

}  // namespace os
