/*
 * Hands the request's Path and Folder to the platform; a refusal becomes the failure answer.
 */
#include "host/open_saved_op.h"

#include "platform/platform.h"

namespace tavrin {

Envelope handleOpenSaved(request& req) {
    if (Status refused = platformOpenSaved(req.Path, req.Folder)) return fail(*refused);
    return ok();
}

}  // namespace tavrin
