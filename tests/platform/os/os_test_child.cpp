// Child program of the process tests. Modes (argv[1]):
//   report [args...]  open the block named by OS_TEST_BLOCK, write the arguments, working
//                     directory and OS_TEST_EXTRA into it, then flip the handshake word
//   die               end at once with kExitDied, no handshake
//   hang              sleep for a minute, no handshake
//   open <size>       open the block expecting <size> bytes; kExitRefused when refused
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os/clock.h"
#include "platform/os/fs.h"
#include "platform/os/process.h"
#include "platform/os/shared_block.h"
#include "platform/os/os_test_child_protocol.h"

using namespace os_test;

int main(int argc, char** argv) {
  if (argc < 2) return kExitUsage;
  const std::string mode = argv[1];
  if (mode == "die") return kExitDied;
  if (mode == "hang") {
    os::SleepFor(std::chrono::seconds(60));
    return kExitOk;
  }
  const std::string text = os::GetEnv(kBlockVariable).value_or("");
  if (mode == "open") {
    if (argc < 3) return kExitUsage;
    auto block = os::SharedBlock::Open(text, strtoull(argv[2], nullptr, 10));
    if (!block) {
      fprintf(stderr, "%s\n", block.status().message().c_str());
      return kExitRefused;
    }
    return kExitOk;
  }
  if (mode != "report") return kExitUsage;

  auto block = os::SharedBlock::Open(text, kBlockSize);
  if (!block) {
    fprintf(stderr, "%s\n", block.status().message().c_str());
    return kExitRefused;
  }
  std::string payload;
  for (int i = 2; i < argc; ++i) payload.append(argv[i]).push_back('\0');
  payload.append("cwd=").append(os::CurrentDirectory().value()).push_back('\0');
  payload.append("env=").append(os::GetEnv(kExtraVariable).value_or("(unset)")).push_back('\0');
  auto* bytes = static_cast<unsigned char*>(block->data());
  if (payload.size() > kBlockSize - kPayloadOffset) return kExitUsage;
  memcpy(bytes + kPayloadOffset, payload.data(), payload.size());
  uint32_t length = uint32_t(payload.size());
  memcpy(bytes + kLengthOffset, &length, sizeof length);
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(bytes + kHandshakeOffset))
      .store(1, std::memory_order_release);
  return kExitOk;
}
