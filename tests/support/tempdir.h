// A throw-away folder for a test's files.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::test {

// A fresh, empty folder under the system's temporary folder, removed with
// all it holds when the object goes away, folders a test made read-only or
// unreadable included.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path()/name, which need not exist.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes bytes to path()/name (its folder must exist) and returns that
    // path; throws when the file cannot be written.
    std::string write(const std::string& name, std::string_view bytes) const;

private:
    std::string path_;
};

}  // namespace tavrin::test
