// CStream: a growable byte buffer with one cursor, used to build and parse the runner's binary
// blobs: the hex-text forms of ds containers, compressed blocks inside sprite data, and byte
// streams handed between subsystems.
//
// All multi-byte values are little-endian. A length-prefixed block is a signed 32-bit byte count
// followed by that many bytes; a string is written as a block of its bytes without the NUL.
// The capacity is the bytes allocated and, for reading, the end of the data; while writing the
// position is the number of bytes written. Growth goes to max(position + needed, 2 × capacity)
// and the new bytes are zero. An external stream is a view into another stream's buffer: it never
// frees it, and growing it first copies the view into a block of its own.
//
// Reads never leave the data: a read that finds fewer bytes than it needs yields 0 (or nothing)
// and moves the position to the end; a negative length reads as empty.
//
// Compressed blocks are zlib streams (deflate, default level, window bits 15, memory level 8)
// worked in 16,384-byte chunks; zlib allocates through MemoryManager.
//
// Threading: none; a stream belongs to one thread at a time.
#pragma once

#include <cstdint>

class CStream {
 public:
  static constexpr int kChunk = 16384;

  explicit CStream(int64_t capacity = 0);
  ~CStream();
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;

  // --- writing ---
  // Makes room for n more bytes at the position: n, or 0 when n < 0 or growth failed.
  int64_t Reserve(int64_t n);
  // Copies n bytes at the position: n, or 0 for n < 1, null bytes or failed growth.
  int64_t Write(const void* bytes, int64_t n);
  void WriteInteger(int32_t value);
  void WriteInt64(int64_t value);
  void WriteReal(double value);
  // strlen as a 32-bit count (0 for null), then the bytes.
  void WriteString(const char* text);
  // n = 0: appends the whole source buffer and moves the source to its end. share: this stream
  // becomes a view of n bytes at the source's position (at most what is left there). Otherwise
  // appends min(n, left) bytes. The source advances by what was taken; returns that.
  int64_t CopyFrom(CStream* source, int64_t n, bool share);
  int64_t CopyFrom(CStream* source, int64_t n) { return CopyFrom(source, n, false); }

  // --- reading ---
  int64_t Read(void* destination, int64_t n);  // min(n, left) bytes
  int32_t ReadInteger();
  int64_t ReadInt64();
  double ReadReal();
  // A new cleared MemoryManager text of the block's bytes (min(n, left) of them); null for n <= 0.
  char* ReadString();
  void ReadString(char** out) { *out = ReadString(); }
  // A new stream of min(n, left) bytes of the block; n = 0 copies the whole buffer and moves this
  // stream to its end; n < 0 gives an empty stream. The new stream is at position 0.
  CStream* ReadStream();

  // --- files ---
  // Replaces the contents with the file's bytes from offset skip on (save area first, then the
  // game's folder); the position is kept. Nothing happens when neither file exists.
  void LoadFromFile(const char* name, int64_t skip = 0);
  // Writes the first position bytes to the file; false when there is no buffer or it failed.
  bool SaveToFile(const char* name) const;

  // --- hexadecimal text ---
  // A new MemoryManager text of the first position bytes in upper-case hex; null when empty.
  char* ConvertToHex() const;
  // Decodes the leading run of complete digit pairs; the buffer becomes exactly that long and the
  // position 0. An empty or null text changes nothing.
  void ConvertFromHex(const char* text);

  // --- compression ---
  // Deflates source (position to capacity) onto the end of destination: 0, or -1 on failure.
  static int Compress(CStream* source, CStream* destination);
  // Inflates from source's position onto destination: 0 at the end of the zlib stream, a negative
  // zlib code on corrupt or cut data (Z_DATA_ERROR for a dictionary request), -1 on failed growth.
  static int Decompress(CStream* source, CStream* destination);
  // Writes the capacity of a compressed copy of the whole source as 32 bits, then those bytes
  // (the compressed data and the zero tail of its buffer). The source's position is kept.
  void WriteCompressed(CStream* source);
  // Reads a block written by WriteCompressed (n = 0: the whole buffer from its start) and returns
  // a new stream holding the inflated bytes at position 0; null when the data is corrupt.
  CStream* ReadCompressed();

  int64_t GetCapacity() const { return m_capacity; }
  int64_t GetPosition() const { return m_position; }
  // Clamped to 0..capacity.
  void SetPosition(int64_t position);
  uint8_t* GetBuffer() const { return m_buffer; }
  bool IsExternal() const { return m_external; }

 private:
  bool Grow(int64_t needed);
  // Points the position at `n` readable bytes; false (and the position at the end) when short.
  bool Have(int64_t n);
  void Release();

  bool m_external = false;
  int64_t m_capacity = 0;
  int64_t m_position = 0;
  uint8_t* m_buffer = nullptr;
};
