// Helpers of the transaction's Windows tests: scratch trees of real files,
// their contents as text, and files held open by another process.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace txn_test {

// A new empty directory under the temporary folder (UTF-8 path).
std::string Scratch(const char *tag);
void RemoveAll(const std::string &directory);

void Put(const std::string &path, const std::string &content);  // with parent directories
std::string Get(const std::string &path);  // "<missing>" when absent, "<in use>" when held
bool Exists(const std::string &path);
// Every file below the directory as "relative\path=content" (as Get gives
// it), sorted.
std::vector<std::string> Tree(const std::string &directory);
// Names directly in the directory, sorted.
std::vector<std::string> Names(const std::string &directory);

// A symbolic link at `link` to `target` (Windows paths), made by the Unix
// side: Wine makes none itself, but it starts Unix programs. Wine shows a
// link to a file as a plain file and opens its target even when asked not
// to follow; only the handle's final name tells. False when none appeared.
bool MakeUnixLink(const std::string &link, const std::string &target);
// Removes the link itself (a Win32 delete of a file link deletes its target).
void RemoveUnixLink(const std::string &link);

// Another process (holdfile.exe) holding the files open without sharing.
class Holder {
 public:
  // create: make the files when missing.
  explicit Holder(const std::vector<std::string> &paths, bool create = false);
  ~Holder() { Release(); }
  Holder(const Holder &) = delete;
  Holder &operator=(const Holder &) = delete;
  bool holding() const { return process_ != nullptr; }
  void Release();  // ends the process; its handles go with it

 private:
  HANDLE process_ = nullptr;
};

}  // namespace txn_test
