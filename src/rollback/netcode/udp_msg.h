// The datagram two peers exchange (directly or through the relay): handshake, inputs with their
// acknowledgements, quality reports and keep-alives. A 12-byte header and a payload whose size
// depends on the type; every field little-endian and unpadded on the wire.
//
// Reading is strict about length: a datagram shorter than its type (and, for inputs, its bit
// count) needs is refused rather than read past its end.
#pragma once

#include <cstdint>

#include "rollback/netcode/sync.h"

namespace rbnet {

inline constexpr int UDP_MSG_MAX_PLAYERS = 4;
inline constexpr int MAX_COMPRESSED_BITS = 4096;

// A ConnectStatus as it travels: the same two words, without initialisers so it fits the union.
struct WireConnectStatus {
  uint32_t word0;
  int32_t last_frame;
  bool disconnected() const { return word0 & 1; }
  int32_t generation() const { return int32_t(word0) >> 1; }
};
static_assert(sizeof(WireConnectStatus) == sizeof(ConnectStatus));

struct UdpMsg {
  enum MsgType : uint8_t {
    Invalid = 0,
    SyncRequest = 1,
    SyncReply = 2,
    Input = 3,
    QualityReport = 4,
    QualityReply = 5,
    KeepAlive = 6,
    InputAck = 7,
  };
  static constexpr int kHeaderSize = 12;
  static constexpr int kInputFixedSize = 63;
  static constexpr int kMaxPacketSize = kHeaderSize + 4147;

  struct {
    uint32_t source_id = 0;
    uint8_t dest_queue = 0;
    uint16_t magic = 0;
    uint16_t sequence_number = 0;
    uint8_t type = 0;
  } hdr;

  struct InputPayload {
    WireConnectStatus peer_connect_status[UDP_MSG_MAX_PLAYERS];
    uint32_t start_generation;
    uint32_t start_frame;
    uint32_t ack_generation;
    bool disconnect_requested;
    int32_t ack_frame;  // 31 bits on the wire
    uint16_t num_bits;
    uint8_t input_size;
    uint8_t bits[MAX_COMPRESSED_BITS / 8];
  };
  union {
    struct { uint32_t random_request; } sync_request;
    struct { uint32_t random_reply; } sync_reply;
    struct { uint8_t frame_rate; uint8_t frame_delay; uint32_t ping; } quality_report;
    struct { uint32_t pong; } quality_reply;
    struct { uint32_t ack_generation; int32_t ack_frame; } input_ack;
    InputPayload input;
  } u;

  explicit UdpMsg(MsgType type = Invalid);

  int PayloadSize() const;
  int PacketSize() const { return kHeaderSize + PayloadSize(); }
  // The wire bytes (PacketSize of them) into `out`, which holds kMaxPacketSize.
  int Write(uint8_t* out) const;
  // False for an unknown type or a datagram too short for what its header announces.
  [[nodiscard]] bool Read(const uint8_t* data, int length);
};

// One line per message through the library log; types without a line are not logged.
void LogMessage(const char* prefix, const UdpMsg& msg);

}  // namespace rbnet
