// The tests' own time-stamp authority: tsa_server.py (openssl ts -reply
// behind Python's HTTP server) on 127.0.0.1, started for the object's
// lifetime. Its certificates are made fresh in a folder of its own.
#pragma once

#include <string>

#include "support/tempdir.h"

namespace tavrin::test {

class LocalTsa {
public:
    LocalTsa();
    ~LocalTsa();
    LocalTsa(const LocalTsa&) = delete;
    LocalTsa& operator=(const LocalTsa&) = delete;

    // "http://127.0.0.1:<port>/<mode>"; the modes are the server's.
    std::string url(const std::string& mode = "ok") const;
    // The authority's CA certificate (PEM file) and its own certificate.
    std::string caFile() const { return dir_.file("ca.pem"); }
    std::string certFile() const { return dir_.file("tsa.pem"); }
    // The last request body and headers the server received.
    std::string lastQuery() const;
    std::string lastHeaders() const;
    // Requests received on a mode's path so far.
    int requests(const std::string& mode) const;

private:
    TempDir dir_;
    int pid_ = -1;
    int port_ = 0;
};

// openssl ts -verify of a token over data, trusting the authority's CA:
// empty when it verifies, else openssl's words.
std::string opensslVerifyToken(const LocalTsa& tsa, const std::string& token, const std::string& data,
                               bool tokenIsBare = true);

}  // namespace tavrin::test
