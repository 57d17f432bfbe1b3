// The operations of signing sessions: "signing_session_open",
// "sign_pdf_session" and "signing_session_close".
#pragma once

#include "host/envelope.h"
#include "host/request.h"

namespace tavrin {

// A store certificate (store, thumbprint) or a PFX (pfx_base64, password)
// made ready to sign, after the checks a signature makes of it; answers the
// session's id and the certificate's description. The password is wiped at
// once.
Envelope handleSessionOpen(request& req);

// Signs the request's document with the session's key: the answer of the
// sign operations, with "pin_each_time" when the key asks for its PIN at
// every signature.
Envelope handleSignSession(request& req);

Envelope handleSessionClose(request& req);

}  // namespace tavrin
