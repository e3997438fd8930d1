// The messages a session exchanges with the relay server. A 16-byte header opening with the magic
// "zelrelay" (which tells them apart from peer messages), then one payload per type.
//
// The writer and reader go field by field: a field is written only if it fits the buffer and read
// only if it lies wholly inside the datagram, otherwise it and every field after it keep their
// values. Text fields hold one
// byte more than on the wire, always zero, so that a received text ends inside its field.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rbnet {

inline constexpr char kRelayMagic[8] = {'z', 'e', 'l', 'r', 'e', 'l', 'a', 'y'};
inline constexpr int kRelayHeaderSize = 16;
inline constexpr int kRelayDatagramSize = 1200;
inline constexpr int kMaxGameStateSliceSize = 1000;
inline constexpr int kMaxSlices = 256;

enum RelayMsgType : uint8_t {
  RelayRequestInfo = 1,
  RelayConnectionRejected = 2,
  RelayResponseInfo = 3,
  RelayPing = 4,
  RelayPong = 5,
  RelayMsgAck = 6,
  RelayStartGameRequest = 7,
  RelayStartGame = 8,
  RelayEndGame = 9,
  RelayChecksumReport = 10,
  RelayChatMsg = 11,
  RelayPlayerPrefs = 12,
  RelayDropPlayer = 13,
  RelayPlayerDropped = 14,
  RelayJoinPlayer = 15,
  RelayFrameReport = 16,
  RelayStateRequested = 17,
  RelayStateResponse = 18,
};

struct UdpRelayMsg {
  uint8_t magic[8];
  int8_t protocol_version[3];
  uint8_t type;
  uint32_t message_id;

  union Payload {
    struct { uint32_t relay_id; uint64_t game_id; uint8_t user_token[16]; uint8_t use_player_prefs; uint32_t latency; } request_info;
    struct { uint8_t reason; char message[257]; } connection_rejected;
    struct { uint8_t room_size; uint8_t you; int32_t start_frame; uint32_t presence_mask; } response_info;
    struct { uint64_t time; } ping;  // also the pong
    struct { uint32_t acked_id; } msg_ack;
    struct { uint32_t peers; uint32_t sequence; } start_game;  // request and answer
    struct { char message[257]; } end_game;
    struct { uint32_t a; uint32_t b; } checksum;  // frame, checksum
    struct { uint32_t src; uint32_t dest; uint32_t sequence; char content[129]; } chat;
    struct { uint32_t player; uint32_t sequence; uint32_t length; uint8_t data[800]; } prefs;
    struct { uint32_t player; } player;  // drop-player and player-dropped
    struct { uint8_t player; int32_t frame; } join_player;
    struct { int32_t frame; } frame;  // frame report and state request
    struct {
      uint8_t is_compressed; uint8_t num_slices; uint8_t slice; uint32_t length; int32_t frame; int32_t generation;
      uint8_t data[kMaxGameStateSliceSize];
    } state;
  } u;

  // Zero-filled with the magic, the version bytes 1, 8, 0 and the type.
  explicit UdpRelayMsg(uint8_t type = 0);

  // Bytes written (the datagram length).
  int Serialize(uint8_t* buffer, int capacity) const;
  // Reads what the datagram holds over the current fields; the texts are ended at their field.
  void Deserialize(const uint8_t* data, int length);
};

// True when a datagram of `length` bytes opens with the relay magic.
bool IsRelayDatagram(const uint8_t* data, int length);

// One line per message through the library log.
void LogRelayMessage(const char* prefix, const UdpRelayMsg& msg);

}  // namespace rbnet
