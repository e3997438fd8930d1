// Relay messages: the field-by-field writer and reader and the message log.
#include "rollback/netcode/udp_relay_msg.h"

#include <cstring>

#include "rollback/netcode/support.h"

namespace rbnet {
namespace {

// Fields go one after another. Once one does not fit, none after it is written or read: a later,
// smaller field would otherwise land at the place of the one skipped.
class Writer {
 public:
  Writer(uint8_t* buffer, int capacity) : buffer_(buffer), capacity_(capacity) {}
  void Bytes(const void* p, int n) {
    // `stopped_` is sticky: with 8 of 10 bytes used, a 4-byte value sets it, and a 1-byte value
    // after that is refused although it would fit. `pos_` stays at 8, so `pos()` still counts just
    // the whole fields written.
    if (stopped_ || n < 0 || pos_ + n > capacity_) {
      stopped_ = true;
      return;
    }
    std::memcpy(buffer_ + pos_, p, size_t(n));
    pos_ += n;
  }
  template <class T>
  void Value(T v) {
    uint8_t b[sizeof(T)];
    // Shifting puts the lowest byte first whatever the byte order of the machine. A negative value
    // is sign-extended by the cast and then cut to its own size, so an int32_t of -1 becomes four
    // bytes of 0xFF.
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = uint8_t(uint64_t(v) >> (8 * i));
    Bytes(b, int(sizeof(T)));
  }
  int pos() const { return pos_; }

 private:
  uint8_t* buffer_;
  int capacity_;
  int pos_ = 0;
  bool stopped_ = false;
};

// The mirror of Writer, with the same sticky stop. `data_` is borrowed, so the datagram must
// outlive the reader.
class Reader {
 public:
  Reader(const uint8_t* data, int length) : data_(data), length_(length) {}
  bool Bytes(void* p, int n) {
    if (stopped_ || n < 0 || pos_ + n > length_) {
      stopped_ = true;
      return false;
    }
    std::memcpy(p, data_ + pos_, size_t(n));
    pos_ += n;
    return true;
  }
  template <class T>
  void Value(T& v) {
    uint8_t b[sizeof(T)];
    // A failed read leaves `v` alone instead of zeroing it; Deserialize relies on this to keep the
    // old values of fields the datagram does not reach.
    if (!Bytes(b, int(sizeof(T)))) return;
    uint64_t x = 0;
    for (size_t i = 0; i < sizeof(T); ++i) x |= uint64_t(b[i]) << (8 * i);
    v = T(x);
  }

