// The page's files, their HTTP answers, and the handshake's judges.
#include "node/host/web_page.h"

#include <arpa/inet.h>
#include <libwebsockets.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "node/host/bbs_records.h"
#include "node/host/host_file.h"
#include "node/host/host_log.h"
#include "node/host/web_gate.h"
#include "node/host/web_root.h"

namespace node::host::web {
namespace {

constexpr size_t kMostHeader = 512;  // Origin, Host, X-Forwarded-For

// The page allows only its own origin. xterm.js writes its colours and cell sizes
// into <style> elements it makes, so inline styles are allowed; scripts, fonts
// and connections come from this server alone.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "connect-src 'self'; img-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void Log(const std::string& who, const std::string& what) { node::host::Log("web", who + ": " + what); }

std::string NormalAddress(std::string_view text) {
  const std::string copy(text);
  unsigned char bytes[sizeof(in6_addr)];
  char shown[INET6_ADDRSTRLEN];
  if (inet_pton(AF_INET, copy.c_str(), bytes) == 1) return inet_ntop(AF_INET, bytes, shown, sizeof shown);
  if (inet_pton(AF_INET6, copy.c_str(), bytes) == 1) return inet_ntop(AF_INET6, bytes, shown, sizeof shown);
  return {};
}

std::vector<Asset> LoadAssets(const std::string& bbsName) {
  const std::filesystem::path dir = WebRoot(ProgramDirectory());
  std::error_code error;
  std::vector<Asset> assets{
      {"/", "index.html", "text/html; charset=utf-8", {}},
      {"/vorli.js", "vorli.js", "text/javascript; charset=utf-8", {}},
      {"/vorli.css", "vorli.css", "text/css; charset=utf-8", {}},
      {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8", {}},
      {"/xterm.css", "xterm.css", "text/css; charset=utf-8", {}},
      {"/dejavu-mono.woff2", "dejavu-mono.woff2", "font/woff2", {}},
  };
  for (Asset& asset : assets) {
    if (!std::filesystem::exists(dir / asset.file, error))
      throw HostError("the web page's file " + (dir / asset.file).string() + " is missing");
    const std::vector<uint8_t> bytes = ReadWholeFile(dir / asset.file);  // any other failure: one line naming it
    asset.body.assign(bytes.begin(), bytes.end());
  }
  std::string& page = assets[0].body;
  const std::string name = HtmlEscaped(bbsName);
  for (size_t at; (at = page.find("{{BBS_NAME}}")) != std::string::npos;) page.replace(at, 12, name);
  return assets;
}

int ServeHttp(lws* wsi, HttpSession* session, const char* path, const std::vector<Asset>& assets) {
  const Asset* asset = nullptr;
  for (const Asset& a : assets)
    if (path != nullptr && std::strcmp(path, a.path) == 0) asset = &a;
  if (asset == nullptr || lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0) {
    lws_return_http_status(wsi, asset == nullptr ? HTTP_STATUS_NOT_FOUND : HTTP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return -1;
  }
  unsigned char headers[LWS_PRE + 2048];
  unsigned char *start = headers + LWS_PRE, *p = start, *end = headers + sizeof headers - 1;
  auto add = [&](const char* name, const char* value) {
    return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                       reinterpret_cast<const unsigned char*>(value),
                                       static_cast<int>(std::strlen(value)), &p, end) == 0;
  };
  if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, asset->type, asset->body.size(), &p, end) ||
      !add("content-security-policy:", kPolicy) || !add("x-content-type-options:", "nosniff") ||
      !add("referrer-policy:", "no-referrer") || !add("cache-control:", "no-cache") ||
      lws_finalize_write_http_header(wsi, start, &p, end))
    return -1;
  session->asset = asset;
  session->sent = 0;
  lws_callback_on_writable(wsi);
  return 0;
}

int SendHttp(lws* wsi, HttpSession* session) {
  if (session == nullptr || session->asset == nullptr) return 0;
  const std::string& body = session->asset->body;
  const size_t n = std::min(body.size() - session->sent, kChunk);
  unsigned char chunk[LWS_PRE + kChunk];
  std::memcpy(chunk + LWS_PRE, body.data() + session->sent, n);
  session->sent += n;
  const bool last = session->sent == body.size();
  if (lws_write(wsi, chunk + LWS_PRE, n, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) < static_cast<int>(n)) return -1;
  if (!last) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  session->asset = nullptr;
  return lws_http_transaction_completed(wsi) ? -1 : 0;
}

std::string Header(lws* wsi, int token) {
  char text[kMostHeader];
  const int n = lws_hdr_copy(wsi, text, sizeof text, static_cast<lws_token_indexes>(token));
  return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

bool FromThePage(const std::string& origin, const std::string& host) {
  if (host.empty()) return false;
  for (const char* scheme : {"http://", "https://"})
    if (origin.starts_with(scheme)) {
      const std::string rest = origin.substr(std::strlen(scheme));
      return rest.size() == host.size() && std::equal(rest.begin(), rest.end(), host.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
             });
    }
  return false;
}

namespace {

// The name part of a Host header: "[::1]:8080" is "[::1]", "bbs.example:80" "bbs.example".
std::string HostName(const std::string& host) {
  if (host.starts_with("[")) {
    const size_t close = host.find(']');
    return close == std::string::npos ? host : host.substr(0, close + 1);
  }
  const size_t colon = host.find(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

bool Loopback(const std::string& name) {
  if (name == "localhost" || name == "[::1]") return true;
  in_addr v4{};
  return inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace

bool ListableHost(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  if (name.starts_with("[")) {
    unsigned char bytes[sizeof(in6_addr)];
    return name.ends_with("]") && inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), bytes) == 1;
  }
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.'; });
}

bool HostListed(const std::string& host, const std::vector<std::string>& listed) {
  const std::string name = Lowered(HostName(host));
  if (name.empty()) return false;
  if (listed.empty()) return Loopback(name);
  return std::any_of(listed.begin(), listed.end(), [&name](const std::string& one) { return Lowered(one) == name; });
}

std::string PeerOf(lws* wsi) {
  const std::string gated = GatedPeer(lws_get_socket_fd(wsi));
  if (!gated.empty()) return gated;
  char peer[kMostAddress] = "?";
  lws_get_peer_simple(wsi, peer, sizeof peer);
  return peer;
}

std::string CallerAddress(lws* wsi, const std::string& trustProxy) {
  const std::string peer = PeerOf(wsi);
  const std::string address = NormalAddress(peer).empty() ? peer : NormalAddress(peer);
  if (trustProxy.empty() || address != trustProxy) return address;
  const std::string forwarded = Header(wsi, WSI_TOKEN_X_FORWARDED_FOR);
  const size_t comma = forwarded.rfind(',');
  const std::string last = NormalAddress(Trimmed(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1)));
  return last.empty() ? address : last;
}

}  // namespace node::host::web
