/*
 * Checks a --url-base address part by part (characters, scheme, fragment, authority, port, host)
 * before any file name is joined to it, and joins names to it.
 */
#include "release/url_base.h"

#include <stdlib.h>
#include <string.h>

bool CheckUrlBase(const std::string &base, std::string *why) {
  for (char c : base) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      *why = "holds a blank or a control character";
      return false;
    }
  }
  std::string lower;
  // Only the scheme test uses this lowered copy; the later checks read base as given.
  for (char c : base) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  size_t start;
  if (lower.compare(0, 7, "http://") == 0) start = 7;
  else if (lower.compare(0, 8, "https://") == 0) start = 8;
  else {
    *why = "not an http:// or https:// address";
    return false;
  }
  if (base.find('#') != std::string::npos) {
    *why = "has a fragment (\"#...\"), which is never sent to the server";
    return false;
  }
  size_t end = base.find_first_of("/?", start);
  std::string authority = base.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.find('@') != std::string::npos) {
    *why = "holds credentials (\"user@\" before the host); a web installer carries no secrets";
    return false;
  }
  std::string host = authority, port;
  size_t colon = authority.rfind(':');
  bool bracketed = !authority.empty() && authority[0] == '[';
  size_t close = authority.find(']');
  if (bracketed && close == std::string::npos) {
    *why = "has an unclosed [ in its host";
    return false;
  }
  // A colon inside [ ] belongs to an IPv6 host: "[::1]:8080" gives host "[::1]" and port "8080",
  // while "[::1]" alone has no port.
  if (colon != std::string::npos && (!bracketed || colon > close)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    // The length limit keeps atoi in range before the 1 to 65535 test.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        atoi(port.c_str()) < 1 || atoi(port.c_str()) > 65535) {
      *why = "has the port \"" + port + "\", not a number from 1 to 65535";
      return false;
    }
  }
  if (host.empty() || host == "[]") {
    *why = "has no host";
    return false;
  }
  return true;
}

std::string JoinUrl(const std::string &base, const std::string &name) {
  char last = base.back();
  return last == '/' || last == '?' || last == '=' ? base + name : base + "/" + name;
}
