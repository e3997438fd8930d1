// The runner's wire words, for anything that talks to a game over its non-raw sockets.
//
// Framing: every packet of a non-raw socket is a 12-byte header (little-endian u32s: the packet
// signature, 12, the payload size) and the payload. Remote-debugger messages open with the
// debugger signature, 44 and their total size (header included).
//
// Handshake of a new non-raw connection, in the order the messages travel:
//   server -> client  18 bytes  kGreeting with its zero byte
//   client -> server  16 bytes  kReplyWordA, kReplyWordB, 16, 0
//   server -> client  12 bytes  kHelloWord1, kHelloWord2, 12
// A server that refuses the client sends kRefusal.
#pragma once

#include <cstdint>

namespace net {

inline constexpr uint32_t kPacketSignature = 0xDEC0ADDE;
inline constexpr uint32_t kDebuggerSignature = 0xBE11C0DE;
inline constexpr uint32_t kPacketHeaderSize = 12;
inline constexpr uint32_t kDebuggerHeaderSize = 44;

inline constexpr char kGreeting[] = "LC:Corvix-Connect";  // sent with its zero byte: 18 bytes
inline constexpr uint32_t kGreetingSize = sizeof(kGreeting);
inline constexpr char kRefusal[] = "LC:BYE";
inline constexpr uint32_t kReplyWordA = 0xCAFEBABE;
inline constexpr uint32_t kReplyWordB = 0xDEADB00B;
inline constexpr uint32_t kReplySize = 16;
inline constexpr uint32_t kHelloWord1 = 0xDEAFBEAD;
inline constexpr uint32_t kHelloWord2 = 0xF00DBEEB;
inline constexpr uint32_t kHelloSize = 12;

static_assert(kGreetingSize == 18);

}  // namespace net
