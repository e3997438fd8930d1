// WebSocket frames and the stream receive against the copies and reads they stand on.
// Targets: unmasking a 1 MB payload within 1.5x of memcpy of 1 MB; encoding a 1 MB message within
// 1.2x of it; 64 KiB packets through rkSocket::ProcessStream over loopback (a server's non-raw
// client, the packet events included) within 2x of a blocking recv() loop into one buffer.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/debug_output.h"
#include "ds/async.h"
#include "net/net.h"
#include "net/net_internal.h"
#include "net/net_protocol.h"
#include "net/ws_frame.h"

namespace {

// Measures frame unmasking and encoding against a plain memcpy, and the library's packet receive
// against a bare recv loop. Both receive runs play client and server on one thread, so order
// matters: a packet is sent with the clock stopped, and only then is reading timed. This relies on
// enlarged socket buffers, which let the send finish before anything is read. Google Benchmark may
// call a function several times, so both receive runs build and tear down their connection within
// the call.
constexpr size_t kMessage = 1 << 20;
constexpr size_t kPacket = 64 << 10;
constexpr int kBufferSize = 4 << 20;

void BM_Memcpy1MB(benchmark::State& state) {
  std::vector<uint8_t> src(kMessage, 7), dst(kMessage);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kMessage);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMessage));
}
BENCHMARK(BM_Memcpy1MB);

// Unmasking works in place, so the data flips between two states from one iteration to the next:
// 0x07 ^ 0x37 = 0x30, then back to 0x07. The amount of work stays the same.
void BM_Unmask1MB(benchmark::State& state) {
  std::vector<uint8_t> data(kMessage, 7);
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  for (auto _ : state) {
    wsframe::Unmask(data.data(), data.size(), key);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMessage));
}
BENCHMARK(BM_Unmask1MB);

void BM_Encode1MB(benchmark::State& state) {
  // The 16 spare bytes leave room for the frame header, which at this payload size is 10 bytes, or
  // 14 with a mask key.
  std::vector<uint8_t> payload(kMessage, 7), out(kMessage + 16);
  for (auto _ : state) {
    // Passed by pointer, so it is set again for each call in case the encoder changes it.
    size_t capacity = out.size();
    benchmark::DoNotOptimize(WebSocket_EncodeFrame(out.data(), &capacity, payload.data(), payload.size(), false));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMessage));
}
BENCHMARK(BM_Encode1MB);

// ---- 64 KiB packets over loopback

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Room for many packets at both ends, so a send completes without the reader.
void BigBuffers(int fd) {
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kBufferSize, sizeof(kBufferSize));
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kBufferSize, sizeof(kBufferSize));
}

// Takes n bytes off the stream and drops them, never reading past them. False means a close, an
// error, or too few bytes after 1000 reads.
bool ReadExactly(int fd, size_t n) {
  std::vector<char> b(n);
  size_t got = 0;
  for (int i = 0; i < 1000 && got < n; ++i) {
    const ssize_t r = recv(fd, b.data() + got, n - got, 0);
    if (r <= 0) return false;
    got += size_t(r);
  }
  return got == n;
}

// Lowest byte first: 0x0102 is stored as 02 01 00 00.
void PutWord(std::vector<uint8_t>* v, uint32_t w) {
  for (int b = 0; b < 4; ++b) v->push_back(uint8_t(w >> (8 * b)));
}

// Three 4-byte words and 65536 payload bytes make 65548 in all, the size both receive benchmarks
// send and count.
std::vector<uint8_t> Packet() {
  std::vector<uint8_t> p;
  PutWord(&p, net::kPacketSignature);
  PutWord(&p, net::kPacketHeaderSize);
  PutWord(&p, uint32_t(kPacket));
  p.resize(p.size() + kPacket, 0x5a);
  return p;
}

void BM_ProcessStream64KiB(benchmark::State& state) {
  Output_SetSink([](OutputChannel, const char*) {});
  FreeAllSockets();
  rkServer server(false);
  if (server.Init(eSocketType_tcp, 0, 4, false, "127.0.0.1") != 0) {
    state.SkipWithError("no server");
    return;
  }
  BigBuffers(server.m_pListenSocket->m_Socket);  // accepted sockets take these
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  BigBuffers(fd);
  const sockaddr_in a = Loopback(server.m_pListenSocket->m_Port);
  // The kernel completes the connect from the listen backlog, so this thread can go on to run the
  // server's accept itself.
  connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  for (int k = 0; k < 1000 && server.m_ClientCount == 0; ++k) server.Process();
  // The handshake: greeting, reply, hello.
  bool ok = ReadExactly(fd, net::kGreetingSize);
  std::vector<uint8_t> reply;
  PutWord(&reply, net::kReplyWordA);
  PutWord(&reply, net::kReplyWordB);
  PutWord(&reply, net::kReplySize);
  PutWord(&reply, 0);
  send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  for (int k = 0; k < 1000 && Async_RequestCount() == 0; ++k) server.Process();
  // A failed greeting short-circuits the second read, which could otherwise block while this
  // thread is not running the server.
  ok = ok && ReadExactly(fd, net::kHelloSize) && Async_RequestCount() == 1;
  rkSocket* client = server.m_pSocketSet->Count() == 2 ? server.m_pSocketSet->At(1) : nullptr;
  if (!ok || client == nullptr || client->m_State != kClientConnected) {
    state.SkipWithError("handshake failed");
    close(fd);
    FreeAllSockets();
    return;
  }
  const std::vector<uint8_t> packet = Packet();
  int64_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The timed loop below stops once a request is queued, so the last packet's requests must go
    // first or it would end without reading.
    Async_FreeAll();
    send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    state.ResumeTiming();
    // A pass's budget for each read, as the server's own pass gives it.
    for (int k = 0; k < 1000 && Async_RequestCount() == 0; ++k) {
      server.BeginReadPass(1);
      client->ProcessStream(&server);
    }
    state.PauseTiming();
    events += Async_RequestCount();
    state.ResumeTiming();
  }
  state.counters["events/packet"] = benchmark::Counter(double(events) / double(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
  close(fd);
  FreeAllSockets();  // the client's slot, while its server is still there
  Async_FreeAll();
}
BENCHMARK(BM_ProcessStream64KiB);

void BM_BlockingRecv64KiB(benchmark::State& state) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // Sizes are set before listen and connect so that the accepted socket inherits them and the TCP
  // window is negotiated to match.
  BigBuffers(listener);
  sockaddr_in a = Loopback(0);
  bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  listen(listener, 1);
  socklen_t len = sizeof(a);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  BigBuffers(fd);
  connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
  const int in = accept(listener, nullptr, nullptr);
  const std::vector<uint8_t> packet = Packet();
  std::vector<uint8_t> buffer(packet.size());
  for (auto _ : state) {
    state.PauseTiming();
    send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    state.ResumeTiming();
    size_t got = 0;
    // recv may return less than a packet, so the loop runs until all 65548 bytes are in.
    while (got < packet.size()) {
      const ssize_t r = recv(in, buffer.data() + got, buffer.size() - got, 0);
      if (r <= 0) break;
      got += size_t(r);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
  close(in);
  close(fd);
  close(listener);
}
BENCHMARK(BM_BlockingRecv64KiB);

}  // namespace

BENCHMARK_MAIN();
