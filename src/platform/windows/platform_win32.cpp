// The platform functions on Windows: folders and user from the environment
// and the known folders, the certificate stores and signers, and the PDF
// renderer, each bound to the system through our table of Windows calls.
#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/pfx.h"
#include "platform/platform.h"
#include "platform/render.h"
#include "platform/stores.h"
#include "platform/windows/calls.h"
#include "platform/windows/certstore.h"
#include "platform/windows/opensaved.h"
#include "platform/windows/outputdir.h"
#include "platform/windows/pendingfile.h"
#include "platform/windows/pfx.h"
#include "platform/windows/renderchild.h"
#include "platform/windows/utf16.h"

namespace tavrin {

namespace {

RenderPageFn replacementRenderer = nullptr;

std::string env(const char16_t* name) {
    std::optional<std::u16string> value = win::systemCalls().GetEnvironmentVariableW(name);
    return value ? win::fromUtf16(*value) : std::string();
}

}  // namespace

std::string platformDataDir() {
    // LOCALAPPDATA is also the user's cache folder on Windows: without it,
    // the temporary folder.
    std::string base = env(u"LOCALAPPDATA");
    if (base.empty()) {
        Result<std::string> temp = platformTempDir();
        if (temp) base = *temp;
    }
    return platformJoinPath(base, "TavrinSign");
}

std::string platformUser() {
    const std::string user = env(u"USERNAME");
    const std::string domain = env(u"USERDOMAIN");
    if (user.empty()) return "não identificado";
    if (domain.empty()) return user;
    return domain + "\\" + user;
}

Result<std::string> platformOutputDir() { return win::platformOutputDir(win::systemCalls()); }

Status platformOpenSaved(const std::string& path, bool folder) {
    Result<std::string> output = platformOutputDir();
    if (!output) return Error("Não foi possível localizar a pasta Downloads: " + output.error().text());
    return win::openSaved(win::systemCalls(), *output, path, folder);
}

Result<std::unique_ptr<PendingFile>> platformWritePending(const std::string& folder, std::string_view bytes) {
    return win::writePending(win::systemCalls(), folder, bytes);
}

CertListing platformListCerts(const IcpChainCheck& isIcp) { return win::platformListCerts(win::systemCalls(), isIcp); }

Result<SignerHandle> platformStoreSigner(const std::string& store, const std::string& thumbprint) {
    return win::platformStoreSigner(win::systemCalls(), store, thumbprint);
}

Result<SignerHandle> platformPFXSigner(std::string_view pfx, const std::string& password) {
    return win::platformPFXSigner(win::systemCalls(), pfx, password);
}

Result<Image> platformRenderPage(std::string_view pdf, int pageIndex, int width) {
    if (replacementRenderer != nullptr) return replacementRenderer(pdf, pageIndex, width);
    return win::renderInChild(pdf, pageIndex, width);
}

// Windows draws every page in one process: the page's work changes nothing.
// Its renderer does not tell where the text is.
Result<Image> platformRenderPage(std::string_view pdf, int pageIndex, int width,
                                 const std::optional<pdf::PageWork>&, std::vector<TextBox>* textBoxes) {
    if (textBoxes != nullptr) textBoxes->clear();
    return platformRenderPage(pdf, pageIndex, width);
}

// Windows draws each page in a process of its own: a session keeps nothing.
RenderSession::RenderSession() = default;
RenderSession::~RenderSession() = default;

const char* platformRendererName() { return "renderizador do Windows"; }

void setRenderPageForTesting(RenderPageFn fn) { replacementRenderer = fn; }

}  // namespace tavrin
