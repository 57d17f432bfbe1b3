/*
 * Keeps idle renderer processes in one slot shared by the whole program while a RenderSession
 * lives; a draw takes them all out and gives them back under its document's size and hash.
 */
#include "platform/linux/render_session.h"

#include <utility>

#include "platform/render.h"

namespace tavrin {

namespace render {

namespace {

struct Kept {
    bool session = false;
    std::size_t size = 0;
    crypto::Sha256Digest hash{};
    std::vector<std::unique_ptr<RendererProcess>> processes;
};

Kept& kept() {
    static Kept k;
    return k;
}

}  // namespace

const crypto::Sha256Digest& DocumentIdentity::hash() {
    // Hashed on the first call and then cached, so the viewed bytes must still be alive at that
    // point.
    if (!hash_) hash_ = crypto::sha256(pdf_);
    return *hash_;
}

bool keepingRenderers() { return kept().session; }

std::vector<std::unique_ptr<RendererProcess>> takeKeptRenderers(DocumentIdentity& doc) {
    Kept& k = kept();
    std::vector<std::unique_ptr<RendererProcess>> processes = std::move(k.processes);
    k.processes.clear();
    // Size is compared before hash, so a document of another length is turned away without hashing
    // it.
    if (processes.empty() || k.size != doc.size() || k.hash != doc.hash()) processes.clear();  // ended here
    return processes;
}

void keepRenderers(DocumentIdentity& doc, std::vector<std::unique_ptr<RendererProcess>> processes) {
    Kept& k = kept();
    if (!k.session) return;  // ended with them
    k.size = doc.size();
    k.hash = doc.hash();
    // The assignment destroys whatever the slot still held, which kills and reaps those processes.
    k.processes = std::move(processes);
}

}  // namespace render

RenderSession::RenderSession() { render::kept().session = true; }

RenderSession::~RenderSession() {
    render::Kept& k = render::kept();
    k.session = false;
    // Ends the idle processes now; the static slot would otherwise hold them until the program
    // exits.
    k.processes.clear();
}

}  // namespace tavrin
