// The web listener's page and HTTP: the page's few files held in memory, answered
// to GET with their policy headers, and what the WebSocket's handshake is judged
// by (its Origin, the address its limits count).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "node/host/web_stream.h"

struct lws;

namespace node::host::web {

constexpr size_t kChunk = 4096;      // bytes read or sent at once
constexpr size_t kMostAddress = 64;  // INET6_ADDRSTRLEN and some

struct Asset {
  const char* path;  // as requested
  const char* file;  // in the web/ directory
  const char* type;
  std::string body;
};

// The page's files from the web/ directory beside this program, the BBS's name
// put into the page; HostError when one is missing.
std::vector<Asset> LoadAssets(const std::string& bbsName);

// An HTTP connection's per-session data: the file it is sent, and how far.
struct HttpSession {
  const Asset* asset;
  size_t sent;
};
// LWS_CALLBACK_HTTP: the headers of the file at `path` (404 for another path,
// 405 for a method other than GET); LWS_CALLBACK_HTTP_WRITEABLE: its next chunk.
int ServeHttp(lws* wsi, HttpSession* session, const char* path, const std::vector<Asset>& assets);
int SendHttp(lws* wsi, HttpSession* session);

// A request header, at most a few hundred bytes of it.
std::string Header(lws* wsi, int token);
// The WebSocket's Origin must be the page's own: http or https (through a
// proxy) and the very host and port the request was sent to.
bool FromThePage(const std::string& origin, const std::string& host);
// Whether the name a request's Host header gives (its port left out, any case)
// is one of `listed`; with none listed, whether it is a loopback name
// (localhost, 127.0.0.0/8, [::1]). So a page of another site that a rebinding
// DNS points at this server (Host and Origin both the other site) gets no call.
bool HostListed(const std::string& host, const std::vector<std::string>& listed);
// Whether `name` may be listed: a host name (letters, digits, '-', '.') or a
// numeric address, IPv6 in brackets.
bool ListableHost(const std::string& name);
// The address the limits count: the peer's; from the trusted proxy only, the
// caller it names, the last entry of X-Forwarded-For (the one that proxy added).
std::string CallerAddress(lws* wsi, const std::string& trustProxy);
std::string PeerOf(lws* wsi);

// The address `text` names, in one spelling; empty when it is none.
std::string NormalAddress(std::string_view text);
// Of an Origin the page did not send, this much is logged (Printable).
constexpr size_t kMostOriginShown = 80;

// "WHEN web: WHO: WHAT" in the node host's log.
void Log(const std::string& who, const std::string& what);

}  // namespace node::host::web
