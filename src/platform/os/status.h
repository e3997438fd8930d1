// Results of the os layer: a Status (ok, or an errno value with a message naming what failed and
// on what) and a Result<T> that holds either a value or a failed Status.
// A failed Status always has a non-zero code; messages read like
// "open \"/a/b\": No such file or directory". Both are plain values, safe to pass between threads.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace os {

class [[nodiscard]] Status {
 public:
  Status() = default;  // ok

  static Status Error(int code, std::string message);
  // "<what> \"<subject>\": <system text for err>"; an empty subject is left out.
  static Status FromErrno(int err, std::string_view what, std::string_view subject = {});

  bool ok() const { return code_ == 0; }
  explicit operator bool() const { return ok(); }
  int code() const { return code_; }  // errno value, 0 when ok
  const std::string& message() const { return message_; }

 private:
  int code_ = 0;
  std::string message_;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Status status) : status_(std::move(status)) {
    assert(!status_.ok());
    if (status_.ok()) status_ = Status::Error(0, "no result");  // never an ok Result without a value
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }

  T& value() & { assert(ok()); return *value_; }
  const T& value() const& { assert(ok()); return *value_; }
  T&& value() && { assert(ok()); return std::move(*value_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace os
