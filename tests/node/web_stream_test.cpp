// What the web listener's gate lets through of a client's bytes, with no socket:
// requests once whole, frames once their mask is seen, nothing of an unmasked
// frame or a request with a body, whether the bytes come at once or one by one.
#include "node/host/web_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "web_socket_client.h"

namespace {

using node::host::web::ClientStream;
namespace ws = vorli_test::ws;

const std::string kGet = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade-Insecure-Requests: 1\r\n\r\n";
const std::string kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";

struct Case {
  const char* what;
  std::string bytes;
  std::string passed;   // all that may pass
  const char* refused;  // nullptr: taken whole; else part of the reason
};

void Check(const Case& c, size_t chunk) {
  SCOPED_TRACE(std::string(c.what) + (chunk == 1 ? ", a byte at a time" : ", at once"));
  ClientStream stream;
  std::string out;
  bool taken = true;
  for (size_t at = 0; at < c.bytes.size() && taken; at += chunk) taken = stream.Feed(c.bytes.substr(at, chunk), out);
  EXPECT_EQ(out, c.passed);
  EXPECT_EQ(taken, c.refused == nullptr);
  if (c.refused != nullptr) {
    ASSERT_NE(stream.Refused(), nullptr);
    EXPECT_NE(std::string(stream.Refused()).find(c.refused), std::string::npos) << stream.Refused();
  }
}

TEST(WebStreamTest, OnlyWholeRequestsAndMaskedFramesPass) {
  const std::string masked = ws::FrameBytes(ws::kBinary, "Alice\r");
  const std::string unmasked = ws::FrameBytes(ws::kBinary, "Bob\r", true, false);
  const std::string longMasked = ws::FrameBytes(ws::kBinary, std::string(300, 'x'));
  const std::string hugeMasked = ws::FrameBytes(ws::kBinary, std::string(70000, 'y'));
  std::string impossible = "\x82\xFF";  // a 64-bit length with its top bit set
  impossible += std::string("\x80\0\0\0\0\0\0\0", 8) + "mask";
  const Case cases[] = {
      {"a GET and another after it", kGet + kGet, kGet + kGet, nullptr},
      {"a GET not yet whole", kGet.substr(0, 30), "", nullptr},
      {"the upgrade and masked frames", kUpgrade + masked + longMasked + hugeMasked,
       kUpgrade + masked + longMasked + hugeMasked, nullptr},
      {"an unmasked frame", kUpgrade + unmasked + masked, kUpgrade, "without the client's mask"},
      {"an unmasked frame after a masked one", kUpgrade + masked + unmasked, kUpgrade + masked, "mask"},
      {"a frame's length no frame has", kUpgrade + impossible, kUpgrade, "length"},
      {"a GET with a body", "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "", "a body"},
      {"a chunked GET", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "", "a body"},
      {"a body of nothing", "GET / HTTP/1.1\r\ncontent-length : 0\r\n\r\n",
       "GET / HTTP/1.1\r\ncontent-length : 0\r\n\r\n", nullptr},
      {"headers over 8 KiB", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'h'), "", "8 KiB"},
  };
  for (const Case& c : cases) {
    Check(c, c.bytes.size());
    Check(c, 1);
  }
}

}  // namespace
