// Peer messages: their sizes, wire layout and log lines.
#include "rollback/netcode/udp_msg.h"

#include <cstring>

#include "rollback/netcode/support.h"

namespace rbnet {
namespace {

// Writing byte by byte keeps the wire little-endian on any host and works at odd offsets, such as
// the magic at byte 5. The value 0x1234 goes out as 34 12.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The bytes a type needs after the 12-byte header, or -1 for a type Read must refuse. For Input
// this is the part before the compressed bits: 63 - 12 = 51.
int FixedPayload(uint8_t type) {
  switch (type) {
    case UdpMsg::SyncRequest: return 7;
    case UdpMsg::SyncReply: return 4;
    case UdpMsg::Input: return UdpMsg::kInputFixedSize - UdpMsg::kHeaderSize;
    case UdpMsg::QualityReport: return 6;
    case UdpMsg::QualityReply: return 4;
    case UdpMsg::KeepAlive: return 0;
    case UdpMsg::InputAck: return 8;
    default: return -1;
  }
}

}  // namespace

// The union's members have no initialisers, so the memset gives a payload field that a sender
// leaves alone a value of zero on the wire.
UdpMsg::UdpMsg(MsgType type) {
  std::memset(&u, 0, sizeof(u));
  hdr.type = type;
}

int UdpMsg::PayloadSize() const {
  const int fixed = FixedPayload(hdr.type);
  RB_ASSERT(fixed >= 0);
  // Bits are rounded up to whole bytes: 13 bits take (13 + 7) / 8 = 2, which makes a packet of 63
  // + 2 = 65 bytes.
  if (hdr.type == Input) return fixed + (u.input.num_bits + 7) / 8;
  return fixed;
}

int UdpMsg::Write(uint8_t* out) const {
  const int size = PacketSize();
  // Bytes that no case below fills still go out as zeros, such as the last three of a SyncRequest,
  // whose payload is 7 bytes but whose number takes 4.
  std::memset(out, 0, size_t(size));
  Put32(out, hdr.source_id);
  out[4] = hdr.dest_queue;
  Put16(out + 5, hdr.magic);
  Put16(out + 7, hdr.sequence_number);
  out[9] = hdr.type;
  out[10] = 1;
  out[11] = 0;
  uint8_t* p = out + kHeaderSize;
  switch (hdr.type) {
    case SyncRequest: Put32(p, u.sync_request.random_request); break;
    case SyncReply: Put32(p, u.sync_reply.random_reply); break;
    case QualityReport:
      p[0] = u.quality_report.frame_rate;
      p[1] = u.quality_report.frame_delay;
      Put32(p + 2, u.quality_report.ping);
      break;
    case QualityReply: Put32(p, u.quality_reply.pong); break;
    case InputAck:
      Put32(p, u.input_ack.ack_generation);
      // The mask leaves 31 bits, so -1 travels as 0x7FFFFFFF. Read shifts left and back again to
      // recover the sign.
      Put32(p + 4, uint32_t(u.input_ack.ack_frame) & 0x7FFFFFFFu);
      break;
    case Input: {
      const InputPayload& in = u.input;
      // Four statuses of 8 bytes fill bytes 12 to 43, which is why the next field sits at 44.
      // Changing the player count would move every offset below, here and in Read.
      for (int i = 0; i < UDP_MSG_MAX_PLAYERS; ++i) {
        Put32(p + 8 * i, in.peer_connect_status[i].word0);
        Put32(p + 8 * i + 4, uint32_t(in.peer_connect_status[i].last_frame));
      }
      Put32(out + 44, in.start_generation);
      Put32(out + 48, in.start_frame);
      Put32(out + 52, in.ack_generation);
      // The frame moves up one bit to make room for the disconnect flag: frame 5 with the flag set
      // is sent as 11.
      Put32(out + 56, (uint32_t(in.ack_frame) << 1) | (in.disconnect_requested ? 1u : 0u));
      Put16(out + 60, in.num_bits);
      out[62] = in.input_size;
      std::memcpy(out + 63, in.bits, size_t((in.num_bits + 7) / 8));
      break;
    }
    default: break;
  }
  return size;
}

// On false the message must not be used: the Input case can fail after the header and the fixed
// fields have already been overwritten.
bool UdpMsg::Read(const uint8_t* data, int length) {
  if (data == nullptr || length < kHeaderSize) return false;
  const int fixed = FixedPayload(data[9]);
  // This must come before any field is read. It also guarantees that the bit count at bytes 60 and
  // 61 is present when the Input case needs it.
  if (fixed < 0 || length < kHeaderSize + fixed) return false;
  std::memset(&u, 0, sizeof(u));
  hdr.source_id = Get32(data);
  hdr.dest_queue = data[4];
  hdr.magic = Get16(data + 5);
  hdr.sequence_number = Get16(data + 7);
  hdr.type = data[9];
  const uint8_t* p = data + kHeaderSize;
  switch (hdr.type) {
    case SyncRequest: u.sync_request.random_request = Get32(p); break;
    case SyncReply: u.sync_reply.random_reply = Get32(p); break;
    case QualityReport:
      u.quality_report.frame_rate = p[0];
      u.quality_report.frame_delay = p[1];
      u.quality_report.ping = Get32(p + 2);
      break;
    case QualityReply: u.quality_reply.pong = Get32(p); break;
    case InputAck:
      u.input_ack.ack_generation = Get32(p);
      u.input_ack.ack_frame = int32_t(Get32(p + 4) << 1) >> 1;
      break;
    case Input: {
      InputPayload& in = u.input;
      for (int i = 0; i < UDP_MSG_MAX_PLAYERS; ++i) {
        in.peer_connect_status[i].word0 = Get32(p + 8 * i);
        in.peer_connect_status[i].last_frame = int32_t(Get32(p + 8 * i + 4));
      }
      in.start_generation = Get32(data + 44);
      in.start_frame = Get32(data + 48);
      in.ack_generation = Get32(data + 52);
      const uint32_t word = Get32(data + 56);
      in.disconnect_requested = word & 1;
      // The arithmetic shift drops the flag and keeps the sign, so 0xFFFFFFFE gives back -1, the
      // value for no frame received yet.
      in.ack_frame = int32_t(word) >> 1;
      in.num_bits = Get16(data + 60);
      in.input_size = data[62];
      // The largest count let through is 4095 bits, which is 512 bytes and exactly fills `bits`.
      // The second test makes sure the datagram really holds that many.
      if (in.num_bits >= MAX_COMPRESSED_BITS || length < kInputFixedSize + (in.num_bits + 7) / 8) return false;
      std::memcpy(in.bits, data + 63, size_t((in.num_bits + 7) / 8));
      break;
    }
    default: break;
  }
  return true;
}

void LogMessage(const char* prefix, const UdpMsg& msg) {
  if (!LogEnabled()) return;
  switch (msg.hdr.type) {
    case UdpMsg::SyncRequest: Log("%s sync-request (%d).\n", prefix, int(msg.u.sync_request.random_request)); break;
    case UdpMsg::SyncReply: Log("%s sync-reply (%d).\n", prefix, int(msg.u.sync_reply.random_reply)); break;
    case UdpMsg::Input:
      Log("%s game-compressed-input (%d, %d) (+ %d bits).\n", prefix, int(msg.u.input.start_generation),
          int(msg.u.input.start_frame), int(msg.u.input.num_bits));
      break;
    case UdpMsg::QualityReport: Log("%s quality report.\n", prefix); break;
    case UdpMsg::QualityReply: Log("%s quality reply.\n", prefix); break;
    case UdpMsg::KeepAlive: Log("%s keep alive.\n", prefix); break;
    case UdpMsg::InputAck: Log("%s input ack.\n", prefix); break;
    default: break;
  }
}

}  // namespace rbnet
