/*
 * Copies certificate and store records into JSON objects under fixed keys, member by member, with
 * no checks of its own.
 */
#include "host/certjson.h"

namespace tavrin {

json::Object certInfoJson(const certInfo& info) {
    return json::Object{
        {"store", info.Store},
        {"thumbprint", info.Thumbprint},
        {"subject", info.Subject},
        {"issuer", info.Issuer},
        {"not_after", info.NotAfter},
        {"is_icp", info.IsICP},
        {"has_private_key", info.HasPrivateKey},
        {"expired", info.Expired},
        {"supported", info.Supported},
    };
}

json::Object storeDiagJson(const storeDiag& d) {
    json::Object o;
    o.emplace_back("store", d.Store);
    o.emplace_back("enumerated", d.Enumerated);
    // Left out when the store gave no error text, so a reader must not expect the key.
    if (!d.Error.empty()) o.emplace_back("error", d.Error);
    return o;
}

}  // namespace tavrin
