/*
 * Checks two host helpers without a window. The port from reserve_loopback_port must be non-zero
 * and released again, and it must give the matching backend URL. The link filter may let only web,
 * mail and phone URLs out of the window.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "startup.hpp"
#include "webview/shell_open.hpp"

namespace zv {
namespace {

TEST(Startup, ReservedPortIsFreeAgainAndMakesTheBackendUrl) {
  auto port = reserve_loopback_port();
  ASSERT_TRUE(port.ok()) << port.error();
  ASSERT_NE(port.value(), 0);
  EXPECT_EQ(make_backend_url(port.value()), "http://127.0.0.1:" + std::to_string(port.value()));

  // Binding the same loopback port again shows that reserve_loopback_port released its socket. A
  // failing bind means the port is still held.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port.value());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "port still held";
  close(fd);
}

TEST(ShellOpen, OnlyWebMailAndPhoneLinksLeaveTheWindow) {
  for (const char* url : {"https://www.bundesbank.de/", "http://example.org/a?b=c", "mailto:hilfe@example.org",
                          "tel:+49301234567"}) {
    EXPECT_TRUE(webview::is_openable_url(url)) << url;
  }
  // Refused: upper-case schemes, a scheme with no host, a space, a trailing newline, a bare path
  // and the empty string.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "zv://app/", "ftp://example.org/",
                          "HTTPS://example.org", "https://", "smb://server/share", "https://a b",
                          "https://example.org/\n", "/usr/bin/xterm", ""}) {
    EXPECT_FALSE(webview::is_openable_url(url)) << url;
  }
}

}  // namespace
}  // namespace zv
