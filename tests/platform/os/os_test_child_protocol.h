// What the process tests and their child program agree on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace os_test {

constexpr const char* kBlockVariable = "OS_TEST_BLOCK";
constexpr const char* kExtraVariable = "OS_TEST_EXTRA";
constexpr size_t kBlockSize = 4096;

// Block layout: u32 handshake word (0, then 1 from the child), u32 payload length, payload:
// each argument after the mode, NUL-terminated, then "cwd=<dir>\0" and "env=<OS_TEST_EXTRA>\0".
constexpr size_t kHandshakeOffset = 0;
constexpr size_t kLengthOffset = 4;
constexpr size_t kPayloadOffset = 8;

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 2;   // the block was refused
constexpr int kExitDied = 3;      // mode "die": ended before any handshake
constexpr int kExitUsage = 4;

}  // namespace os_test