 private:
  const uint8_t* data_;
  int length_;
  int pos_ = 0;
  bool stopped_ = false;
};

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The same walk over the fields serves both directions.
template <class IO, class Msg>
void Fields(IO& io, Msg& m) {
  // The header takes 8 + 3 + 1 + 4 = 16 bytes. Its type comes before the switch because, when
  // reading, the type that has just arrived selects the payload. If the datagram ends before the
  // type, the old type picks a case, but the stopped reader changes nothing there.
  io.Bytes(m.magic, 8);
  io.Bytes(m.protocol_version, 3);
  io.Value(m.type);
  io.Value(m.message_id);
  auto& u = m.u;
  switch (m.type) {
    case RelayRequestInfo:
      // Going field by field leaves the compiler's padding off the wire: this payload is 4 + 8 +
      // 16 + 1 + 4 = 33 bytes.
      io.Value(u.request_info.relay_id);
      io.Value(u.request_info.game_id);
      io.Bytes(u.request_info.user_token, 16);
      io.Value(u.request_info.use_player_prefs);
      io.Value(u.request_info.latency);
      break;
    case RelayConnectionRejected:
      io.Value(u.connection_rejected.reason);
      io.Bytes(u.connection_rejected.message, 256);
      break;
    case RelayResponseInfo:
      io.Value(u.response_info.room_size);
      io.Value(u.response_info.you);
      io.Value(u.response_info.start_frame);
      io.Value(u.response_info.presence_mask);
      break;
    case RelayPing:
    case RelayPong: io.Value(u.ping.time); break;
    case RelayMsgAck: io.Value(u.msg_ack.acked_id); break;
    case RelayStartGameRequest:
    case RelayStartGame:
      io.Value(u.start_game.peers);
      io.Value(u.start_game.sequence);
      break;
    case RelayEndGame: io.Bytes(u.end_game.message, 256); break;
    case RelayChecksumReport:
      io.Value(u.checksum.a);
      io.Value(u.checksum.b);
      break;
    case RelayChatMsg:
      io.Value(u.chat.src);
      io.Value(u.chat.dest);
      io.Value(u.chat.sequence);
      io.Bytes(u.chat.content, 128);
      break;
    case RelayPlayerPrefs:
      io.Value(u.prefs.player);
      io.Value(u.prefs.sequence);
      io.Value(u.prefs.length);
      // When reading, `length` has just come from the datagram, so the limit keeps the copy inside
      // the 800-byte array. The field itself is not reduced: a length of 900 reads up to 800 bytes
      // and still says 900, so users of the message must limit it again.
      io.Bytes(u.prefs.data, int(Min(u.prefs.length, 800)));
      break;
    case RelayDropPlayer:
    case RelayPlayerDropped: io.Value(u.player.player); break;
    case RelayJoinPlayer:
      io.Value(u.join_player.player);
      io.Value(u.join_player.frame);
      break;
    case RelayFrameReport:
    case RelayStateRequested: io.Value(u.frame.frame); break;
    case RelayStateResponse:
      io.Value(u.state.is_compressed);
      io.Value(u.state.num_slices);
      io.Value(u.state.slice);
      io.Value(u.state.length);
      io.Value(u.state.frame);
      io.Value(u.state.generation);
      // Same limit as for the prefs. A full slice makes the largest message: 16 header bytes, 15
      // of fields and 1000 of data, 1031 in all, which fits kRelayDatagramSize.
      io.Bytes(u.state.data, int(Min(u.state.length, kMaxGameStateSliceSize)));
      break;
    // A type without a case carries the header alone.
    default: break;
  }
}

}  // namespace

UdpRelayMsg::UdpRelayMsg(uint8_t t) {
  std::memcpy(magic, kRelayMagic, 8);
  protocol_version[0] = 1;
  protocol_version[1] = 8;
  protocol_version[2] = 0;
  type = t;
  message_id = 0;
  // Clearing the whole union gives payload fields that a short datagram does not reach the value
  // zero, and sets the extra end byte of the text fields.
  std::memset(&u, 0, sizeof(u));
}

// A buffer that is too small gives no error, just a shorter result that ends after the last field
// that fitted.
int UdpRelayMsg::Serialize(uint8_t* buffer, int capacity) const {
  Writer w(buffer, capacity);
  Fields(w, *this);
  return w.pos();
}

void UdpRelayMsg::Deserialize(const uint8_t* data, int length) {
  Reader r(data, length);
  Fields(r, *this);
  // The wire may fill all 256 bytes without a zero, so the 257th ends the text. Each line tests
  // the type because the payloads share storage: the chat terminator written into a state message
  // would overwrite a byte of its slice.
  if (type == RelayConnectionRejected) u.connection_rejected.message[256] = '\0';
  if (type == RelayEndGame) u.end_game.message[256] = '\0';
  if (type == RelayChatMsg) u.chat.content[128] = '\0';
}

bool IsRelayDatagram(const uint8_t* data, int length) {
  // The length is tested first so that memcmp does not read past a short datagram.
  return length >= 8 && std::memcmp(data, kRelayMagic, 8) == 0;
}

void LogRelayMessage(const char* prefix, const UdpRelayMsg& m) {
  if (!LogEnabled()) return;
  const auto& u = m.u;
  switch (m.type) {
    case RelayRequestInfo: Log("%s request-info (%d).\n", prefix, int(u.request_info.relay_id)); break;
    case RelayConnectionRejected: Log("%s connection-rejected.\n", prefix); break;
    case RelayResponseInfo:
      Log("%s response-info room_size: %d, you: %d.\n", prefix, u.response_info.room_size, u.response_info.you);
      break;
    case RelayPing: Log("%s ping (%d).\n", prefix, int(u.ping.time)); break;
    case RelayPong: Log("%s pong (%d).\n", prefix, int(u.ping.time)); break;
    case RelayMsgAck: Log("%s msg-ack (%d).\n", prefix, int(u.msg_ack.acked_id)); break;
    case RelayStartGameRequest: Log("%s start-game-request (peers: %d).\n", prefix, int(u.start_game.peers)); break;
    case RelayStartGame: Log("%s start-game (peers: %d).\n", prefix, int(u.start_game.peers)); break;
    // Printing with %s depends on the end byte that the constructor and Deserialize put behind the
    // text.
    case RelayEndGame: Log("%s end-game (message: %s).\n", prefix, u.end_game.message); break;
    case RelayChatMsg:
      Log("%s chat-msg (content: %s, src: %d, dest: %d).\n", prefix, u.chat.content, int(u.chat.src), int(u.chat.dest));
      break;
    case RelayPlayerPrefs:
      Log("%s player-prefs (player: %d, length: %d).\n", prefix, int(u.prefs.player), int(u.prefs.length));
      break;
    case RelayDropPlayer: Log("%s drop-player (player: %d).\n", prefix, int(u.player.player)); break;
    case RelayPlayerDropped: Log("%s player-dropped (player: %d).\n", prefix, int(u.player.player)); break;
    case RelayJoinPlayer:
      Log("%s join-player (player: %d, frame: %d).\n", prefix, u.join_player.player, u.join_player.frame);
      break;
    case RelayFrameReport: Log("%s frame-report (frame: %d).\n", prefix, u.frame.frame); break;
    case RelayStateRequested: Log("%s state-requested (frame: %d).\n", prefix, u.frame.frame); break;
    case RelayStateResponse:
      Log("%s state-response (frame: %d, generation: %d, is_compressed: %d, length: %d).\n", prefix, u.state.frame,
          u.state.generation, u.state.is_compressed, int(u.state.length));
      break;
    default: Log("Unknown UdpRelayMsg type: %u.\n", unsigned(m.type)); break;
  }
}

}  // namespace rbnet
