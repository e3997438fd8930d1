// Conversions shared by the os sources.
#pragma once

#include <ctime>

#include "platform/os/clock.h"

namespace os {

inline timespec ToTimespec(Duration t) {
  const int64_t ns = t.count();
  timespec ts;
  ts.tv_sec = time_t(ns / 1'000'000'000);
  ts.tv_nsec = long(ns % 1'000'000'000);
  return ts;
}

}  // namespace os
