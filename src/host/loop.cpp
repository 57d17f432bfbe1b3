#include "host/loop.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "common/limits.h"
#include "common/text.h"
#include "host/handlers.h"
#include "host/log.h"
#include "platform/process.h"
#include "platform/render.h"

namespace tavrin {

namespace {

RouteFn routeOverride = nullptr;

enum class ReadResult { Full, Eof, Failed };

// Reads exactly n bytes; *got tells how many came before an end or failure.
ReadResult readFull(int stream, char* buf, std::size_t n, std::size_t* got, std::optional<Error>* err) {
    std::size_t done = 0;
    while (done < n) {
        Result<std::size_t> r = platformReadStream(stream, buf + done, n - done);
        if (!r) {
            *got = done;
            *err = r.error();
            return ReadResult::Failed;
        }
        if (*r == 0) {
            *got = done;
            return ReadResult::Eof;
        }
        done += *r;
    }
    *got = done;
    return ReadResult::Full;
}

// The JSON text of an answer, replaced by a fixed failure when it cannot be
// encoded or would be too large for the browser.
std::string encodeAnswer(const Envelope& env) {
    Result<std::string> text = encodeEnvelope(env);
    if (text && text->size() <= limits::kMaxResponse) return std::move(*text);
    const std::size_t length = text ? text->size() : 0;
    const Status cause = text ? Status() : Status(text.error());
    logf("resposta inválida ou grande demais (%zu bytes): %s", length, describe(cause).c_str());
    return *encodeEnvelope(fail("A resposta do Host ficou grande demais para o navegador."));
}

// The operation as its log line names it: a long name (anything a client
// sends) is cut after kQuotedBytes bytes, as quoted texts are.
std::string loggedOperation(std::string_view operation) {
    const std::string_view shown = utf8Prefix(operation, kQuotedBytes);
    return shown.size() < operation.size() ? std::string(shown) + "…" : std::string(operation);
}

}  // namespace

void setRouteForTesting(RouteFn fn) { routeOverride = fn; }

Envelope handle(request& req) {
    const auto start = std::chrono::steady_clock::now();
    Envelope env = routeOverride ? routeOverride(req) : route(req);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    const long long ms = ns.count() / 1000000;

    const auto okIt = env.find("ok");
    const bool* success = okIt != env.end() ? okIt->second.asBool() : nullptr;
    if (success && *success) {
        logf("%s: ok em %lld ms", loggedOperation(req.Operation).c_str(), ms);
    } else {
        const auto errIt = env.find("error");
        const std::string* text = errIt != env.end() ? errIt->second.asString() : nullptr;
        logf("%s: erro em %lld ms: %s", loggedOperation(req.Operation).c_str(), ms, text ? text->c_str() : "");
    }
    return env;
}

namespace {

Envelope answer(std::optional<request> req) {
    if (!req) return fail("Mensagem inválida recebida da extensão.");
    try {
        return handle(*req);
    } catch (const std::exception& e) {
        logf("falha interna: %s", e.what());
        return fail(std::string("Falha interna do Host: ") + e.what());
    } catch (...) {
        logf("falha interna: %s", "exceção desconhecida");
        return fail("Falha interna do Host: exceção desconhecida");
    }
}

}  // namespace

Envelope dispatch(std::string_view frame) { return answer(decodeRequest(frame)); }

Envelope dispatch(std::string& frame) { return answer(decodeRequest(frame)); }

namespace {

Status writeAnswer(int outFd, const Envelope& env) {
    const std::string text = encodeAnswer(env);
    const std::uint32_t len = static_cast<std::uint32_t>(text.size());
    const char header[4] = {static_cast<char>(len & 0xFF), static_cast<char>((len >> 8) & 0xFF),
                            static_cast<char>((len >> 16) & 0xFF), static_cast<char>((len >> 24) & 0xFF)};
    if (Status e = platformWriteStream(outFd, header, 4)) return e;
    return platformWriteStream(outFd, text.data(), text.size());
}

// Reads and drops the n bytes of a message that cannot be held.
Status skipFrame(int inFd, std::uint32_t n) {
    char chunk[64 * 1024];
    std::size_t got = 0;
    std::optional<Error> err;
    for (std::uint32_t left = n; left > 0;) {
        const std::size_t step = std::min<std::size_t>(left, sizeof chunk);
        switch (readFull(inFd, chunk, step, &got, &err)) {
            case ReadResult::Full: break;
            case ReadResult::Eof:
                return Error(strprintf("entrada terminou no meio de uma mensagem (%u bytes)", n));
            case ReadResult::Failed: return *err;
        }
        left -= static_cast<std::uint32_t>(step);
    }
    return std::nullopt;
}

}  // namespace

Status serve(int inFd, int outFd) {
    // Pages of one document asked for one after the other are drawn from
    // what the renderer read for the first.
    const RenderSession session;
    while (true) {
        unsigned char lenBytes[4];
        std::size_t got = 0;
        std::optional<Error> err;
        switch (readFull(inFd, reinterpret_cast<char*>(lenBytes), 4, &got, &err)) {
            case ReadResult::Full: break;
            case ReadResult::Eof: return std::nullopt;  // between frames or inside the length
            case ReadResult::Failed: return *err;
        }
        const std::uint32_t n = static_cast<std::uint32_t>(lenBytes[0]) | (static_cast<std::uint32_t>(lenBytes[1]) << 8) |
                                (static_cast<std::uint32_t>(lenBytes[2]) << 16) |
                                (static_cast<std::uint32_t>(lenBytes[3]) << 24);
        if (n == 0 || n > limits::kMaxInboundFrame) {
            return Error(strprintf("tamanho de mensagem inválido: %u", n));
        }

        std::optional<Envelope> env;
        {
            std::string frame;
            // The frame may hold a PFX password: wiped on every way out, all
            // of it that the request did not take (see takePDF).
            WipeOnExit wipeFrame(frame);
            std::optional<ReadResult> read;
            try {
                // Not zero-filled first: the bytes are read straight in. The
                // count is n itself, not the one handed to us, which GCC 12's
                // library rounds up to the capacity for short strings.
                frame.resize_and_overwrite(n, [&](char* buf, std::size_t) {
                    read = readFull(inFd, buf, n, &got, &err);
                    return got;
                });
            } catch (const std::bad_alloc&) {
            }
            if (!read) {
                // The message is passed over and answered, and the host goes on.
                if (Status e = skipFrame(inFd, n)) return e;
                env = fail("Memória insuficiente no Host para ler a mensagem.");
            } else {
                switch (*read) {
                    case ReadResult::Full: break;
                    case ReadResult::Eof:
                        return Error(strprintf("entrada terminou no meio de uma mensagem (%zu de %u bytes)", got, n));
                    case ReadResult::Failed: return *err;
                }
                env = dispatch(frame);
            }
        }
        if (Status e = writeAnswer(outFd, *env)) return e;
    }
}

}  // namespace tavrin
