#include "whole_request_server.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quillon::dev {
namespace {

constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;
constexpr std::size_t MAX_BODY_BYTES = 16 * 1024 * 1024;

// Reads more bytes; false at the end of the stream, an error or the read
// time-out the server sets on accepted sockets.
bool read_more(socket_t sock, std::string& raw) {
  char buf[8192];
  const auto n = httplib::detail::read_socket(sock, buf, sizeof buf, 0);
  if (n <= 0) return false;
  raw.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The value of a header in the raw header block, or nothing.
std::optional<std::string> header_value(std::string_view head, std::string_view name) {
  const std::string lowered = lower(head);
  const std::string key = "\r\n" + lower(name) + ":";
  const auto at = lowered.find(key);
  if (at == std::string::npos) return std::nullopt;
  const auto start = head.find_first_not_of(" \t", at + key.size());
  const auto end = head.find("\r\n", start);
  return std::string(head.substr(start, end - start));
}

std::size_t expected_body_length(std::string_view head) {
  const auto text = header_value(head, "Content-Length");
  if (!text) return 0;
  try {
    return std::stoul(*text);
  } catch (const std::exception&) {
    return 0;
  }
}

// Reads one request: the header block and, when present, the body by its
// Content-Length or up to the end of a chunked body. Returns the offset of
// the body, or nothing when the request did not arrive whole.
std::optional<std::size_t> read_request(socket_t sock, std::string& raw) {
  std::size_t header_end = std::string::npos;
  while ((header_end = raw.find("\r\n\r\n")) == std::string::npos) {
    if (raw.size() > MAX_HEADER_BYTES || !read_more(sock, raw)) return std::nullopt;
  }
  const std::size_t body_start = header_end + 4;
  const std::string_view head(raw.data(), body_start);
  const auto encoding = header_value(head, "Transfer-Encoding");
  if (encoding && lower(*encoding).find("chunked") != std::string::npos) {
    while (raw.find("\r\n0\r\n\r\n", body_start - 2) == std::string::npos) {
      if (raw.size() - body_start > MAX_BODY_BYTES || !read_more(sock, raw)) return std::nullopt;
    }
    return body_start;
  }
  const std::size_t length = expected_body_length(head);
  if (length > MAX_BODY_BYTES) return std::nullopt;
  while (raw.size() < body_start + length) {
    if (!read_more(sock, raw)) return std::nullopt;
  }
  raw.resize(body_start + length);
  return body_start;
}

void send_all(socket_t sock, std::string_view data) {
  while (!data.empty()) {
    const auto n = httplib::detail::send_socket(sock, data.data(), data.size(), 0);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Ends both directions of a connection: a read blocked on it returns at once.
// 2 is SHUT_RDWR on POSIX and SD_BOTH on Windows.
void end_connection(socket_t sock) {
  constexpr int BOTH_DIRECTIONS = 2;
  ::shutdown(sock, BOTH_DIRECTIONS);
}

bool routing_reads_body(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" ||
         method == "PRI";
}

}  // namespace

void WholeRequestServer::serve() {
  {
    std::lock_guard lock(open_mutex_);
    if (stopping_) return;
    serving_ = true;
  }
  listen_after_bind();
  served_ = true;
}

void WholeRequestServer::stop_now() {
  {
    std::lock_guard lock(open_mutex_);
    stopping_ = true;
    for (const socket_t sock : open_) end_connection(sock);
    if (!serving_) return;  // serve() will see the stop and not listen
  }
  // serve() is entering its accept loop or is in it. The library ends the
  // loop only once it runs, so wait for that (a few instructions away).
  while (!is_running() && !served_) std::this_thread::yield();
  stop();
}

bool WholeRequestServer::process_and_close_socket(socket_t sock) {
  {
    std::lock_guard lock(open_mutex_);
    open_.insert(sock);
    if (stopping_) end_connection(sock);
  }
  std::string raw;
  const auto body_start = read_request(sock, raw);
  if (body_start) {
    httplib::detail::BufferStream stream;
    stream.write(raw.data(), raw.size());
    bool connection_closed = false;
    process_request(stream, true, connection_closed, [&](httplib::Request& req) {
      if (!routing_reads_body(req.method)) req.body = raw.substr(*body_start);
    });
    // The stream holds the request followed by the answer written to it.
    send_all(sock, std::string_view(stream.get_buffer()).substr(raw.size()));
  }
  {
    // Forgotten before it closes, so a stop never touches a reused number.
    std::lock_guard lock(open_mutex_);
    open_.erase(sock);
  }
  httplib::detail::close_socket(sock);
  return body_start.has_value();
}

}  // namespace quillon::dev
