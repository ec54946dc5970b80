// A 512 MiB body from a loopback Python server (socket.sendfile), fetched
// through SHttpFileOpener (libcurl), through SHttpSimpleClient and by
// `curl -o /dev/null` as the peer, all in the same run. Bytes per second
// are reported as bytes_per_second of wall time (curl runs as a child).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "system/s_http_file.h"
#include "system/s_http_simple_client.h"
#include "system/s_internet_session.h"
#include "tests/system/python_peer.h"

namespace {

// Downloads one large body from a local server in three ways and checks that the two in-process
// clients receive all of it. TheServer() starts the Python process on first use and the benchmarks
// share it until the program exits. The port travels back through a file, which the constructor
// polls. Drain() reads a stream to its end, and its total is compared with this size.
constexpr uint64_t kBodyBytes = 512ull << 20;

// The port is written under a temporary name and then renamed, so a reader never sees a
// half-written number. The body file is made with truncate and needs no data written. A request
// for /quit deletes it and ends the process.
const char* kServer = R"PY(
import os, socket, sys, threading
port_file, size = sys.argv[1], int(sys.argv[2])
body = port_file + '.body'
with open(body, 'wb') as f:
    f.truncate(size)
head = b'HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\nConnection: close\r\n\r\n' % size
def serve(conn):
    with conn:
        data = b''
        while b'\r\n\r\n' not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        if b' /quit ' in data.split(b'\r\n')[0]:
            os.unlink(body)
            os._exit(0)
        conn.sendall(head)
        with open(body, 'rb') as f:
            conn.sendfile(f)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0))
s.listen(8)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(s.getsockname()[1]))
os.rename(port_file + '.tmp', port_file)
while True:
    conn, _ = s.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
)PY";

struct Server {
  PythonPeer peer;
  uint16_t port = 0;
  std::string portFile;
  Server() {
    portFile = "/tmp/quillon-http-bench-" + std::to_string(platform::TickCount64());
    if (!peer.Start(kServer, {portFile, std::to_string(kBodyBytes)})) return;
    // Gives up after 3000 tries and leaves port at 0. Until the file exists the extraction fails
    // and port stays 0, so the loop goes on.
    for (int i = 0; i < 3000 && !port; ++i) {
      std::ifstream in(portFile);
      if (!(in >> port)) platform::Sleep(10);
    }
  }
  ~Server() {
    if (port) std::system(("curl -s --noproxy '*' -o /dev/null http://127.0.0.1:" + std::to_string(port) + "/quit").c_str());
    std::remove(portFile.c_str());
  }
  std::u16string Url() const {
    std::string text = "http://127.0.0.1:" + std::to_string(port) + "/body";
    // Widening char by char is enough because the URL is plain ASCII.
    return std::u16string(text.begin(), text.end());
  }
};

Server& TheServer() {
  static Server server;
  return server;
}

uint64_t Drain(MSystem::SInputStream* stream) {
  // Static, as 1 MiB is large for a stack.
  static char buffer[1 << 20];
  uint64_t total = 0;
  while (uint32_t n = stream->Read(buffer, sizeof buffer)) total += n;
  return total;
}

void BM_Curl(benchmark::State& state) {
  Server& server = TheServer();
  // The proxy option keeps a proxy set in the environment from taking the loopback request.
  std::string command = "curl -s --noproxy '*' -o /dev/null http://127.0.0.1:" + std::to_string(server.port) + "/body";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

void BM_HttpFileOpener(benchmark::State& state) {
  Server& server = TheServer();
  MSystem::SInternetSession session;
  session.Open();
  // The session is a local object, so the default is set back to null below before it is
  // destroyed. The break on a failed open still reaches that line.
  MSystem::SInternetSession::SetDefault(&session);
  MSystem::SHttpFileOpener opener;
  std::u16string url = server.Url();
  for (auto _ : state) {
    MSystem::SFileInterface* file = opener.OpenFile(url.c_str(), 0);
    if (!file) {
      state.SkipWithError("open failed");
      break;
    }
    if (Drain(file) != kBodyBytes) state.SkipWithError("short body");
    // The opened file belongs to the caller, once per pass.
    delete file;
  }
  MSystem::SInternetSession::SetDefault(nullptr);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

void BM_HttpSimpleClient(benchmark::State& state) {
  Server& server = TheServer();
  std::u16string url = server.Url();
  for (auto _ : state) {
    // A new client per pass puts the connection setup into the measured time.
    MSystem::SHttpSimpleClient client;
    if (client.OpenRequest(url.c_str(), nullptr, nullptr, -1, nullptr, 0) != 0) {
      state.SkipWithError("request failed");
      break;
    }
    if (Drain(&client) != kBodyBytes) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}

// Three passes move 1.5 GiB. Real time is used because the CPU time of the curl child is not
// counted in this process.
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HttpFileOpener)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HttpSimpleClient)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
