// Python's http.server on 127.0.0.1 as the far end of the HTTP tests, plain
// or over TLS with a certificate from a test CA that openssl makes in a
// temporary folder. The server writes its port to a file; it ends on
// "/quit" or after two minutes.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "python_peer.h"
#include "support/temp_dir.h"

namespace http_peer {

// Runs a scripted HTTP server in a Python process and tells the test where to reach it.
// MakeCertificates must have filled the folder before a TLS start; Start then launches this script
// and polls the port file, and Stop requests "/quit". The script binds port 0, so the system picks
// a free port, and renames the finished port file into place so that a reader never sees half a
// number. "/big" announces 5000000000 bytes, more than 32 bits hold, but sends three. The closing
// os._exit ends the process without waiting for the timer thread.
inline const char* kServerScript = R"PY(
import sys, os, ssl, threading, http.server
port_file, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args):
        pass
    def reply(self, code, body, headers=()):
        self.send_response_only(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True
    def do_GET(self):
        p = self.path
        if p == '/x':
            self.reply(200, b'hello\x00\xff\r\nworld', [('Content-Type', 'text/plain; charset=utf-8'),
                       ('Date', 'Sun, 06 Nov 1994 08:49:37 GMT'),
                       ('Last-Modified', 'Sunday, 06-Nov-94 08:49:37 GMT')])
        elif p == '/big':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 5000000000\r\n\r\nabc')
        elif p == '/http10':
            self.raw(b'HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nbody until close')
        elif p == '/chunked':
            self.raw(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n'
                     b'5\r\nhello\r\n1a\r\n' + b'abcdefghijklmnopqrstuvwxyz' + b'\r\n0\r\n\r\n')
        elif p == '/agent':
            self.reply(200, (self.headers.get('User-Agent') or '-').encode())
        elif p == '/cookie':
            self.reply(200, b'c', [('Set-Cookie', 'session=abc123; Path=/'),
                                   ('Set-Cookie', 'kept=42; Max-Age=3600; Path=/')])
        elif p == '/missing':
            self.reply(404, b'gone!')
        elif p == '/quit':
            self.reply(200, b'bye')
            threading.Thread(target=self.server.shutdown).start()
        else:
            self.reply(200, p.encode())
    def do_POST(self):
        n = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(n)
        head = '%s\n%s\n' % (self.headers.get('Content-Type') or '-', self.headers.get('User-Agent') or '-')
        self.reply(200, head.encode() + body)

class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass

httpd = Server(('127.0.0.1', 0), Handler)
httpd.daemon_threads = True
if cert != '-':
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(httpd.server_address[1]))
os.rename(port_file + '.tmp', port_file)
threading.Timer(120, httpd.shutdown).start()
httpd.serve_forever(poll_interval=0.05)
os._exit(0)
)PY";

// A test CA, a server certificate it signed for 127.0.0.1 and a second,
// unrelated CA. False when openssl is missing.
inline bool MakeCertificates(const std::string& dir) {
  // The quotes keep a folder name with spaces in one shell word; dir must not contain a single
  // quote itself.
  std::string d = "'" + dir + "'";
  std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  std::string commands =
      "cd " + d + " && openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=QuillonTestCA" +
      " && openssl req" + ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1" +
      " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf" +
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2" +
      " -extfile ext.cnf && openssl req -x509" + ec + " -keyout other.key -out other.pem -days 2" +
      " -subj /CN=OtherTestCA";
  // The parentheses make the redirection cover the whole chain, not just its last command.
  return std::system(("(" + commands + ") >/dev/null 2>&1").c_str()) == 0;
}

// Port 0 means not running. Start does not record its tls argument, so a TLS server also needs
// SetTls(true) before Stop.
class Server {
 public:
  // tls: serve with dir/server.pem (made by MakeCertificates).
  bool Start(const std::string& dir, bool tls) {
    // Separate names let a plain and a TLS server share one folder.
    std::string portFile = dir + (tls ? "/tls.port" : "/plain.port");
    // The script takes "-" as no certificate and then serves plain HTTP.
    std::string cert = tls ? dir + "/server.pem" : "-";
    std::string key = tls ? dir + "/server.key" : "-";
    if (!m_peer.Start(kServerScript, {portFile, cert, key})) return false;
    // Tries up to 1000 times with 10 ms between, about ten seconds, opening the file anew each
    // time because it appears only once the server is bound.
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(portFile);
      if (in >> m_port) return true;
      platform::Sleep(10);
    }
    return false;
  }
  uint16_t Port() const { return m_port; }
  // The argument picks only the scheme and m_tls is not consulted; the result has no trailing
  // slash, so a path such as "/x" is appended directly.
  std::string Base(bool tls = false) const {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
  }
  void Stop() {
    if (!m_port) return;
    // The scheme has to match the server's, or the request never reaches the handler. -k accepts
    // the test CA's certificate, and --noproxy keeps the request off any configured proxy.
    std::system(("curl -s -k --noproxy '*' -o /dev/null --max-time 5 " + Base(m_tls) + "/quit").c_str());
    m_peer.Wait(5000);
    // Makes a second Stop do nothing.
    m_port = 0;
  }
  void SetTls(bool tls) { m_tls = tls; }

 private:
  PythonPeer m_peer;
  uint16_t m_port = 0;
  bool m_tls = false;
};

}  // namespace http_peer
