// Asks the user for a PIN through the desktop's pinentry program, which
// speaks the Assuan protocol over its standard input and output. A host
// started by a browser inherits the browser's display, so pinentry shows its
// dialog there.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tavrin::pinentry {

// A secret text (a PIN) in a heap buffer of fixed capacity that never moves
// or grows, overwritten with zeros when cleared or dropped.
class Secret {
public:
    Secret();
    ~Secret();
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    // False, with nothing added, when the capacity is reached.
    bool append(char c);
    void clear();
    const char* data() const { return buf_.get(); }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {buf_.get(), size_}; }

private:
    std::unique_ptr<char[]> buf_;
    std::size_t size_ = 0;
};

struct Request {
    std::string title;
    std::string description;
    std::string prompt;
    std::string error;  // shown above the field when not empty
};

enum class Outcome { Entered, Cancelled, Failed };

struct Reply {
    Outcome outcome = Outcome::Failed;
    Secret pin;            // set when Entered
    std::string failure;   // a Portuguese text when Failed
};

// Runs pinentry (the first one on PATH) and asks for one PIN.
Reply askPin(const Request& req);

// Assuan escaping of a command argument: '%', CR and LF as %XX.
std::string escapeArgument(std::string_view s);

// Appends the decoded bytes of an Assuan data line (%XX escapes) to out.
// False on a malformed escape or when out is full.
bool unescapeData(std::string_view s, Secret& out);

// The first executable regular file called `name` in the folders of a
// PATH-style list. Relative and empty entries are skipped, so the current
// folder never supplies the program.
std::string findOnPath(const std::string& name, const std::string& path);

}  // namespace tavrin::pinentry
