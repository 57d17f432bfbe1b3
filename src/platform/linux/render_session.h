// The renderer processes a host session keeps between pages. The browser
// asks for page after page of the same document; a kept process has read it
// already, with its fonts, and draws the next page straight away. They all
// hold one document, recognised by its size and SHA-256; a request for
// another ends them, and so does any failure.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/crypto.h"
#include "platform/linux/render_process.h"

namespace tavrin::render {

// Which document kept processes hold. The hash is taken only when needed:
// a document of another size is another document.
class DocumentIdentity {
public:
    explicit DocumentIdentity(std::string_view pdf) : pdf_(pdf) {}
    std::size_t size() const { return pdf_.size(); }
    const crypto::Sha256Digest& hash();

private:
    std::string_view pdf_;
    std::optional<crypto::Sha256Digest> hash_;
};

// True while the host's session with the browser lasts (a RenderSession
// lives): only then are renderer processes kept.
bool keepingRenderers();

// The kept processes that hold this document, taken out of the session (in
// band order; a process may have ended on its own since); none when they
// hold another, which are ended. They go back with keepRenderers once their
// pages are drawn; processes lost on a failure are simply not given back.
std::vector<std::unique_ptr<RendererProcess>> takeKeptRenderers(DocumentIdentity& doc);
void keepRenderers(DocumentIdentity& doc, std::vector<std::unique_ptr<RendererProcess>> processes);

}  // namespace tavrin::render
