// The address a release set will be served from (--url-base): the web
// installer downloads the full installer from it joined with its name.
#pragma once
#include <string>

// False with *why when base is no address a web installer can download
// from: a scheme other than http or https, an empty host, credentials
// ("user:pass@"), a fragment ("#..."), a port that is not a number from 1
// to 65535, or blanks and control characters anywhere.
bool CheckUrlBase(const std::string &base, std::string *why);

// base joined with a file name: a base ending in "/", "?" or "=" takes the
// name as it is (a folder, or a query that names the file); any other gets
// one "/".
std::string JoinUrl(const std::string &base, const std::string &name);
